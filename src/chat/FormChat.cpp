#include "chat/FormChat.h"

#include "app/DesktopOpen.h"
#include "util/WorkFolder.h"

#include "app/Application.h"
#include "app/FormProgress.h"
#include "app/Language.h"
#include "chat/ChatSchemes.h"
#include "chat/ChatConversation.h"
#include "chat/ChatExport.h"
#include "chat/ChatPage.h"
#include "chat/ChatPageEntries.h"
#include "chat/ChatSession.h"
#include "chat/ConversationFind.h"
#include "chat/PageServing.h"
#include "chat/WebViewPolicy.h"
#include "media/MediaDialogs.h"
#include "util/Error.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineView>

#include <algorithm>

namespace {

// Each list item stores its chat's UsrName here; fillLists writes it and the click handler reads
// it.
constexpr int kUsrNameRole = Qt::UserRole + 1;
// Entries the page shows first and asks for at a time, and keeps at most.
constexpr int kPage = 250;
// Passed to chatPageShell together with kPage; with 1000 entries and no target, the first slice is
// {750, 1000}.
constexpr int kKeep = 750;
// The page file is written in slices of this much GUI time, so the view stays live.
constexpr std::chrono::milliseconds kHistorySlice(15);

// Host of every URL the window makes; serve refuses any other host.
QString pageHost()
{
    return QStringLiteral("conversation");
}

// The window's own first page, served under its scheme: the view's request filter lets
// nothing else load, a blank data: page included.
QUrl emptyPageUrl()
{
    // serve answers exactly this URL with the placeholder text, even before any conversation is
    // open.
    return QUrl(QStringLiteral("%1://%2/empty").arg(QLatin1String(kWechatScheme), pageHost()));
}

// A page that exists only to catch the address of a link opened with target _blank and hand
// it to the user's browser; the chat page never leaves the view.
class LinkCatcherPage final : public QWebEnginePage
{
public:
    LinkCatcherPage(QWebEngineProfile* profile, TFormChat* form, QObject* parent)
        : QWebEnginePage(profile, parent), m_form(form)
    {
    }

protected:
    // The first navigation of the new page carries the link's address; it goes to openLink, which
    // checks it against the conversation's links, and the page deletes itself without loading
    // anything.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        m_form->openLink(url);
        deleteLater();
        return false;
    }

private:
    TFormChat* m_form;
};

// The view's page: every navigation passes the window's handler first.
class ChatWebPage final : public QWebEnginePage
{
public:
    ChatWebPage(QWebEngineProfile* profile, TFormChat* form, QObject* parent)
        : QWebEnginePage(profile, parent), m_form(form)
    {
        denyFeaturePermissions(this);
        reportRendererEnd(this);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (m_form->webHistoryBeforeNavigate(url.toString()))
            return false;
        // A shared link followed in place would replace the conversation; it opens outside.
        if (type == NavigationTypeLinkClicked && isMainFrame && isWebAddress(url)) {
            m_form->openLink(url);
            return false;
        }
        // Anything else must be the current page URL, or the blank page while prepareView waits.
        return m_form->navigationAllowed(url, isMainFrame);
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        // Parented to this page; it deletes itself after its first navigation.
        return new LinkCatcherPage(profile(), m_form, this);
    }

private:
    TFormChat* m_form;
};

} // namespace

