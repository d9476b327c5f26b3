#pragma once

#include "chat/ConversationSource.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

// The HTML of a conversation of any source, in the Messages page's look: one entry per message
// or notice, so the paged view can show any range and an export all of them. Every text from
// the source is escaped; only http and https addresses become links (and the map link of a
// shared location).
class TConversationRenderer final
{
public:
    struct Links
    {
        // Whether the backup holds medium a of entry e (else: "not in this backup").
        std::function<bool(int e, int a)> available;
        // The picture shown in the bubble for medium a of entry e (a thumbnail address).
        std::function<QString(int e, int a)> picture;
        // Where a click on medium a of entry e goes.
        std::function<QString(int e, int a)> open;
    };

    // Borrows conversation and entries: they must outlive the renderer.
    TConversationRenderer(const TSourceConversation& conversation,
                          const std::vector<TChatEntry>& entries, Links links);

    int count() const { return int(m_entries.size()); }
    // The entry of index (0 = oldest).
    QString entry(int index) const;
    // The entries of [first, last), in order.
    QString range(int first, int last) const;

    // Whether url is a web address that a rendered entry shows as a link.
    bool showsLink(const QUrl& url) const;

private:
    QString mediaHtml(int e, int a) const;

    const TSourceConversation& m_conversation;
    const std::vector<TChatEntry>& m_entries;
    Links m_hooks;
    mutable QSet<QString> m_webLinks;
};

// The style the conversation entries add to the Messages page's.
QString conversationExtraStyle();

// The map address of a location: an https link to OpenStreetMap.
QUrl locationUrl(double latitude, double longitude);

// The text of an entry for a CSV line or a plain listing: the text, the location or the
// contact as words, media names in brackets.
QString plainEntryText(const TChatEntry& entry);
