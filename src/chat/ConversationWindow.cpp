/*
 * Shows a list of conversations beside a web view and renders the chosen conversation as an HTML
 * page that is served from memory under the window's own URL scheme. loadConversations fills the
 * list from the subclass's readConversations. A click calls openConversation, which runs the
 * subclass's reader on a std::thread and queues showRead back onto the GUI thread. showRead adopts
 * the result, picks the first slice of entries, sets the shown serial and loads the page URL.
 * serve then answers the engine's requests for the page, further ranges and picture thumbnails,
 * and refuses any URL whose serial is not the shown one. A shared atomic flag, m_alive, lets
 * reader threads and queued replies skip the window once its destructor has started.
 */
#include "chat/ConversationWindow.h"

#include "app/Application.h"
#include "app/DesktopOpen.h"
#include "app/Language.h"
#include "chat/ConversationFind.h"
#include "chat/MessagesExport.h"
#include "chat/MessagesPage.h"
#include "chat/PageServing.h"
#include "chat/WebViewPolicy.h"
#include "media/PictureReader.h"
#include "util/DialogFolders.h"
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

// Also the width of the opening slice: with 1200 entries and no target, the page starts with
// entries 700 to 1200.
constexpr int kPage = 500;                 // entries per request; the page script knows it too
constexpr int kRowRole = Qt::UserRole + 1; // index into the list's rows
// The size handed to readThumbnail for every picture the page asks for.
const QSize kThumbnail(480, 320);

// The fixed host of every URL the window makes; partsOf rejects a URL whose host differs.
QString host()
{
    return QStringLiteral("conversation");
}

// The view's page: every navigation decision goes to the window's acceptNavigation, and new
// windows are refused.
class ConversationWebPage final : public QWebEnginePage
{
public:
    ConversationWebPage(QWebEngineProfile* profile, TConversationWindow* form, QObject* parent)
        : QWebEnginePage(profile, parent), m_form(form)
    {
        denyFeaturePermissions(this);
        reportRendererEnd(this);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // Only a real link click passes true, so navigations started by script reach the window
        // with false and can neither open a medium nor an outside address.
        return m_form->acceptNavigation(url, type == NavigationTypeLinkClicked, isMainFrame);
    }
    // A link with a target opens no second view.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    // Not owned; the destructor deletes the view, and the page with it, while the window still
    // exists.
    TConversationWindow* m_form;
};

// Packs entry e into the high 32 bits and medium a into the low ones, as the key of m_available: e
// = 3, a = 1 gives 0x0000000300000001. Going through quint32 keeps a negative a from filling the
// high half with sign bits.
quint64 pairId(int e, int a)
{
    return (quint64(quint32(e)) << 32) | quint32(a);
}

// Zero stands for no last message and leaves the column empty; any other value is shown as local
// time in the locale's short format.
QString listDate(qint64 ms)
{
    if (ms == 0)
        return QString();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(),
                              QLocale::ShortFormat);
}

} // namespace

// One conversation read on its thread: what makes it the one shown, or the failure's text.
struct TConversationWindow::Read
{
    // Copy of m_serial at request time; showRead drops the result if a later request has raised
    // m_serial since.
    int serial = 0;
    // Key from m_rows, recorded as m_shownKey once the result is adopted.
    QString key;
    // Entry id to open at, or -1 for the newest entries.
    qint64 target = -1;
    // Filled on the reader thread and run on the GUI thread by showRead; an empty one shows
    // nothing.
    Adopt adopt;
    // Non-empty means the reader threw; this text is shown instead of a page.
    QString failure;
};

