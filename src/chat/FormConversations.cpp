#include "chat/FormConversations.h"

#include "app/Application.h"
#include "app/DesktopOpen.h"
#include "app/Language.h"
#include "backup/StoredCopies.h"
#include "chat/ConversationPage.h"
#include "chat/MessagesExport.h"
#include "chat/MessagesPage.h"
#include "chat/MessagesStore.h"
#include "chat/PageServing.h"
#include "chat/WebViewPolicy.h"
#include "chat/WhatsAppStore.h"
#include "media/PictureReader.h"
#include "util/Error.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineView>

namespace {

constexpr int kPage = 500;                 // entries per request; the page script knows it too
constexpr int kRowRole = Qt::UserRole + 1; // index into conversations()
const QSize kThumbnail(480, 320);

QString host()
{
    return QStringLiteral("conversation");
}

class ConversationWebPage final : public QWebEnginePage
{
public:
    ConversationWebPage(QWebEngineProfile* profile, TFormConversations* form, QObject* parent)
        : QWebEnginePage(profile, parent), m_form(form)
    {
        denyFeaturePermissions(this);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        return m_form->acceptNavigation(url, type == NavigationTypeLinkClicked, isMainFrame);
    }
    // A link with a target opens no second view.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    TFormConversations* m_form;
};

quint64 pairId(int e, int a)
{
    return (quint64(quint32(e)) << 32) | quint32(a);
}

QString listDate(qint64 ms)
{
    if (ms == 0)
        return QString();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(),
                              QLocale::ShortFormat);
}

} // namespace

// One conversation read on its thread: the result, or the failure's text.
struct TFormConversations::Read
{
    int serial = 0;
    QString id;
    std::vector<TChatEntry> entries;
    QString failure;
};

TFormConversations::TFormConversations(Sources sources, QWidget* parent)
    : QDialog(parent, Qt::Window), m_sources(std::move(sources))
{
    setWindowTitle(m_sources.source ? m_sources.source->appName() : tr("Conversations"));
    resize(1200, 800);
    tlbMain = new QToolBar(this);
    tlbMain->setFixedHeight(40);
    auto button = [this](QToolButton*& b, const QString& text, QStyle::StandardPixmap icon) {
        b = new QToolButton(tlbMain);
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tlbMain->addWidget(b);
    };
    button(btnClose, tr("Close"), QStyle::SP_DialogCloseButton);
    button(btnExport, tr("Export Conversation"), QStyle::SP_DirIcon);
    button(btnSaveCsv, tr("Save CSV"), QStyle::SP_DialogSaveButton);
    connect(btnClose, &QToolButton::clicked, this, &TFormConversations::close);
    connect(btnExport, &QToolButton::clicked, this, [this] { btnExportClick(); });
    connect(btnSaveCsv, &QToolButton::clicked, this, [this] { btnSaveCsvClick(); });
    btnExport->setEnabled(false);
    btnSaveCsv->setEnabled(false);

    lvConversations = new QTreeWidget(this);
    lvConversations->setHeaderLabels({tr("Conversation"), tr("Last Message"), tr("Messages")});
    lvConversations->setRootIsDecorated(false);
    lvConversations->setUniformRowHeights(true);
    lvConversations->setFixedWidth(420);
    lvConversations->header()->setStretchLastSection(false);
    lvConversations->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvConversations->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lvConversations->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    connect(lvConversations, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        openConversation(item->data(0, kRowRole).toInt());
    });

    m_profile = new QWebEngineProfile(this);
    restrictSettings(m_profile->settings(), false);
    // The page may load what the window serves under its own scheme, nothing else.
    allowOnlySchemes(m_profile, {QLatin1String(kConversationScheme), QStringLiteral("data")},
                     this, [this](const QUrl& url) { emit requestBlocked(url); });
    serveScheme(m_profile, kConversationScheme,
                [this](QWebEngineUrlRequestJob* job) { serve(job); });
    webConversation = new QWebEngineView(this);
    webConversation->setPage(new ConversationWebPage(m_profile, this, webConversation));
    webConversation->setContextMenuPolicy(Qt::NoContextMenu);
    connect(webConversation->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus ||
                    m_shownSerial < 0 || info.url() != QUrl(urlOf(QStringLiteral("page"))))
                    return;
                emit conversationShown(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
            });

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(lvConversations);
    body->addWidget(webConversation, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tlbMain);
    layout->addLayout(body, 1);

    askSavePath = [this](const QString& name) {
        const QString start =
            QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(name);
        return QFileDialog::getSaveFileName(this, tr("Save As"), start);
    };
    askExportFolder = [this] {
        return QFileDialog::getExistingDirectory(
            this, tr("Export Conversation"),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    };
}