TFormChat::TFormChat(const QString& db, const QHash<QString, QString>& recordDict,
                     const QString& backupPath, const QString& root, QWidget* parent)
    : QDialog(parent, Qt::Window)
{
    // The page, its media and decoded voice are someone's private messages: they go into a
    // private folder of their own, removed when the window closes.
    m_work = std::make_unique<TWorkFolder>(QStringLiteral("chat"));
    // The session is given the work folder's path for the files it writes.
    m_session = std::make_unique<TChatSession>(db, recordDict, backupPath, root, m_work->path());

    setWindowTitle(tr("Wechat History"));
    tlbMain = new QToolBar(this);
    tlbMain->setFixedHeight(40);
    btnClose = new QToolButton(tlbMain);
    btnClose->setText(tr("Close"));
    btnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    btnClose->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tlbMain->addWidget(btnClose);
    connect(btnClose, &QToolButton::clicked, this, &TFormChat::close);
    auto addExport = [this](QToolButton*& button, const char* name, const QString& text) {
        button = new QToolButton(tlbMain);
        button->setObjectName(QLatin1String(name));
        button->setText(text);
        button->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // All three export buttons start disabled; openContact enables them once a conversation is
        // shown.
        button->setEnabled(false);
        tlbMain->addWidget(button);
    };
    addExport(btnExportFolder, "btnExportFolder", tr("Export Conversation"));
    addExport(btnExportCsv, "btnExportCsv", tr("Save CSV"));
    connect(btnExportFolder, &QToolButton::clicked, this, &TFormChat::btnExportFolderClick);
    connect(btnExportCsv, &QToolButton::clicked, this, &TFormChat::btnExportCsvClick);
    addExport(btnGoToDate, "btnGoToDate", tr("Go to Date"));
    btnGoToDate->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    connect(btnGoToDate, &QToolButton::clicked, this, [this] { btnGoToDateClick(); });

    tbcFriend = new QTabWidget(this);
    tbcFriend->setFixedWidth(200);
    auto makeTab = [this](QWidget*& tab, QListWidget*& list, const QString& caption) {
        tab = new QWidget(tbcFriend);
        list = new QListWidget(tab);
        auto* layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(list);
        tbcFriend->addTab(tab, caption);
        // Each list passes itself to the handler, so one handler serves all three tabs.
        connect(list, &QListWidget::itemClicked, this, [this, list] { lstFriendsItemClick(list); });
    };
    makeTab(tabFriend, lstFriends, tr("Friends"));
    makeTab(tabGroup, lstGroups, tr("Groups"));
    makeTab(tabOthers, lstOthers, tr("Others"));
    tbcFriend->setCurrentWidget(tabFriend);

    // A profile of the window's own, off the record: nothing of the conversations is cached on
    // disk, and its request filter governs this view only.
    m_profile = new QWebEngineProfile(this);
    // Everything the page shows comes through the window's scheme: no file access.
    restrictSettings(m_profile->settings(), false);
    // The page may load what the window serves under its own scheme, nothing else, so script
    // on it reads no file and reaches no server.
    allowOnlySchemes(m_profile, {QLatin1String(kWechatScheme)}, this,
                     [this](const QUrl& url) { emit requestBlocked(url); });
    installChatSchemeHandler(m_profile);
    // Requests under kWechatScheme go to serve.
    serveScheme(m_profile, kWechatScheme, [this](QWebEngineUrlRequestJob* job) { serve(job); });
    webHistory = new QWebEngineView(this);
    webHistory->setPage(new ChatWebPage(m_profile, this, webHistory));
    webHistory->setContextMenuPolicy(Qt::NoContextMenu);
    // Starts the page-file timer only for the current conversation's page, only after a successful
    // load and only while the file is not yet written; the blank page and failed loads do not
    // start it.
    connect(webHistory, &QWebEngineView::loadFinished, this, [this](bool ok) {
        // The page file waits for the first page, then takes the GUI thread in slices.
        if (ok && m_entries && !m_historyComplete && !m_historyTimer->isActive() &&
            webHistory->url() == m_pageUrl)
            m_historyTimer->start();
        // Emitted for every load, the blank page included.
        emit pageShown(ok);
    });
    m_historyTimer = new QTimer(this);
    // With interval 0, each step runs once pending events are handled, so rendering alternates
    // with the GUI.
    m_historyTimer->setInterval(0);
    connect(m_historyTimer, &QTimer::timeout, this, &TFormChat::writeHistoryStep);

    QLayout* column = setUpFind(this, webHistory, tbcFriend);
    pnlSearch->setFixedWidth(200);
    pnlSearch->model()->titleOf = [this](const QString& usrName) {
        const TFriendInfo* f = m_session->friendInfo(usrName);
        return f ? f->DisplayName : usrName;
    };
    pnlSearch->namesMatching = [this](const TSearchMatcher& matcher) { return namesMatching(matcher); };
    pnlSearch->scanFor = [this](const QString& text) -> TSearchRunner::Scan {
        // What the worker reads is copied here: the session stays on this thread.
        return [sources = m_session->searchSources(), names = m_session->searchNames(),
                text](const TSearchSink& sink) { searchWechatDatabases(sources, names, text, sink); };
    };
    connect(pnlSearch, &TSearchPanel::hitActivated, this, &TFormChat::openHit);
    // The panel widens to 420 while a search is active and returns to the tab width of 200
    // afterwards.
    connect(pnlSearch, &TSearchPanel::activeChanged, this,
            [this](bool active) { pnlSearch->setFixedWidth(active ? 420 : 200); });

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addLayout(column);
    body->addWidget(webHistory, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tlbMain);
    layout->addLayout(body, 1);

    FProgress = new TFormProgress(this);
}