// The export, CSV and date buttons stay disabled until showRead has adopted a conversation.
TConversationWindow::TConversationWindow(const char* scheme, const QString& title,
                                         TMediaAccess media,
                                         std::function<QString(const QString&)> readable,
                                         QWidget* parent)
    : QDialog(parent, Qt::Window), m_scheme(scheme), m_media(std::move(media)),
      m_readable(std::move(readable))
{
    setWindowTitle(title);
    // The size it has where no window manager maximises it.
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
    button(btnGoToDate, tr("Go to Date"), QStyle::SP_FileDialogDetailedView);
    connect(btnClose, &QToolButton::clicked, this, &TConversationWindow::close);
    connect(btnExport, &QToolButton::clicked, this, [this] { btnExportClick(); });
    connect(btnSaveCsv, &QToolButton::clicked, this, [this] { btnSaveCsvClick(); });
    connect(btnGoToDate, &QToolButton::clicked, this, [this] { btnGoToDateClick(); });
    // The handlers also check m_hasShown, so a click before any conversation is shown does
    // nothing.
    btnExport->setEnabled(false);
    btnSaveCsv->setEnabled(false);
    btnGoToDate->setEnabled(false);

    lvConversations = new QTreeWidget(this);
    lvConversations->setHeaderLabels({tr("Conversation"), tr("Last Message"), tr("Messages")});
    lvConversations->setRootIsDecorated(false);
    lvConversations->setUniformRowHeights(true);
    lvConversations->setFixedWidth(420);
    lvConversations->header()->setStretchLastSection(false);
    lvConversations->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvConversations->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lvConversations->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // Each item carries its index into m_rows, set by loadConversations, so a click opens that
    // row.
    connect(lvConversations, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { openConversation(item->data(0, kRowRole).toInt()); });

    // Created without a storage name, so Qt makes it off the record; the scheme handler and the
    // request filter installed on it apply to this view alone.
    m_profile = new QWebEngineProfile(this);
    restrictSettings(m_profile->settings(), false);
    // The page may load what the window serves under its own scheme, nothing else: no file,
    // no server.
    allowOnlySchemes(m_profile, {QLatin1String(m_scheme), QStringLiteral("data")}, this,
                     [this](const QUrl& url) { emit requestBlocked(url); });
    // Every request under m_scheme goes to serve, which answers from memory.
    serveScheme(m_profile, m_scheme, [this](QWebEngineUrlRequestJob* job) { serve(job); });
    webConversation = new QWebEngineView(this);
    // The page is a child of the view, so deleting the view in the destructor removes the page
    // before m_profile goes.
    webConversation->setPage(new ConversationWebPage(m_profile, this, webConversation));
    webConversation->setContextMenuPolicy(Qt::NoContextMenu);
    // Only the conversation's own page: a refused click on a link also ends a load.
    connect(webConversation->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                // Ignores the start event, anything before the first conversation (m_shownSerial
                // still -1) and any load whose URL is not the current serial's page, so a stale
                // page finishing does not report.
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus ||
                    m_shownSerial < 0 || info.url() != QUrl(urlOf(QStringLiteral("page"))))
                    return;
                // True only for LoadSucceededStatus; a failed or stopped load reports false.
                emit conversationShown(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
            });

    // Returns the column layout placed left of the view; pnlSearch is used only after this call.
    QLayout* column = setUpFind(this, webConversation, lvConversations);
    pnlSearch->setFixedWidth(420);
    // Linear search of m_rows by key; a key that is no longer listed is shown as itself.
    pnlSearch->model()->titleOf = [this](const QString& key) {
        for (const ListRow& row : m_rows)
            if (row.key == key)
                return row.title;
        return key;
    };
    pnlSearch->model()->senderOf = [this](const TSearchHit& hit) { return senderOf(hit); };
    pnlSearch->namesMatching = [this](const TSearchMatcher& matcher) {
        return namesMatching(matcher);
    };
    pnlSearch->scanFor = [this](const QString& text) { return scanFor(text); };
    connect(pnlSearch, &TSearchPanel::hitActivated, this, &TConversationWindow::openHit);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addLayout(column);
    body->addWidget(webConversation, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tlbMain);
    layout->addLayout(body, 1);

    // Both dialogs start in dialogStartFolder and pass their result, which is empty when the
    // dialog is cancelled, to rememberDialogFolder before returning it.
    askSavePath = [this](const QString& name) {
        const QString file = QFileDialog::getSaveFileName(this, tr("Save As"),
                                                          QDir(dialogStartFolder()).filePath(name));
        rememberDialogFolder(file, true);
        return file;
    };
    askExportFolder = [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, tr("Export Conversation"), dialogStartFolder());
        rememberDialogFolder(folder, false);
        return folder;
    };
}