TFormConversations::~TFormConversations()
{
    m_alive->store(false);
    for (std::thread& t : m_readers)
        t.join();
    // The page goes before its profile.
    delete webConversation;
}

void TFormConversations::loadConversations()
{
    lvConversations->clear();
    m_conversations.clear();
    try {
        if (m_sources.source)
            m_conversations = m_sources.source->conversations();
    } catch (const Error& e) {
        showFailure(e.message());
        return;
    }
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < int(m_conversations.size()); ++i) {
        const TSourceConversation& c = m_conversations[size_t(i)];
        auto* item = new QTreeWidgetItem;
        item->setText(0, c.title);
        item->setToolTip(0, c.isGroup ? c.members.join(QStringLiteral(", ")) : c.title);
        item->setText(1, listDate(c.lastDateMs));
        item->setText(2, QLocale().toString(c.count));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(0, kRowRole, i);
        items << item;
    }
    lvConversations->addTopLevelItems(items);
}

void TFormConversations::openConversation(int row)
{
    if (row < 0 || row >= int(m_conversations.size()) || !m_sources.source)
        return;
    auto read = std::make_shared<Read>();
    read->serial = ++m_serial;
    read->id = m_conversations[size_t(row)].id;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The source reads on a connection of its own: the window stays live meanwhile.
    m_readers.emplace_back([this, read, source = m_sources.source, alive = m_alive] {
        try {
            read->entries = source->entries(read->id);
        } catch (const Error& e) {
            read->failure = e.message();
        } catch (const std::exception& e) {
            read->failure = QString::fromUtf8(e.what());
        }
        if (alive->load())
            QMetaObject::invokeMethod(this, [this, read] { showRead(read); }, Qt::QueuedConnection);
    });
}

void TFormConversations::showRead(std::shared_ptr<Read> read)
{
    QApplication::restoreOverrideCursor();
    if (read->serial != m_serial)
        return; // another conversation was asked for meanwhile
    if (!read->failure.isEmpty()) {
        showFailure(read->failure);
        return;
    }
    const auto it = std::find_if(m_conversations.begin(), m_conversations.end(),
                                 [&](const TSourceConversation& c) { return c.id == read->id; });
    if (it == m_conversations.end())
        return;
    m_shown = *it;
    m_entries = std::move(read->entries);
    m_available.clear();
    TConversationRenderer::Links links;
    links.available = [this](int e, int a) { return mediumAvailable(e, a); };
    links.picture = [this](int e, int a) {
        return urlOf(QStringLiteral("picture/%1/%2").arg(e).arg(a));
    };
    links.open = [this](int e, int a) { return urlOf(QStringLiteral("open/%1/%2").arg(e).arg(a)); };
    m_renderer = std::make_unique<TConversationRenderer>(m_shown, m_entries, links);
    m_shownSerial = read->serial;
    m_nonce = QString::number(QRandomGenerator::system()->generate64(), 36);
    btnExport->setEnabled(true);
    btnSaveCsv->setEnabled(true);
    webConversation->load(QUrl(urlOf(QStringLiteral("page"))));
}

QString TFormConversations::urlOf(const QString& what) const
{
    return QStringLiteral("%1://%2/%3/%4")
        .arg(QLatin1String(kConversationScheme), host())
        .arg(m_shownSerial)
        .arg(what);
}