TFormChat::~TFormChat()
{
    // The page goes before its profile.
    delete webHistory;
    // Cleared explicitly after the view, before the remaining members are destroyed.
    m_entries.reset();
}

void TFormChat::InitFriends()
{
    // Updates are off while the lists fill, so each list is painted once.
    for (QListWidget* list : {lstFriends, lstGroups, lstOthers})
        list->setUpdatesEnabled(false);
    try {
        m_session->InitFriends();
    } catch (const Error& e) {
        // The lists are filled even after a failure, with whatever the session holds, and updates
        // are turned back on before the box opens.
        fillLists();
        for (QListWidget* list : {lstFriends, lstGroups, lstOthers})
            list->setUpdatesEnabled(true);
        showFailure(e.message());
        return;
    }
    fillLists();
    for (QListWidget* list : {lstFriends, lstGroups, lstOthers})
        list->setUpdatesEnabled(true);
    QStringList skipped;
    // Each chat the session could not read becomes one line of a single warning box.
    for (const auto& [name, reason] : m_session->warnings())
        skipped << tr("%1 could not be read: %2").arg(name, translateMessage(reason));
    if (!skipped.isEmpty())
        QMessageBox::warning(this, translateMessage(QCoreApplication::applicationName()),
                             skipped.join(QLatin1Char('\n')));
}

void TFormChat::fillLists()
{
    const std::pair<TFriendClass, QListWidget*> lists[] = {{TFriendClass::fcFriends, lstFriends},
                                                           {TFriendClass::fcGroups, lstGroups},
                                                           {TFriendClass::fcOthers, lstOthers}};
    // Each tab is rebuilt from the session's listing of its class, in the session's order.
    for (const auto& [c, list] : lists) {
        list->clear();
        for (const TFriendInfo* info : m_session->listed(c)) {
            auto* item = new QListWidgetItem(info->DisplayName, list);
            item->setData(kUsrNameRole, info->UsrName);
        }
    }
}

void TFormChat::lstFriendsItemClick(QListWidget* sender)
{
    if (m_busy)
        return;
    // The item clicked is taken from the list that sent the click.
    const QListWidgetItem* item = sender->currentItem();
    if (!item)
        return;
    openContact(m_session->friendInfo(item->data(kUsrNameRole).toString()));
}