TConversationWindow::~TConversationWindow()
{
    // Cleared first, so a reader that finishes now queues no showRead and a pending thumbnail
    // reply is dropped; every thread holds its own copy of the shared flag.
    m_alive->store(false);
    // Joins every reader ever started, finished or not; a reader still reading holds up the
    // destruction until it returns.
    for (std::thread& t : m_readers)
        t.join();
    // The page goes before its profile.
    delete webConversation;
}

QString TConversationWindow::senderOf(const TSearchHit& hit) const
{
    // Hits sent by the owner show as the translated "Me", others by their stored sender.
    return hit.fromMe ? tr("Me") : hit.sender;
}

void TConversationWindow::loadConversations()
{
    // Both are emptied before the read, so after a failure the list and m_rows stay empty and in
    // step.
    lvConversations->clear();
    m_rows.clear();
    try {
        m_rows = readConversations();
    } catch (const Error& e) {
        // The window still opens, with an empty list.
        showFailure(e.message());
        return;
    }
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const ListRow& c = m_rows[size_t(i)];
        auto* item = new QTreeWidgetItem;
        item->setText(0, c.title);
        item->setToolTip(0, c.tip);
        item->setText(1, listDate(c.lastDateMs));
        item->setText(2, QLocale().toString(c.count));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(0, kRowRole, i);
        items << item;
    }
    // Added in one call once every item is built.
    lvConversations->addTopLevelItems(items);
}

void TConversationWindow::openConversation(int row, qint64 target)
{
    // An index outside m_rows does nothing.
    if (row < 0 || row >= int(m_rows.size()))
        return;
    auto read = std::make_shared<Read>();
    // Each request gets a new serial; only the result whose serial still matches m_serial is
    // shown.
    read->serial = ++m_serial;
    read->key = m_rows[size_t(row)].key;
    read->target = target;
    // readerOf runs here on the GUI thread; only the function it returns runs on the new thread.
    std::function<Adopt()> reader = readerOf(read->key);
    // Pushed once per request and popped once by each showRead, stale or not, so overlapping
    // requests leave the cursor stack balanced.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Its own connection on its own thread: the window stays live while a long one is read.
    m_readers.emplace_back([this, read, reader = std::move(reader), alive = m_alive] {
        try {
            read->adopt = reader();
        } catch (const Error& e) {
            read->failure = e.message();
        } catch (const std::exception& e) {
            read->failure = QString::fromUtf8(e.what());
        }
        // Skipped once the destructor has cleared m_alive; otherwise showRead runs later on the
        // GUI thread.
        if (alive->load())
            QMetaObject::invokeMethod(
                this, [this, read] { showRead(read); }, Qt::QueuedConnection);
    });
}

