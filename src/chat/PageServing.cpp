/*
 * Restricts a web engine profile to the window's own URL schemes and hands that scheme's requests
 * to a callback. Refused requests are reported to a callback queued on a context object's thread.
 * replyBytes answers a request job from memory. Two page hooks refuse every feature permission and
 * announce an abnormal renderer exit in a message box. requestedRange checks the "range", a, b
 * path parts a paged page sends before any entries are served.
 */
#include "chat/PageServing.h"

#include "app/Application.h"
#include "util/Error.h"

#include <QBuffer>
#include <QTimer>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

namespace {

// Thread-safe: the engine may ask from a thread of its own.
class SchemeFilter final : public QWebEngineUrlRequestInterceptor
{
public:
    SchemeFilter(QList<QString> schemes, QObject* context, std::function<void(const QUrl&)> blocked,
                 QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent),
          m_schemes(std::move(schemes)),
          m_context(context),
          m_blocked(std::move(blocked))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        // A URL whose scheme is in the list passes on untouched; any other is blocked, whether or
        // not anyone is told.
        if (m_schemes.contains(url.scheme()))
            return;
        info.block(true);
        if (!m_blocked)
            return;
        // The callback is copied into the queued call, so it runs on m_context's thread after the
        // engine's call returns, never on the engine's thread; if m_context is gone by then, Qt
        // drops the call.
        QMetaObject::invokeMethod(
            m_context, [blocked = m_blocked, url] { blocked(url); }, Qt::QueuedConnection);
    }

private:
    const QList<QString> m_schemes;
    // Not owned: only used as the receiver that decides the thread and lifetime of the blocked
    // reports.
    QObject* m_context;
    const std::function<void(const QUrl&)> m_blocked;
};

class SchemeServer final : public QWebEngineUrlSchemeHandler
{
public:
    SchemeServer(std::function<void(QWebEngineUrlRequestJob*)> serve, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_serve(std::move(serve))
    {
    }
    void requestStarted(QWebEngineUrlRequestJob* job) override { m_serve(job); }

private:
    std::function<void(QWebEngineUrlRequestJob*)> m_serve;
};

} // namespace

void allowOnlySchemes(QWebEngineProfile* profile, const QList<QString>& schemes, QObject* context,
                      std::function<void(const QUrl&)> blocked)
{
    // The profile keeps a pointer only; parenting the filter to it ties their lifetimes.
    profile->setUrlRequestInterceptor(
        new SchemeFilter(schemes, context, std::move(blocked), profile));
}

void serveScheme(QWebEngineProfile* profile, const char* scheme,
                 std::function<void(QWebEngineUrlRequestJob*)> serve)
{
    // Parented to the profile like the filter, so the handler lives exactly as long as the profile
    // that calls it.
    profile->installUrlSchemeHandler(scheme, new SchemeServer(std::move(serve), profile));
}

void replyBytes(QWebEngineUrlRequestJob* job, const QByteArray& type, const QByteArray& body)
{
    // The job owns the buffer and frees it with itself; it must be open for reading before reply,
    // which reads from it.
    auto* buffer = new QBuffer(job);
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
}

void denyFeaturePermissions(QWebEnginePage* page)
{
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         // Every feature from every origin is refused, with no prompt shown.
                         page->setFeaturePermission(origin, feature,
                                                    QWebEnginePage::PermissionDeniedByUser);
                     });
}

void reportRendererEnd(QWebEnginePage* page)
{
    QObject::connect(
        page, &QWebEnginePage::renderProcessTerminated, page,
        [page](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            if (status == QWebEnginePage::NormalTerminationStatus)
                return;
            // A zero timer puts the modal box outside the engine's signal; being tied to page, it
            // never fires once the page is destroyed.
            QTimer::singleShot(0, page, [exitCode] {
                ShowException(Error(
                    QStringLiteral("The page viewer stopped (exit code %1): close this window and "
                                   "open it again.")
                        .arg(exitCode)));
            });
        });
}

std::optional<std::pair<int, int>> requestedRange(const QList<QString>& parts, int page, int total)
{
    if (parts.size() != 3 || parts[0] != QLatin1String("range"))
        return std::nullopt;
    bool okA = false;
    bool okB = false;
    const int a = parts[1].toInt(&okA);
    const int b = parts[2].toInt(&okB);
    // With page 200 and total 500: "range","100","300" gives [100, 300); "0","250" is refused (250
    // entries exceed page); "400","600" is refused (600 > total); "7","7" gives an empty range.
    if (!okA || !okB || a < 0 || b < a || b - a > page || b > total)
        return std::nullopt;
    return std::pair{a, b};
}