void TFormChat::openContact(const TFriendInfo* info, std::optional<std::pair<qint64, qint64>> target)
{
    if (m_busy || !info)
        return;
    TChatSession::BuildHooks hooks;
    // Entries render inside the engine's requests: no event loop runs there, a failure is
    // shown after, and voice is decoded when played.
    hooks.showMessage = [this](const QString& text) { showFailureLater(text); };
    hooks.decodeVoiceOnPlay = true;
    DisableGUI();
    try {
        // The conversation is opened and its first slice rendered before anything shown is
        // replaced, so an Error there leaves the current page as it was.
        auto conversation = m_session->openConversation(*info);
        conversation->setHooks(hooks);
        auto entries = std::make_unique<TChatPageEntries>(*conversation);
        const int total = entries->count();
        // An empty conversation changes nothing and shows no message.
        if (total == 0) {
            EnableGUI();
            return;
        }
        int index = -1;
        if (target) {
            // A match needs both the local id and the time in ms: createTime 1000 (in seconds)
            // matches a target dateMs of 1000000.
            for (int i = 0; i < conversation->count() && index < 0; ++i)
                if (conversation->row(i).localId == target->first &&
                    conversation->row(i).createTime * 1000 == target->second)
                    index = i;
        }
        // A found target uses pagedRangeAround instead; index also tells the shell where to open
        // and whether to highlight.
        const TPagedRange range = index >= 0 ? pagedRangeAround(index, total, kPage)
                                             : TPagedRange{std::max(0, total - kPage), total};
        const QByteArray newest = entries->viewRange(range.first, range.last);
        // Stops the previous conversation's page-file timer before its entries are freed.
        stopHistory();
        m_entries.reset();
        m_conversation = std::move(conversation);
        m_entries = std::move(entries);
        // With a new serial, requests from the old page no longer match in serve.
        ++m_serial;
        const QString base = QStringLiteral("%1://%2/%3/")
                                 .arg(QLatin1String(kWechatScheme), pageHost())
                                 .arg(m_serial);
        // Built once and kept; serve replies with these bytes for the page URL.
        m_firstPage = chatPageShell(newest, range.first, total, base + QStringLiteral("range"),
                                    QLatin1String(kWechatScheme), kPage, kKeep, range.last, index,
                                    index >= 0);
        m_served.clear();
        // A new conversation may show a failure box again.
        m_rangeFailed = false;
        m_shown = info;
        EnableGUI();
        btnExportFolder->setEnabled(true);
        btnExportCsv->setEnabled(true);
        btnGoToDate->setEnabled(true);
        // navigationAllowed admits only this URL, fragment aside, in the main frame.
        m_pageUrl = QUrl(base + QStringLiteral("page"));
        webHistory->load(m_pageUrl);
    } catch (const Error& e) {
        EnableGUI();
        showFailure(e.message());
    }
}

