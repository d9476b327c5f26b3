#pragma once

#include "chat/ConversationExport.h"
#include "chat/ConversationSource.h"
#include "chat/ConversationWindow.h"

#include <functional>
#include <memory>
#include <vector>

class TConversationRenderer;
class TStoredCopies;

// The conversations of one source (a messenger's database) in the Messages window's look, with
// its search, dates and export (see TConversationWindow).
class TFormConversations final : public TConversationWindow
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

    const std::vector<TSourceConversation>& conversations() const { return m_conversations; }
    const std::vector<TChatEntry>& entries() const { return m_entries; }
    QString shownConversation() const { return shownKey(); }

protected:
    std::vector<ListRow> readConversations() override;
    std::function<Adopt()> readerOf(const QString& key) override;
    int entryCount() const override;
    qint64 entryId(int index) const override;
    qint64 entryDateMs(int index) const override;
    QString entriesHtml(int first, int last) const override;
    bool showsLink(const QUrl& url) const override;
    QString pageTitle() const override { return m_shown.title; }
    QString pageStyle() const override;
    std::optional<TEntryMedia> mediumOf(int e, int a) const override;
    TEntriesExport exportShown(const QString& parent, const TDateRange& range,
                               const QString& rangeText) override;
    void saveShownCsv(const QString& path, const TDateRange& range) override;
    TSearchRunner::Scan scanFor(const QString& text) const override;

private:
    Sources m_sources;
    std::vector<TSourceConversation> m_conversations;
    std::vector<TChatEntry> m_entries;
    TSourceConversation m_shown;
    std::unique_ptr<TConversationRenderer> m_renderer; // of m_shown and m_entries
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