void TConversationWindow::showRead(std::shared_ptr<Read> read)
{
    QApplication::restoreOverrideCursor();
    // Example: row A is clicked (serial 4), then row B (serial 5); A's result arrives with 4 while
    // m_serial is 5 and is dropped.
    if (read->serial != m_serial)
        return; // another conversation was asked for meanwhile
    if (!read->failure.isEmpty()) {
        showFailure(read->failure);
        return;
    }
    // A reader that returns an empty Adopt leaves the current page as it is.
    if (!read->adopt)
        return;
    // The cached availability answers belong to the previous conversation's entry and medium
    // indices.
    m_available.clear();
    read->adopt();
    m_shownKey = read->key;
    m_hasShown = true;
    const int count = entryCount();
    // A target id that is not in the conversation gives -1, so the page opens at the newest
    // entries without a highlight.
    const int target = read->target >= 0 ? indexOfEntry(read->target) : -1;
    m_openTarget = target;
    m_openHighlight = target >= 0;
    // Without a target and with 1200 entries this gives {700, 1200}; with 300 entries it gives {0,
    // 300}.
    m_opening = target >= 0 ? pagedRangeAround(target, count, kPage)
                            : TPagedRange{std::max(0, count - kPage), count};
    // Ranges fetched by the previous page no longer apply.
    m_served.clear();
    // Set after adopt and before the load, so the new page's requests carry this serial and the
    // old page's requests fail partsOf.
    m_shownSerial = read->serial;
    // A fresh random 64-bit value per page, written in base 36 and handed to chatPageShell with
    // the page.
    m_nonce = QString::number(QRandomGenerator::system()->generate64(), 36);
    btnExport->setEnabled(true);
    btnSaveCsv->setEnabled(true);
    // Go to Date needs at least one entry.
    btnGoToDate->setEnabled(count > 0);
    webConversation->load(QUrl(urlOf(QStringLiteral("page"))));
}

// With serial 7, urlOf("range") gives <scheme>://conversation/7/range.
QString TConversationWindow::urlOf(const QString& what) const
{
    return QStringLiteral("%1://%2/%3/%4")
        .arg(QLatin1String(m_scheme), host())
        .arg(m_shownSerial)
        .arg(what);
}

// pictureUrl(12, 0) ends in /7/picture/12/0 while serial 7 is shown; serve parses these numbers
// back.
QString TConversationWindow::pictureUrl(int e, int a) const
{
    return urlOf(QStringLiteral("picture/%1/%2").arg(e).arg(a));
}

// serve never answers this address; acceptNavigation catches it as a link click and opens the
// medium.
QString TConversationWindow::openUrl(int e, int a) const
{
    return urlOf(QStringLiteral("open/%1/%2").arg(e).arg(a));
}

QStringList TConversationWindow::partsOf(const QUrl& url) const
{
    if (url.scheme() != QLatin1String(m_scheme) || url.host() != host())
        return {};
    QStringList parts = url.path().split(u'/', Qt::SkipEmptyParts);
    // Drops the serial: <scheme>://conversation/7/range/… gives [range, …] while 7 is shown. A URL
    // from an earlier page, or any URL before the first conversation, gives an empty list, which
    // every caller treats as not ours.
    if (parts.isEmpty() || parts.takeFirst() != QString::number(m_shownSerial) || !m_hasShown)
        return {};
    return parts;
}

