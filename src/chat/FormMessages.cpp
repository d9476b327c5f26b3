/*
 * Backs the Messages window with an sms.db. It reads the conversation list into rows for
 * TConversationWindow, and reads the chosen conversation's messages inside a reader that returns
 * an adopter, which the window runs on the GUI thread. The window's per-entry queries are then
 * answered from m_messages and from a TMessagesRenderer built for the shown conversation. Contact
 * names from the address book, when it opens, feed titles, search senders and exports.
 * ShowMessagesForm builds the Sources from stored copies and runs the window modally, in a fixed
 * order: loadConversations, the caller's prepare hook, prepareView, then exec.
 */
#include "chat/FormMessages.h"

#include "backup/StoredCopies.h"
#include "chat/MessagesPage.h"
#include "chat/MessagesSource.h"
#include "util/Error.h"

#include <algorithm>

namespace {

// Copies only the availability and content-writer callables into the window's media access; the
// keyOf lookup stays in m_sources.attachments for mediumOf and the export.
TMediaAccess mediaOf(const TAttachmentSource& attachments)
{
    TMediaAccess media;
    media.available = attachments.available;
    media.writeContent = attachments.writeContent;
    return media;
}

} // namespace

// The base takes its media and readable callables from sources before m_sources takes them by
// move; this works because base classes are always initialized before members.
TFormMessages::TFormMessages(Sources sources, QWidget* parent)
    : TConversationWindow(kMessagesScheme, tr("Messages"), mediaOf(sources.attachments),
                          sources.readable, parent),
      m_sources(std::move(sources))
{
    // Gives this window's own name to the base's page view; both point at the same view.
    webMessages = webConversation;
}

TFormMessages::~TFormMessages() = default;

