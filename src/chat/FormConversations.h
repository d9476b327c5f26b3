#pragma once

#include "chat/ConversationExport.h"
#include "chat/ConversationSource.h"
#include "util/ExportFile.h"

#include <QDialog>
#include <QHash>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QTreeWidget;
class QToolBar;
class QToolButton;
class QWebEngineProfile;
class QWebEngineUrlRequestJob;
class QWebEngineView;
class TConversationRenderer;
class TStoredCopies;

// The conversations of one source (a messenger's database) in the Messages window's look: the
// list on the left, newest first; the chosen one on the right as a paged chat page that shows
// the newest entries at once and asks for older ones as the user scrolls up. Media open in the
// image and playback windows; documents are saved.
class TFormConversations final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFormConversations)

public:
    struct Sources
    {
        std::shared_ptr<const TConversationSource> source;
        TMediaAccess media;
        // A readable file of Key's content. Throws Error.
        std::function<QString(const QString& key)> readable;
    };

    explicit TFormConversations(Sources sources, QWidget* parent = nullptr);
    ~TFormConversations() override;

    // Reads the conversation list; a failure is shown and the window still opens.
    void loadConversations();
    // Reads conversation row of the list on a thread of its own, then shows its page.
    void openConversation(int row);
    // Loads a blank page and waits for it; call before the window is first shown.
    void prepareView();

    // Opens a clicked picture, or plays a clicked video or voice message; the window waits.
    std::function<void(const TExportFile&)> openImage;
    std::function<void(const TExportFile&)> openVideo;
    // Asks where to save a file (the suggested name given); empty: not saved.
    std::function<QString(const QString& name)> askSavePath;
    // Asks for the folder an export goes into; empty: no export.
    std::function<QString()> askExportFolder;

    const std::vector<TSourceConversation>& conversations() const { return m_conversations; }
    const std::vector<TChatEntry>& entries() const { return m_entries; }
    QString shownConversation() const { return m_shown.id; }

    void btnExportClick();
    void btnSaveCsvClick();

    QToolBar* tlbMain = nullptr;
    QToolButton* btnClose = nullptr;
    QToolButton* btnExport = nullptr;
    QToolButton* btnSaveCsv = nullptr;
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

private:
    struct Read;
    void showRead(std::shared_ptr<Read> read);
    const TEntryMedia* mediumOf(int e, int a) const;
    bool mediumAvailable(int e, int a);
    void openMedium(int e, int a);
    void servePicture(QWebEngineUrlRequestJob* job, int e, int a);
    void showFailure(const QString& text);
    QString urlOf(const QString& what) const;
    QStringList partsOf(const QUrl& url) const;

    Sources m_sources;
    std::vector<TSourceConversation> m_conversations;
    std::vector<TChatEntry> m_entries;
    TSourceConversation m_shown;
    std::unique_ptr<TConversationRenderer> m_renderer;
    QHash<quint64, bool> m_available; // medium (e, a) -> readable, asked once
    QString m_nonce;
    int m_serial = 0; // of the conversation requested last; the page's URLs carry it
    int m_shownSerial = -1;
    std::vector<std::thread> m_readers;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    QWebEngineProfile* m_profile = nullptr;
    bool m_blankPending = false;
};

// The private scheme of the conversation page; registered with the chat schemes at start-up.
inline constexpr const char* kConversationScheme = "ferrowick-conversation";

// Opens the WhatsApp window on the backup's ChatStorage.sqlite (Key dbKey) with names from the
// address book (contactsKey, may be empty), modally; keyOfPath finds a file of the account's
// container by its relative path (empty when the catalog has none).
void ShowWhatsAppForm(TStoredCopies& copies,
                      const std::function<QString(const QString& path)>& keyOfPath,
                      const QString& dbKey, const QString& contactsKey, QWidget* parent,
                      const std::function<void(TFormConversations&)>& prepare = {});