QStringList TFormConversations::partsOf(const QUrl& url) const
{
    if (url.scheme() != QLatin1String(kConversationScheme) || url.host() != host())
        return {};
    QStringList parts = url.path().split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.takeFirst() != QString::number(m_shownSerial) || !m_renderer)
        return {};
    return parts;
}

void TFormConversations::serve(QWebEngineUrlRequestJob* job)
{
    const QStringList parts = partsOf(job->requestUrl());
    if (parts.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray html = "text/html";
    bool okA = false;
    bool okB = false;
    if (parts.size() == 1 && parts[0] == QLatin1String("page")) {
        const int count = m_renderer->count();
        const int first = std::max(0, count - kPage);
        replyBytes(job, html,
                   chatPageShell(kConversationScheme, m_shown.title, conversationExtraStyle(),
                                 m_renderer->range(first, count), first, count,
                                 urlOf(QStringLiteral("range")), m_nonce)
                       .toUtf8());
        return;
    }
    if (parts.size() != 3) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const int a = parts[1].toInt(&okA);
    const int b = parts[2].toInt(&okB);
    if (!okA || !okB) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    if (parts[0] == QLatin1String("range")) {
        // No more than the page ever asks for at once.
        if (a < 0 || b < a || b - a > kPage) {
            job->fail(QWebEngineUrlRequestJob::UrlInvalid);
            return;
        }
        replyBytes(job, html, m_renderer->range(a, b).toUtf8());
    } else if (parts[0] == QLatin1String("picture")) {
        servePicture(job, a, b);
    } else {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
}

const TEntryMedia* TFormConversations::mediumOf(int e, int a) const
{
    if (e < 0 || e >= int(m_entries.size()))
        return nullptr;
    const auto& media = m_entries[size_t(e)].media;
    if (a < 0 || a >= int(media.size()))
        return nullptr;
    return &media[size_t(a)];
}

bool TFormConversations::mediumAvailable(int e, int a)
{
    const quint64 id = pairId(e, a);
    const auto it = m_available.constFind(id);
    if (it != m_available.constEnd())
        return *it;
    const TEntryMedia* m = mediumOf(e, a);
    const bool available = m && !m->key.isEmpty() && m_sources.media.available &&
                           m_sources.media.available(m->key);
    m_available.insert(id, available);
    return available;
}

void TFormConversations::servePicture(QWebEngineUrlRequestJob* job, int e, int a)
{
    QString path;
    const TEntryMedia* m = mediumOf(e, a);
    try {
        if (m && m->kind == TMediaKind::mkPicture && mediumAvailable(e, a))
            path = m_sources.readable(m->key);
    } catch (const Error&) {
    }
    if (path.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Decoding takes a while: off the GUI thread, the answer back on it. Stickers keep their
    // transparency as PNG.
    const bool png = m->sticker;
    QPointer<QWebEngineUrlRequestJob> target(job);
    QThreadPool::globalInstance()->start([path, png, target, alive = m_alive] {
        const QImage image = readThumbnail(path, kThumbnail);
        QByteArray bytes;
        if (!image.isNull()) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (png)
                image.save(&buffer, "PNG");
            else
                image.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", 85);
        }
        QMetaObject::invokeMethod(
            qApp,
            [target, alive, bytes, png] {
                if (!alive->load() || !target)
                    return;
                if (bytes.isEmpty())
                    target->fail(QWebEngineUrlRequestJob::RequestFailed);
                else
                    replyBytes(target, png ? "image/png" : "image/jpeg", bytes);
            },
            Qt::QueuedConnection);
    });
}

bool TFormConversations::acceptNavigation(const QUrl& url, bool linkClicked, bool isMainFrame)
{
    if (!isMainFrame)
        return false;
    if (url.scheme() == QLatin1String("data"))
        return m_blankPending;
    const QStringList parts = partsOf(url);
    if (parts.size() == 1 && parts[0] == QLatin1String("page"))
        return true;
    if (linkClicked && parts.size() == 3 && parts[0] == QLatin1String("open")) {
        bool okE = false;
        bool okA = false;
        const int e = parts[1].toInt(&okE);
        const int a = parts[2].toInt(&okA);
        if (okE && okA)
            openMedium(e, a);
        return false;
    }
    // Only an address the page shows as a link, and only in the user's browser.
    if (linkClicked && m_renderer && m_renderer->showsLink(url))
        openExternally(url);
    return false;
}

void TFormConversations::openMedium(int e, int a)
{
    const TEntryMedia* m = mediumOf(e, a);
    if (!m || !mediumAvailable(e, a))
        return;
    try {
        if (m->kind != TMediaKind::mkFile) {
            TExportFile file;
            file.srcFile = m_sources.readable(m->key);
            // The phone's own name, for saving.
            file.dstFile = QDir(QFileInfo(file.srcFile).path()).filePath(safeFileName(m->name));
            const auto& open = m->kind == TMediaKind::mkPicture ? openImage : openVideo;
            if (open)
                open(file);
            return;
        }
        const QString path = askSavePath ? askSavePath(safeFileName(m->name)) : QString();
        if (path.isEmpty())
            return;
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            throw Error(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        m_sources.media.writeContent(m->key, out);
        if (!out.commit())
            throw Error(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    } catch (const Error& e) {
        showFailure(e.message());
    }
}

void TFormConversations::btnSaveCsvClick()
{
    if (!m_renderer)
        return;
    const QString path = askSavePath ? askSavePath(safeFileName(m_shown.title) +
                                                   QStringLiteral(".csv"))
                                     : QString();
    if (path.isEmpty())
        return;
    try {
        saveEntriesCsv(path, m_entries);
    } catch (const Error& e) {
        showFailure(e.message());
        return;
    }
    ShowMessage(QStringLiteral("Export csv successfully"));
}

void TFormConversations::btnExportClick()
{
    if (!m_renderer)
        return;
    const QString parent = askExportFolder ? askExportFolder() : QString();
    if (parent.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const TEntriesExport done = exportEntries(parent, m_shown, m_entries, m_sources.media);
        QApplication::restoreOverrideCursor();
        if (done.missing > 0)
            ShowMessage(QStringLiteral("The conversation was exported to %1; %2 attachments are "
                                       "not in this backup")
                            .arg(done.folder)
                            .arg(done.missing));
        else
            ShowMessage(QStringLiteral("The conversation was exported to %1").arg(done.folder));
    } catch (const Error& e) {
        QApplication::restoreOverrideCursor();
        showFailure(e.message());
    }
}

void TFormConversations::prepareView()
{
    QEventLoop loop;
    connect(webConversation, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    m_blankPending = true;
    webConversation->setHtml(QString());
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_blankPending = false;
}

void TFormConversations::showFailure(const QString& text)
{
    QMessageBox::warning(this, translateMessage(QCoreApplication::applicationName()),
                         translateMessage(text));
}

void ShowWhatsAppForm(TStoredCopies& copies,
                      const std::function<QString(const QString& path)>& keyOfPath,
                      const QString& dbKey, const QString& contactsKey, QWidget* parent,
                      const std::function<void(TFormConversations&)>& prepare)
{
    TContactNames names;
    if (!contactsKey.isEmpty()) {
        // Names are a comfort: without them the numbers show.
        try {
            names = TContactNames(copies.readableDatabase(contactsKey));
        } catch (const Error&) {
        }
    }
    TFormConversations::Sources sources;
    sources.source = std::make_shared<TWhatsAppStore>(copies.readableDatabase(dbKey), names,
                                                      keyOfPath);
    sources.media.available = [&copies](const QString& key) { return copies.hasReadableCopy(key); };
    sources.media.writeContent = [&copies](const QString& key, QIODevice& out) {
        copies.writeContent(copies.storedPath(key), out);
    };
    sources.readable = [&copies](const QString& key) { return copies.readable(key); };

    TFormConversations form(std::move(sources), parent);
    form.loadConversations();
    if (prepare)
        prepare(form);
    form.prepareView();
    form.setWindowState(form.windowState() | Qt::WindowMaximized);
    form.exec();
}