void TFormChat::serve(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    // Answered before the m_entries check, so prepareView's blank page loads with no conversation
    // open.
    if (url == emptyPageUrl()) {
        replyBytes(job, "text/html",
                   chatEmptyPage(tr("Choose a contact on the left to read the conversation.")));
        return;
    }
    if (url.scheme() != QLatin1String(kWechatScheme) || url.host() != pageHost() || !m_entries) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // A picture the entries rendered so far show, by its path (the entries name their
    // thumbnails by path, so the page file shows them too).
    const QString path = QDir::cleanPath(url.path());
    if (m_conversation->files().contains(path)) {
        // Parented to the job, so it is freed with the job while the engine streams from it.
        auto* file = new QFile(path, job);
        if (!file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The type is sniffed from the first 64 bytes; anything that is not an image type is sent
        // as image/jpeg.
        const QByteArray type = QMimeDatabase().mimeTypeForData(file->peek(64)).name().toLatin1();
        job->reply(type.startsWith("image/") ? type : QByteArray("image/jpeg"), file);
        return;
    }
    const QStringList parts = url.path().split(u'/', Qt::SkipEmptyParts);
    // A stale serial from an earlier conversation's page is not found.
    if (parts.isEmpty() || parts[0] != QString::number(m_serial)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (parts.size() == 2 && parts[1] == QLatin1String("page")) {
        replyBytes(job, "text/html", m_firstPage);
        return;
    }
    // The serial is dropped; requestedRange checks the rest against kPage and the entry count.
    const auto range = requestedRange(parts.mid(1), kPage, m_entries->count());
    if (!range) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    m_served.append({range->first, range->second});
    try {
        replyBytes(job, "text/html", m_entries->viewRange(range->first, range->second));
    } catch (const Error& e) {
        // The page stops asking; what it shows stays.
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        // Only a conversation's first failure opens a box, deferred because no event loop runs
        // inside the engine's request.
        if (!m_rangeFailed)
            showFailureLater(e.message());
        m_rangeFailed = true;
    }
}

// Also marks the page file unwritten, so the next page's loadFinished can start the timer again.
void TFormChat::stopHistory()
{
    m_historyTimer->stop();
    m_historyComplete = false;
}

void TFormChat::writeHistoryStep()
{
    if (!m_entries) {
        m_historyTimer->stop();
        return;
    }
    try {
        // A false result returns with the timer still running, so another slice follows.
        if (!m_entries->renderFor(kHistorySlice))
            return; // the timer comes back after the events waiting
        m_historyTimer->stop();
        // Written only once rendering is complete; historyWritten carries the file's path.
        m_entries->save(m_session->tempFile());
        m_historyComplete = true;
        emit historyWritten(m_session->tempFile());
    } catch (const Error& e) {
        m_historyTimer->stop();
        // One box for a failure that the page's own request met already.
        if (!m_rangeFailed)
            showFailureLater(e.message());
        m_rangeFailed = true;
        // An empty path tells listeners the file was not written.
        emit historyWritten(QString());
    }
}

// Defers the box to the event loop, for callers inside the engine's request or navigation
// handlers.
void TFormChat::showFailureLater(const QString& text)
{
    QTimer::singleShot(0, this, [this, text] { showFailure(text); });
}

// True means the address was handled here and the view must not navigate to it.
bool TFormChat::webHistoryBeforeNavigate(const QString& address)
{
    struct Route
    {
        const char* prefix;
        const char* folder;
        bool image;
    };
    static const Route routes[] = {
        {"audio://", "Audio", false}, {"image://", "Image", true}, {"video://", "Video", false}};
    for (const Route& route : routes) {
        if (!address.startsWith(QLatin1String(route.prefix)))
            continue;
        QString name = address;
        name.remove(QLatin1String(route.prefix));
        name.remove(QLatin1Char('/'));
        // Only audio is decoded first; images and videos are already in their folders.
        if (!route.image && QLatin1String(route.prefix) == QLatin1String("audio://")) {
            // Voice is decoded when it is first played.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // The callback handles pending non-input events while decoding, so the window
            // repaints.
            m_session->decodeVoice(
                name, [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
            QApplication::restoreOverrideCursor();
        }
        TExportFile file;
        file.srcFile = m_session->tempFolder(route.folder) + name;
        // Source and destination are the same temp file.
        file.dstFile = file.srcFile;
        const auto& open = route.image ? openImage : openVideo;
        if (open)
            open(file);
        return true;
    }
    static const QString save = QStringLiteral("save://");
    if (address.startsWith(save)) {
        QString name = address.mid(save.size());
        name.remove(QLatin1Char('/'));
        const QString file = m_session->tempFolder("Image") + name;
        // Empty names, names starting with '.', and files that do not exist are absorbed without a
        // dialog.
        if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || !QFile::exists(file))
            return true;
        // Called from the view's navigation hook: failures stop here, in a box.
        try {
            const QString folder = chooseMediaFolder(this, tr("Save Image To"));
            if (!folder.isEmpty()) {
                saveMediaCopy(file, folder, name);
                ShowMessage(QStringLiteral("Export Image successfully"));
            }
        } catch (const Error& e) {
            showFailure(e.message());
        }
        return true;
    }
    return false;
}

void TFormChat::btnExportFolderClick()
{
    if (m_busy || !m_shown)
        return;
    const QString folder = chooseMediaFolder(this, tr("Export To"));
    if (folder.isEmpty())
        return;
    TChatSession::BuildHooks hooks;
    hooks.progress = [this](double percent) { FProgress->setProgress(percent); };
    hooks.pumpEvents = [] { QCoreApplication::processEvents(); };
    QString range;
    // Reopened from the session, not taken from the shown conversation, and narrowed to the chosen
    // dates.
    const std::unique_ptr<TChatConversation> conversation = conversationToExport(&range);
    if (!conversation)
        return;
    DisableGUI();
    try {
        const QString made = exportConversationFolder(*m_session, *conversation, folder, hooks, range);
        EnableGUI();
        ShowMessage(QStringLiteral("The conversation was exported to %1").arg(QDir::toNativeSeparators(made)));
    } catch (const Error& e) {
        EnableGUI();
        showFailure(e.message());
    }
}

void TFormChat::btnExportCsvClick()
{
    if (m_busy || !m_shown)
        return;
    const QString folder = chooseMediaFolder(this, tr("Export To"));
    if (folder.isEmpty())
        return;
    const std::unique_ptr<TChatConversation> conversation = conversationToExport(nullptr);
    if (!conversation)
        return;
    DisableGUI();
    try {
        // The CSV's path is made from the chosen folder and the chat's display name.
        const QString path = conversationCsvPath(folder, m_shown->DisplayName);
        exportConversationCsv(*conversation, path);
        EnableGUI();
        ShowMessage(QStringLiteral("Export csv successfully"));
    } catch (const Error& e) {
        EnableGUI();
        showFailure(e.message());
    }
}

// Returns null after a failed open (with a box) or when rangeToExport gives nothing; otherwise the
// whole conversation when the range is all, or the subset made by conversationOfDates.
std::unique_ptr<TChatConversation> TFormChat::conversationToExport(QString* rangeText)
{
    std::unique_ptr<TChatConversation> all;
    try {
        all = m_session->openConversation(*m_shown);
    } catch (const Error& e) {
        showFailure(e.message());
        return nullptr;
    }
    const std::optional<TDateRange> range = rangeToExport(rangeText);
    if (!range)
        return nullptr;
    if (range->isAll())
        return all;
    return conversationOfDates(*m_session, *all, *range);
}

// For each chat in the three tabs, the first of display name, nickname, remark, alias and user
// name that the matcher accepts makes one hit; messageId -1 marks a name hit.
std::vector<TSearchHit> TFormChat::namesMatching(const TSearchMatcher& matcher) const
{
    std::vector<TSearchHit> hits;
    for (const auto& list : {m_session->listed(TFriendClass::fcFriends),
                             m_session->listed(TFriendClass::fcGroups),
                             m_session->listed(TFriendClass::fcOthers)})
        for (const TFriendInfo* f : list)
            for (const QString& name : {f->DisplayName, f->NickName, f->RemarkName, f->Alias, f->UsrName}) {
                TSearchHit hit;
                if (!matcher.describe(name, &hit))
                    continue;
                hit.conversation = f->UsrName;
                hit.messageId = -1;
                hits.push_back(std::move(hit));
                break;
            }
    return hits;
}

void TFormChat::openHit(const TSearchHit& hit)
{
    const TFriendInfo* f = m_session->friendInfo(hit.conversation);
    if (!f || m_busy)
        return;
    if (hit.messageId < 0) {
        openContact(f);
        return;
    }
    if (m_shown == f && m_conversation) {
        // Only the page moves.
        for (int i = 0; i < m_conversation->count(); ++i)
            if (m_conversation->row(i).localId == hit.messageId &&
                m_conversation->row(i).createTime * 1000 == hit.dateMs) {
                // Scrolls the loaded page to the message, centred and highlighted, without
                // reopening it.
                goToIndex(i, QStringLiteral("center"), true);
                return;
            }
    }
    // Not shown yet, or not found in the shown rows: the chat is opened at the message by id and
    // time.
    openContact(f, std::make_pair(hit.messageId, hit.dateMs));
}

int TFormChat::pagedCount() const
{
    return m_entries ? m_entries->count() : 0;
}

qint64 TFormChat::pagedDateMs(int index) const
{
    // createTime is in seconds; multiplying by 1000 gives the ms the paged view works in.
    return m_conversation->row(index).createTime * 1000;
}

QString TFormChat::pagedKey() const
{
    return m_shown && m_entries ? m_shown->UsrName : QString();
}

bool TFormChat::navigationAllowed(const QUrl& url, bool isMainFrame) const
{
    if (!isMainFrame)
        return false;
    // The blank page is allowed only while prepareView waits.
    if (m_blankPending && url == emptyPageUrl())
        return true;
    // The fragment is removed first, so jumps within the page stay allowed; an empty m_pageUrl
    // refuses everything.
    return !m_pageUrl.isEmpty() && url.adjusted(QUrl::RemoveFragment) == m_pageUrl;
}

void TFormChat::openLink(const QUrl& url)
{
    if (!isWebAddress(url))
        return;
    // Only a link the page shows: script on the page cannot send what it read to a server.
    if (!m_conversation)
        return;
    // Both sides go through comparableAddress before comparing.
    const QUrl wanted = comparableAddress(url);
    const QStringList& links = m_conversation->links();
    if (std::none_of(links.begin(), links.end(),
                     [&](const QString& a) { return comparableAddress(QUrl(a)) == wanted; }))
        return;
    openExternally(url);
}

void TFormChat::setStoredCopyReader(std::function<QString(const QString& stored)> reader)
{
    // The three setters forward to the session; ShowChatForm's prepare callback runs them before
    // InitFriends.
    m_session->setStoredCopyReader(std::move(reader));
}

void TFormChat::setDatabaseReader(std::function<QString(const QString& stored)> reader)
{
    m_session->setDatabaseReader(std::move(reader));
}

void TFormChat::setGroupFiles(const QHash<QString, QString>* groupFiles)
{
    m_session->setGroupFiles(groupFiles);
}

void TFormChat::prepareView()
{
    QEventLoop loop;
    connect(webHistory, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
    // Gives up after 10 s if loadFinished never arrives.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    m_blankPending = true;
    // serve answers this URL without any conversation open.
    webHistory->load(emptyPageUrl());
    // Not a second press of the main window's buttons while waiting.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_blankPending = false;
}

// Every DisableGUI must be paired with one EnableGUI, since each pushes or pops one override
// cursor and sets or clears m_busy.
void TFormChat::DisableGUI()
{
    m_busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tbcFriend->setEnabled(false);
    tlbMain->setEnabled(false);
    FProgress->setProgress(0);
    FProgress->show();
}

void TFormChat::EnableGUI()
{
    FProgress->hide();
    QApplication::restoreOverrideCursor();
    tbcFriend->setEnabled(true);
    tlbMain->setEnabled(true);
    m_busy = false;
}

void TFormChat::reject()
{
    // Escape during a build would leave the build running in a closed window.
    if (!m_busy)
        QDialog::reject();
}

void TFormChat::closeEvent(QCloseEvent* event)
{
    // Same rule as reject, for the window's close button.
    if (m_busy)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TFormChat::showFailure(const QString& text)
{
    // Both the title and the text go through translateMessage.
    QMessageBox::warning(this, translateMessage(QCoreApplication::applicationName()),
                         translateMessage(text));
}

void ShowChatForm(const QString& db, const QHash<QString, QString>& FRecordDict,
                  const QString& backupPath, const QString& root, QWidget* parent,
                  const std::function<void(TFormChat&)>& prepare)
{
    TFormChat form(db, FRecordDict, backupPath, root, parent);
    // prepare runs before InitFriends, so the readers and group files set on the form are in place
    // when the chats are read.
    if (prepare)
        prepare(form);
    form.InitFriends();
    // The blank page is loaded before the window is first shown.
    form.prepareView();
    form.setWindowState(form.windowState() | Qt::WindowMaximized);
    // Modal; the form, its work folder and its session are destroyed when this returns.
    form.exec();
}