std::vector<TConversationWindow::ListRow> TFormMessages::readConversations()
{
    m_conversations.clear();
    // Names are reloaded only when an address book path is given. A failed read leaves an empty
    // TContactNames, so titles fall back to identifiers.
    if (!m_sources.addressBookDb.isEmpty()) {
        // Names are a comfort: without them the numbers show.
        try {
            m_names = TContactNames(m_sources.addressBookDb);
        } catch (const Error&) {
            m_names = TContactNames();
        }
    }
    const TMessagesStore store(m_sources.smsDb);
    m_conversations = store.conversations();
    std::vector<ListRow> rows;
    rows.reserve(m_conversations.size());
    for (const TConversation& c : m_conversations) {
        ListRow row;
        // The key is the conversation id in decimal, which readerOf parses back with toLongLong.
        // The names hold the title, the identifier and the members, so the list filter can find a
        // conversation by any of them.
        row.key = QString::number(c.id);
        row.title = conversationTitle(c, m_names);
        row.tip = row.title;
        row.names = QStringList{row.title, c.identifier} + c.members;
        row.lastDateMs = c.lastDateMs;
        row.count = c.messageCount;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::function<TConversationWindow::Adopt()> TFormMessages::readerOf(const QString& key)
{
    // The id and the database path are captured by value, so the reader does not touch m_sources.
    // The messages go into a shared_ptr so that the adopter, a copyable std::function, can move
    // them out.
    return [this, id = key.toLongLong(), db = m_sources.smsDb]() -> Adopt {
        const TMessagesStore store(db);
        auto messages = std::make_shared<std::vector<TMessage>>(store.messages(id));
        // Run on the GUI thread, by the window, while it lives.
        return [this, id, messages] {
            const auto it = std::find_if(m_conversations.begin(), m_conversations.end(),
                                         [id](const TConversation& c) { return c.id == id; });
            // An id not in m_conversations shows an empty conversation, but m_shownId still takes
            // the id.
            m_shown = it == m_conversations.end() ? TConversation{} : *it;
            m_shownId = id;
            m_messages = std::move(*messages);
            // The renderer is built from m_shown and m_messages, so it is rebuilt only after both
            // have been replaced.
            m_renderer = std::make_unique<TMessagesRenderer>(
                m_shown, m_messages, m_names, pageLinks<TMessagesRenderer::Links>());
        };
    };
}

int TFormMessages::entryCount() const
{
    return int(m_messages.size());
}

qint64 TFormMessages::entryId(int index) const
{
    // No bounds check: index must be in [0, entryCount()).
    return m_messages[size_t(index)].rowId;
}

qint64 TFormMessages::entryDateMs(int index) const
{
    return m_messages[size_t(index)].dateMs;
}

QString TFormMessages::entriesHtml(int first, int last) const
{
    // Until a conversation is adopted there is no renderer, and the page gets empty HTML.
    return m_renderer ? m_renderer->range(first, last) : QString();
}

bool TFormMessages::showsLink(const QUrl& url) const
{
    return m_renderer && m_renderer->showsLink(url);
}

QString TFormMessages::pageTitle() const
{
    return conversationTitle(m_shown, m_names);
}

std::optional<TEntryMedia> TFormMessages::mediumOf(int m, int a) const
{
    // m indexes m_messages and a indexes that message's attachments; either one out of range gives
    // no medium.
    if (m < 0 || m >= int(m_messages.size()))
        return std::nullopt;
    const auto& attachments = m_messages[size_t(m)].attachments;
    if (a < 0 || a >= int(attachments.size()))
        return std::nullopt;
    const TMessageAttachment& att = attachments[size_t(a)];
    // Without a keyOf lookup the attachment is described with an empty Key.
    return attachmentMedium(att, m_sources.attachments.keyOf ? m_sources.attachments.keyOf(att)
                                                             : QString());
}

TEntriesExport TFormMessages::exportShown(const QString& parent, const TDateRange& range,
                                          const QString& rangeText)
{
    const TConversationExport done =
        exportConversation(parent, pageTitle(), m_shown, entriesOfDates(m_messages, range),
                           m_names, m_sources.attachments, rangeText);
    return TEntriesExport{done.folder, done.written, done.missing};
}

void TFormMessages::saveShownCsv(const QString& path, const TDateRange& range)
{
    saveConversationCsv(path, m_shown, entriesOfDates(m_messages, range), m_names);
}

TSearchRunner::Scan TFormMessages::scanFor(const QString& text) const
{
    // The scan copies the path and the text, so it depends on no member of the window; its hits
    // carry raw sender ids, which senderOf turns into names.
    return [db = m_sources.smsDb, text](const TSearchSink& sink) {
        searchMessagesDatabase(db, text, sink);
    };
}

QString TFormMessages::senderOf(const TSearchHit& hit) const
{
    if (hit.fromMe)
        return tr("Me");
    // When the lookup finds no name, the raw id is shown, for example a phone number.
    const QString name = m_names.nameOf(hit.sender);
    return name.isEmpty() ? hit.sender : name;
}

void ShowMessagesForm(TStoredCopies& copies,
                      const std::function<QString(const QString& treePath)>& keyOfTreePath,
                      const QString& smsKey, const QString& contactsKey, QWidget* parent,
                      const std::function<void(TFormMessages&)>& prepare)
{
    TFormMessages::Sources sources;
    // A failure to make the sms.db readable propagates out of ShowMessagesForm, while a failure on
    // the address book is swallowed below.
    sources.smsDb = copies.readableDatabase(smsKey);
    if (!contactsKey.isEmpty()) {
        try {
            sources.addressBookDb = copies.readableDatabase(contactsKey);
        } catch (const Error&) {
            // Without the address book the conversations show numbers and addresses.
        }
    }
    sources.attachments = backupAttachmentSource(copies, keyOfTreePath);
    // Captures copies by reference; exec blocks, and the form is destroyed before this function
    // returns.
    sources.readable = [&copies](const QString& key) { return copies.readable(key); };

    TFormMessages form(std::move(sources), parent);
    // prepare runs after loading, so it sees the conversation list, and before prepareView and
    // exec.
    form.loadConversations();
    if (prepare)
        prepare(form);
    form.prepareView();
    form.setWindowState(form.windowState() | Qt::WindowMaximized);
    form.exec();
}
