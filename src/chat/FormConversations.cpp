/*
 * A conversation window over one message source, here a WhatsApp store. The base window asks
 * readConversations for the list rows and readerOf for a loader of one conversation. The loader's
 * adopt step then sets the conversation shown, its entries and a renderer, which the entry
 * accessors, entriesHtml, showsLink, mediumOf and the exports all read. ShowWhatsAppForm builds
 * the sources from stored copies and runs the window modally.
 */
#include "chat/FormConversations.h"

#include "backup/StoredCopies.h"
#include "chat/ConversationPage.h"
#include "chat/MessagesStore.h"
#include "chat/WhatsAppStore.h"
#include "util/Error.h"

#include <algorithm>

// The base is built first and reads sources.media and sources.readable before m_sources takes the
// moved sources. Without a source the title is tr("Conversations").
TFormConversations::TFormConversations(Sources sources, QWidget* parent)
    : TConversationWindow(kConversationScheme,
                          sources.source ? sources.source->appName() : tr("Conversations"),
                          sources.media, sources.readable, parent),
      m_sources(std::move(sources))
{
}

TFormConversations::~TFormConversations() = default;

std::vector<TConversationWindow::ListRow> TFormConversations::readConversations()
{
    // Cleared first, so a missing source leaves an empty list and no stale one.
    m_conversations.clear();
    if (m_sources.source)
        m_conversations = m_sources.source->conversations();
    std::vector<ListRow> rows;
    rows.reserve(m_conversations.size());
    for (const TSourceConversation& c : m_conversations) {
        ListRow row;
        row.key = c.id;
        row.title = c.title;
        // A group's tip joins its members, so members A and B give "A, B". Any other conversation
        // repeats its title.
        row.tip = c.isGroup ? c.members.join(QStringLiteral(", ")) : c.title;
        row.names = QStringList{c.title} + c.members;
        row.lastDateMs = c.lastDateMs;
        row.count = c.count;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::function<TConversationWindow::Adopt()> TFormConversations::readerOf(const QString& key)
{
    // The read needs only the captured source and key. The entries sit behind a shared_ptr, so
    // copies of the adopt function share one vector instead of copying it.
    return [this, key, source = m_sources.source]() -> Adopt {
        // With no source, an empty Adopt is returned.
        if (!source)
            return {};
        auto entries = std::make_shared<std::vector<TChatEntry>>(source->entries(key));
        // Run on the GUI thread, by the window, while it lives.
        return [this, key, entries] {
            const auto it = std::find_if(m_conversations.begin(), m_conversations.end(),
                                         [&](const TSourceConversation& c) { return c.id == key; });
            // An unknown key shows a default conversation with the entries read.
            m_shown = it == m_conversations.end() ? TSourceConversation{} : *it;
            // Moving out of the shared vector means a second adopt of the same result would find
            // it empty.
            m_entries = std::move(*entries);
            m_renderer = std::make_unique<TConversationRenderer>(
                m_shown, m_entries, pageLinks<TConversationRenderer::Links>());
        };
    };
}

int TFormConversations::entryCount() const
{
    return int(m_entries.size());
}

qint64 TFormConversations::entryId(int index) const
{
    // Not bounds-checked: index must lie in [0, entryCount()).
    return m_entries[size_t(index)].id;
}

qint64 TFormConversations::entryDateMs(int index) const
{
    return m_entries[size_t(index)].dateMs;
}

QString TFormConversations::entriesHtml(int first, int last) const
{
    // Empty until a conversation has been adopted.
    return m_renderer ? m_renderer->range(first, last) : QString();
}

bool TFormConversations::showsLink(const QUrl& url) const
{
    return m_renderer && m_renderer->showsLink(url);
}

QString TFormConversations::pageStyle() const
{
    return conversationExtraStyle();
}

std::optional<TEntryMedia> TFormConversations::mediumOf(int e, int a) const
{
    // Unlike entryId, out-of-range entry or attachment indices give nullopt.
    if (e < 0 || e >= int(m_entries.size()))
        return std::nullopt;
    const auto& media = m_entries[size_t(e)].media;
    if (a < 0 || a >= int(media.size()))
        return std::nullopt;
    return media[size_t(a)];
}

TEntriesExport TFormConversations::exportShown(const QString& parent, const TDateRange& range,
                                               const QString& rangeText)
{
    return exportEntries(parent, m_shown, entriesOfDates(m_entries, range), m_sources.media,
                         rangeText);
}

void TFormConversations::saveShownCsv(const QString& path, const TDateRange& range)
{
    saveEntriesCsv(path, entriesOfDates(m_entries, range));
}

TSearchRunner::Scan TFormConversations::scanFor(const QString& text) const
{
    // The scan captures the source and text by value and never touches the window.
    return [source = m_sources.source, text](const TSearchSink& sink) {
        if (source)
            source->search(text, sink);
    };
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
    // These lambdas hold copies by reference. That is sound here because exec below blocks until
    // the window closes.
    sources.media.available = [&copies](const QString& key) { return copies.hasReadableCopy(key); };
    sources.media.writeContent = [&copies](const QString& key, QIODevice& out) {
        copies.writeContent(copies.storedPath(key), out);
    };
    sources.readable = [&copies](const QString& key) { return copies.readable(key); };

    TFormConversations form(std::move(sources), parent);
    // Order matters: fill the lists, let the caller adjust, then prepareView before the window is
    // first shown.
    form.loadConversations();
    if (prepare)
        prepare(form);
    form.prepareView();
    form.setWindowState(form.windowState() | Qt::WindowMaximized);
    form.exec();
}
