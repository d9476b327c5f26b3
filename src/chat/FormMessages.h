#pragma once

#include "chat/ConversationWindow.h"
#include "chat/MessagesExport.h"
#include "chat/MessagesStore.h"

#include <functional>
#include <memory>
#include <vector>

class TMessagesRenderer;
class TStoredCopies;

// The Messages window: the phone's conversations on the left, newest first; the chosen one on
// the right as a chat page. The page shows the newest messages at once and asks for older ones
// as the user scrolls up, so a conversation of any length opens without delay.
class TFormMessages final : public TConversationWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFormMessages)

public:
    struct Sources
    {
        QString smsDb;         // a readable sms.db (its -wal beside it)
        QString addressBookDb; // a readable AddressBook.sqlitedb, or empty
        TAttachmentSource attachments;
        // A readable file of Key's content. Throws Error.
        std::function<QString(const QString& key)> readable;
    };

    explicit TFormMessages(Sources sources, QWidget* parent = nullptr);
    ~TFormMessages() override;

    // The conversation shown and its messages (empty before the first is read).
    const std::vector<TConversation>& conversations() const { return m_conversations; }
    const std::vector<TMessage>& messages() const { return m_messages; }
    qint64 shownConversation() const { return m_shownId; }

    QWebEngineView* webMessages = nullptr; // the page's view (webConversation)

protected:
    std::vector<ListRow> readConversations() override;
    std::function<Adopt()> readerOf(const QString& key) override;
    int entryCount() const override;
    qint64 entryId(int index) const override;
    qint64 entryDateMs(int index) const override;
    QString entriesHtml(int first, int last) const override;
    bool showsLink(const QUrl& url) const override;
    QString pageTitle() const override;
    std::optional<TEntryMedia> mediumOf(int e, int a) const override;
    TEntriesExport exportShown(const QString& parent, const TDateRange& range,
                               const QString& rangeText) override;
    void saveShownCsv(const QString& path, const TDateRange& range) override;
    TSearchRunner::Scan scanFor(const QString& text) const override;
    QString senderOf(const TSearchHit& hit) const override;

private:
    Sources m_sources;
    TContactNames m_names;
    std::vector<TConversation> m_conversations;
    std::vector<TMessage> m_messages;
    TConversation m_shown;
    qint64 m_shownId = -1;
    std::unique_ptr<TMessagesRenderer> m_renderer; // of m_shown and m_messages
};

// Opens the Messages window on the backup's sms.db (Key smsKey) with names from the address book
// (contactsKey, may be empty), modally; keyOfTreePath finds an attachment's Key by its tree path
// (empty when the catalog has none).
void ShowMessagesForm(TStoredCopies& copies,
                      const std::function<QString(const QString& treePath)>& keyOfTreePath,
                      const QString& smsKey, const QString& contactsKey, QWidget* parent,
                      const std::function<void(TFormMessages&)>& prepare = {});

// The private scheme of the Messages page; registered with the chat schemes at start-up.
inline constexpr const char* kMessagesScheme = "ferrowick-messages";