void TConversationWindow::serve(QWebEngineUrlRequestJob* job)
{
    const QStringList parts = partsOf(job->requestUrl());
    if (parts.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray html = "text/html";
    if (parts.size() == 1 && parts[0] == QLatin1String("page")) {
        // The shell carries the opening entries, their bounds, the total, the range URL and the
        // nonce, so the first view needs no further request.
        replyBytes(job, html,
                   chatPageShell(m_scheme, pageTitle(), pageStyle(),
                                 entriesHtml(m_opening.first, m_opening.last), m_opening.first,
                                 entryCount(), urlOf(QStringLiteral("range")), m_nonce,
                                 m_opening.last, m_openTarget, m_openHighlight)
                       .toUtf8());
        return;
    }
    if (parts[0] == QLatin1String("range")) {
        // requestedRange checks the parts against kPage and the entry count; an unusable request
        // fails as invalid.
        const auto range = requestedRange(parts, kPage, entryCount());
        if (!range) {
            job->fail(QWebEngineUrlRequestJob::UrlInvalid);
            return;
        }
        // Recorded in m_served, which showRead clears for each new page.
        m_served.append({range->first, range->second});
        replyBytes(job, html, entriesHtml(range->first, range->second).toUtf8());
    } else if (parts.size() == 3 && parts[0] == QLatin1String("picture")) {
        bool okA = false;
        bool okB = false;
        const int a = parts[1].toInt(&okA);
        const int b = parts[2].toInt(&okB);
        if (!okA || !okB) {
            job->fail(QWebEngineUrlRequestJob::UrlInvalid);
            return;
        }
        // a is the entry index and b the medium within it, as pictureUrl wrote them.
        servePicture(job, a, b);
    } else {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
}

// Memoises each (e, a) in m_available, so the media callback is asked at most once per medium for
// each shown conversation. A missing medium, an empty key or an unset available callback give
// false, and that answer is cached too.
bool TConversationWindow::mediumAvailable(int e, int a)
{
    const quint64 id = pairId(e, a);
    const auto it = m_available.constFind(id);
    if (it != m_available.constEnd())
        return *it;
    const std::optional<TEntryMedia> m = mediumOf(e, a);
    const bool available = m && !m->key.isEmpty() && m_media.available && m_media.available(m->key);
    m_available.insert(id, available);
    return available;
}

void TConversationWindow::servePicture(QWebEngineUrlRequestJob* job, int e, int a)
{
    QString path;
    const std::optional<TEntryMedia> m = mediumOf(e, a);
    try {
        // Only pictures that mediumAvailable reports are served; an Error from m_readable leaves
        // path empty, which is answered as not found.
        if (m && m->kind == TMediaKind::mkPicture && mediumAvailable(e, a))
            path = m_readable(m->key);
    } catch (const Error&) {
    }
    if (path.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Decoding (HEIC especially) takes a while: off the GUI thread, the answer back on it.
    // Stickers keep their transparency as PNG.
    const bool png = m->sticker;
    // The QPointer becomes null if the engine deletes the job before decoding ends, and the reply
    // is then skipped.
    QPointer<QWebEngineUrlRequestJob> target(job);
    // The worker captures only values, not this, so it never touches the window.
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
        // Queued to qApp rather than to the window, so the call still runs after the window is
        // gone; m_alive stops it then.
        QMetaObject::invokeMethod(
            qApp,
            [target, alive, bytes, png] {
                if (!alive->load() || !target)
                    return;
                // An unreadable or undecodable file yields no bytes and a failed request.
                if (bytes.isEmpty())
                    target->fail(QWebEngineUrlRequestJob::RequestFailed);
                else
                    replyBytes(target, png ? "image/png" : "image/jpeg", bytes);
            },
            Qt::QueuedConnection);
    });
}

bool TConversationWindow::acceptNavigation(const QUrl& url, bool linkClicked, bool isMainFrame)
{
    // Subframes are never allowed to navigate.
    if (!isMainFrame)
        return false;
    // setHtml navigates to a data URL; it is allowed only while prepareView waits for its blank
    // page.
    if (url.scheme() == QLatin1String("data"))
        return m_blankPending;
    const QStringList parts = partsOf(url);
    // The current serial's page loads; the page of an older serial fails partsOf and is refused.
    if (parts.size() == 1 && parts[0] == QLatin1String("page"))
        return true;
    // Refused after the medium is opened, so the conversation stays in place.
    if (linkClicked && parts.size() == 3 && parts[0] == QLatin1String("open")) {
        bool okE = false;
        bool okA = false;
        const int e = parts[1].toInt(&okE);
        const int a = parts[2].toInt(&okA);
        if (okE && okA)
            openMedium(e, a);
        return false;
    }
    // Only an address the page shows as a link, and only in the user's browser: script on the
    // page cannot send what it read anywhere.
    if (linkClicked && m_hasShown && showsLink(url))
        openExternally(url);
    // Every other navigation is refused.
    return false;
}

void TConversationWindow::openMedium(int e, int a)
{
    const std::optional<TEntryMedia> m = mediumOf(e, a);
    if (!m || !mediumAvailable(e, a))
        return;
    try {
        // Anything that is not mkFile opens in a viewer: openImage for pictures and openVideo for
        // every other kind.
        if (m->kind != TMediaKind::mkFile) {
            TExportFile file;
            file.srcFile = m_readable(m->key);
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
        // QSaveFile writes to a temporary file and replaces path only on commit, so a failed copy
        // leaves an existing file untouched.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            throw Error(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        m_media.writeContent(m->key, out);
        if (!out.commit())
            throw Error(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    } catch (const Error& e) {
        showFailure(e.message());
    }
}

void TConversationWindow::btnSaveCsvClick()
{
    if (!m_hasShown)
        return;
    // nullptr because the CSV needs no text describing the dates; an empty result stops here.
    const std::optional<TDateRange> range = rangeToExport(nullptr);
    if (!range)
        return;
    const QString path =
        askSavePath ? askSavePath(safeFileName(pageTitle()) + QStringLiteral(".csv")) : QString();
    if (path.isEmpty())
        return;
    try {
        saveShownCsv(path, *range);
    } catch (const Error& e) {
        showFailure(e.message());
        return;
    }
    ShowMessage(QStringLiteral("Export csv successfully"));
}

void TConversationWindow::btnExportClick()
{
    if (!m_hasShown)
        return;
    QString rangeText;
    const std::optional<TDateRange> range = rangeToExport(&rangeText);
    if (!range)
        return;
    const QString parent = askExportFolder ? askExportFolder() : QString();
    if (parent.isEmpty())
        return;
    // Restored on both the success path and the Error path, before any message box opens.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const TEntriesExport done = exportShown(parent, *range, rangeText);
        QApplication::restoreOverrideCursor();
        // missing counts the attachments the export could not include.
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

// Linear scan over entryId; the first match wins, and -1 is returned when none matches.
int TConversationWindow::indexOfEntry(qint64 id) const
{
    const int count = entryCount();
    for (int i = 0; i < count; ++i)
        if (entryId(i) == id)
            return i;
    return -1;
}

// At most one hit per conversation: the first of its names that the matcher accepts, with
// messageId -1 marking a name hit and the row's last message date.
std::vector<TSearchHit> TConversationWindow::namesMatching(const TSearchMatcher& matcher) const
{
    std::vector<TSearchHit> hits;
    for (const ListRow& row : m_rows) {
        for (const QString& name : row.names) {
            TSearchHit hit;
            if (!matcher.describe(name, &hit))
                continue;
            hit.conversation = row.key;
            hit.messageId = -1;
            hit.dateMs = row.lastDateMs;
            hits.push_back(std::move(hit));
            break;
        }
    }
    return hits;
}

void TConversationWindow::openHit(const TSearchHit& hit)
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(),
                                 [&](const ListRow& row) { return row.key == hit.conversation; });
    if (it == m_rows.end())
        return;
    const int row = int(it - m_rows.begin());
    // Name hits open the conversation at its newest entries.
    if (hit.messageId < 0) {
        openConversation(row);
        return;
    }
    // The conversation shown (and none asked for since): only the page moves.
    if (m_hasShown && m_shownKey == hit.conversation && m_shownSerial == m_serial) {
        const int index = indexOfEntry(hit.messageId);
        if (index >= 0) {
            // Moves the page that is already loaded; nothing is read again.
            goToIndex(index, QStringLiteral("center"), true);
            return;
        }
    }
    // Otherwise the conversation is read afresh and opens at the message, or at the newest entries
    // if the id is not found.
    openConversation(row, hit.messageId);
}

void TConversationWindow::prepareView()
{
    QEventLoop loop;
    connect(webConversation, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
    // Gives up after 10 s if loadFinished never arrives.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // Lets acceptNavigation allow the data URL that setHtml navigates to, for this wait only.
    m_blankPending = true;
    webConversation->setHtml(QString());
    // User input is held back, so nothing can be clicked while the blank page loads.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_blankPending = false;
}

void TConversationWindow::showFailure(const QString& text)
{
    // Both the title and the text go through translateMessage.
    QMessageBox::warning(this, translateMessage(QCoreApplication::applicationName()),
                         translateMessage(text));
}
