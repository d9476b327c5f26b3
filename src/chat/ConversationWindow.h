#pragma once

#include "chat/ConversationExport.h"
#include "chat/ConversationFind.h"
#include "chat/MessageSearch.h"
#include "chat/PagedView.h"
#include "chat/SearchRunner.h"
#include "util/ExportFile.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QTreeWidget;
class QToolBar;
class QToolButton;
class QWebEngineProfile;
class QWebEngineUrlRequestJob;
class QWebEngineView;

// A chat window in the Messages look: the conversations on the left, newest first, with the
// search field above them; the chosen one on the right as a paged page that shows the newest
// entries (or a search hit, or a day) at once and fetches others as the user scrolls. Media
// open in the image and playback windows; documents are saved. A messenger's window says what
// its conversations are and how its page and its export are made; the rest lives here.
class TConversationWindow : public QDialog, public TPagedFind
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TConversationWindow)

public:
    ~TConversationWindow() override;

    // Reads the conversation list; a failure is shown and the window still opens.
    void loadConversations();
    // Reads conversation row of the list on a thread of its own, then shows its page: at its
    // newest entry, or at the entry of id target (highlighted as a search hit).
    void openConversation(int row, qint64 target = -1);
    // Loads a blank page and waits for it; call before the window is first shown (see
    // TFormChat::prepareView).
    void prepareView();

    // Opens a clicked picture, or plays a clicked video or voice message; the window waits.
    std::function<void(const TExportFile&)> openImage;
    std::function<void(const TExportFile&)> openVideo;
    // Asks where to save a file (the suggested name given); empty: not saved. Replaceable by tests.
    std::function<QString(const QString& name)> askSavePath;
    // Asks for the folder an export goes into; empty: no export.
    std::function<QString()> askExportFolder;

    void btnExportClick();
    void btnSaveCsvClick();

    // A hit opens its conversation at the message (see TPagedFind for the other moves).
    void openHit(const TSearchHit& hit);

    QToolBar* tlbMain = nullptr;
    QToolButton* btnClose = nullptr;
    QToolButton* btnExport = nullptr;
    QToolButton* btnSaveCsv = nullptr;
    QToolButton* btnGoToDate = nullptr;
    QTreeWidget* lvConversations = nullptr;
    QWebEngineView* webConversation = nullptr;

    // The engine's calls, routed here by the window's page and scheme handler.
    bool acceptNavigation(const QUrl& url, bool linkClicked, bool isMainFrame);
    void serve(QWebEngineUrlRequestJob* job);

signals:
    // The first page of a conversation finished loading (ok: without error).
    void conversationShown(bool ok);
    // The view refused to load url.
    void requestBlocked(const QUrl& url);

protected:
    // scheme: the window's private scheme (registered at start-up); media: how the media's
    // stored copies are read; readable: a readable file of a Key's content (throws Error).
    TConversationWindow(const char* scheme, const QString& title, TMediaAccess media,
                        std::function<QString(const QString& key)> readable, QWidget* parent);

    // One conversation of the list.
    struct ListRow
    {
        QString key; // what searches and hits name it by
        QString title;
        QString tip;
        QStringList names; // what a search of names looks at
        qint64 lastDateMs = 0;
        int count = 0;
    };
    // The conversations, newest first (GUI thread). Throws Error.
    virtual std::vector<ListRow> readConversations() = 0;
    // Makes the conversation just read the one shown; runs on the GUI thread.
    using Adopt = std::function<void()>;
    // Reads conversation key: called on the GUI thread, the reader it returns runs on a thread
    // of its own (so it must not touch the window) and throws Error.
    virtual std::function<Adopt()> readerOf(const QString& key) = 0;

    // The conversation shown (called only once one is).
    virtual int entryCount() const = 0;
    virtual qint64 entryId(int index) const = 0; // what search hits name it by
    virtual qint64 entryDateMs(int index) const = 0;
    virtual QString entriesHtml(int first, int last) const = 0;
    virtual bool showsLink(const QUrl& url) const = 0; // a web address its page shows
    virtual QString pageTitle() const = 0;
    virtual QString pageStyle() const { return QString(); } // added to the page's style
    // Medium a of entry e; empty when there is none.
    virtual std::optional<TEntryMedia> mediumOf(int e, int a) const = 0;
    // Exported into a new folder below parent (rangeText: which dates, empty for all).
    virtual TEntriesExport exportShown(const QString& parent, const TDateRange& range,
                                       const QString& rangeText) = 0;
    virtual void saveShownCsv(const QString& path, const TDateRange& range) = 0;

    // Searching: the scan of every conversation (runs on the search's worker) and a hit's
    // sender as the list shows it.
    virtual TSearchRunner::Scan scanFor(const QString& text) const = 0;
    virtual QString senderOf(const TSearchHit& hit) const;

    // The links a page renderer of the shown conversation makes (picture, open, availability).
    template <class Links> Links pageLinks()
    {
        Links links;
        links.available = [this](int e, int a) { return mediumAvailable(e, a); };
        links.picture = [this](int e, int a) { return pictureUrl(e, a); };
        links.open = [this](int e, int a) { return openUrl(e, a); };
        return links;
    }
    // The key of the conversation shown; empty before the first.
    const QString& shownKey() const { return m_shownKey; }
    void showFailure(const QString& text);

    int pagedCount() const override { return m_hasShown ? entryCount() : 0; }
    qint64 pagedDateMs(int index) const override { return entryDateMs(index); }
    QString pagedKey() const override { return m_hasShown ? m_shownKey : QString(); }

private:
    struct Read;
    void showRead(std::shared_ptr<Read> read);
    bool mediumAvailable(int e, int a);
    QString pictureUrl(int e, int a) const;
    QString openUrl(int e, int a) const;
    void openMedium(int e, int a);
    void servePicture(QWebEngineUrlRequestJob* job, int e, int a);
    QString urlOf(const QString& what) const;
    // Parses a URL of the page shown: its serial must be the current one. Empty when not ours.
    QStringList partsOf(const QUrl& url) const;
    int indexOfEntry(qint64 id) const;
    std::vector<TSearchHit> namesMatching(const TSearchMatcher& matcher) const;

    const char* m_scheme;
    TMediaAccess m_media;
    std::function<QString(const QString&)> m_readable;
    std::vector<ListRow> m_rows;
    QString m_shownKey;
    bool m_hasShown = false;
    TPagedRange m_opening; // the entries the page of the conversation holds first
    int m_openTarget = -1; // and the one it shows (-1: the newest, at the bottom)
    bool m_openHighlight = false;
    QHash<quint64, bool> m_available; // medium (e, a) -> readable, asked once
    QString m_nonce;
    int m_serial = 0; // of the conversation requested last; the page's URLs carry it
    int m_shownSerial = -1;
    std::vector<std::thread> m_readers;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    QWebEngineProfile* m_profile = nullptr;
    bool m_blankPending = false;
};

// The entries of all that lie in range (each with a dateMs).
template <class Entry>
std::vector<Entry> entriesOfDates(const std::vector<Entry>& all, const TDateRange& range)
{
    if (range.isAll())
        return all;
    std::vector<Entry> chosen;
    for (const Entry& e : all)
        if (range.contains(e.dateMs))
            chosen.push_back(e);
    return chosen;
}
