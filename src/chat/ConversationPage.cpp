/*
 * Turns a source's conversation entries into HTML fragments for the paged page, and into plain
 * text for listings. The renderer borrows the conversation and entries and builds one entry's div
 * on demand, with an id carrying its index. It escapes every source text and asks the Links hooks
 * for media addresses. As locations and linked text are rendered, web addresses are recorded in
 * m_webLinks, which showsLink checks, so an address is recognised only once the entry holding it
 * has been rendered.
 */
#include "chat/ConversationPage.h"

#include "chat/ChatPage.h"
#include "chat/MessagesPage.h"
#include "chat/WebViewPolicy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

namespace {

// Uses the fixed "Conversation" context, since these free functions have no QObject to call tr on.
QString tr(const char* text)
{
    return QCoreApplication::translate("Conversation", text);
}

// Rounds to the nearest second, then writes m:ss: 125.6 becomes 126 and "2:06". Minutes are not
// capped, so 3725 s reads "62:05".
QString durationText(double seconds)
{
    const int s = int(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString coordinates(double latitude, double longitude)
{
    return QStringLiteral("%1, %2").arg(latitude, 0, 'f', 6).arg(longitude, 0, 'f', 6);
}

// mkFile and any value not listed fall through to "Document". Pictures marked sticker are named
// Sticker.
QString mediaWord(const TEntryMedia& m)
{
    switch (m.kind) {
    case TMediaKind::mkPicture:
        return m.sticker ? tr("Sticker") : tr("Photo");
    case TMediaKind::mkVideo:
        return tr("Video");
    case TMediaKind::mkAudio:
        return tr("Voice message");
    case TMediaKind::mkFile:
        break;
    }
    return tr("Document");
}

// Styles the classes entry() emits: quotes (q, qs), locations (loc), contact cards (card, num),
// the star, sticker pictures and deleted messages (del).
const char* const kExtraStyle = R"(
.q{border-left:3px solid #8a8a8e;padding:2px 8px;margin:2px 0 6px;font-size:12px;opacity:.85;white-space:pre-wrap;overflow-wrap:anywhere}
.q .qs{font-weight:bold;display:block}
.loc,.card{display:block}
.card .num{display:block;font-size:12px}
.star{color:#f5b400}
img.sticker{height:120px;max-width:160px;border-radius:0}
.del{font-style:italic;opacity:.8}
)";

} // namespace

QString conversationExtraStyle()
{
    return QLatin1String(kExtraStyle);
}

QUrl locationUrl(double latitude, double longitude)
{
    // Six decimals, the same as the link text, with the coordinates used both for the marker and
    // for the map's centre at zoom 16.
    return QUrl(QStringLiteral("https://www.openstreetmap.org/?mlat=%1&mlon=%2#map=16/%1/%2")
                    .arg(latitude, 0, 'f', 6)
                    .arg(longitude, 0, 'f', 6));
}

// Parts are joined by spaces. For example, text "hi" with a photo named a.jpg gives "hi [Photo:
// a.jpg]"; a location with a label reads "Location: label (lat, lon)".
QString plainEntryText(const TChatEntry& entry)
{
    QStringList parts;
    if (!entry.text.isEmpty())
        parts << entry.text;
    if (entry.hasLocation) {
        QString where = coordinates(entry.latitude, entry.longitude);
        if (!entry.locationLabel.isEmpty())
            where = entry.locationLabel + QStringLiteral(" (") + where + u')';
        parts << tr("Location: %1").arg(where);
    }
    if (entry.hasContact)
        parts << tr("Contact: %1").arg(
            (QStringList{entry.contactName} + entry.contactNumbers).join(QStringLiteral(", ")));
    for (const TEntryMedia& m : entry.media)
        parts << QStringLiteral("[%1: %2]").arg(mediaWord(m), m.name);
    return parts.join(u' ');
}

TConversationRenderer::TConversationRenderer(const TSourceConversation& conversation,
                                             const std::vector<TChatEntry>& entries, Links links)
    : m_conversation(conversation), m_entries(entries), m_hooks(std::move(links))
{
}

bool TConversationRenderer::showsLink(const QUrl& url) const
{
    // Compares the comparable form, so different spellings of one address match what entry()
    // recorded.
    return isWebAddress(url) && m_webLinks.contains(comparableAddress(url).toString());
}

QString TConversationRenderer::mediaHtml(int e, int a) const
{
    const TEntryMedia& m = m_entries[size_t(e)].media[size_t(a)];
    const QString name = htmlEscape(m.name.isEmpty() ? mediaWord(m) : m.name);
    // Without an available hook, or when it says no, the medium is shown as missing text with no
    // link.
    if (!m_hooks.available || !m_hooks.available(e, a))
        return QStringLiteral("<span class=\"att missing\">%1 \u2014 %2</span>")
            .arg(htmlEscape(mediaWord(m)) + QStringLiteral(": ") + name,
                 htmlEscape(tr("not in this backup")));
    const QString open = htmlEscape(m_hooks.open(e, a));
    switch (m.kind) {
    case TMediaKind::mkPicture:
        // The fourth argument adds the sticker class, which the extra style sizes small.
        return QStringLiteral("<a class=\"att\" href=\"%1\" title=\"%2\"><img class=\"pic%4\" "
                              "src=\"%3\" alt=\"%2\"></a>")
            .arg(open, name, htmlEscape(m_hooks.picture(e, a)),
                 m.sticker ? QStringLiteral(" sticker") : QString());
    case TMediaKind::mkVideo:
    case TMediaKind::mkAudio: {
        const QString length = m.seconds > 0 ? QStringLiteral(" (%1)").arg(durationText(m.seconds))
                                             : QString();
        // Voice messages are labelled with the generic word, while videos show their name; a
        // length is added only when known.
        const QString label = m.kind == TMediaKind::mkAudio ? htmlEscape(mediaWord(m)) : name;
        return QStringLiteral("<a class=\"att file play\" href=\"%1\">\u25B6 %2%3</a>")
            .arg(open, label, length);
    }
    case TMediaKind::mkFile:
        break;
    }
    // The size is shown in the locale's units only when bytes is positive.
    const QString size = m.bytes > 0 ? QLocale().formattedDataSize(m.bytes) : QString();
    return QStringLiteral("<a class=\"att file\" href=\"%1\">\U0001F4C4 %2%3</a>")
        .arg(open, name, size.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(htmlEscape(size)));
}

QString TConversationRenderer::entry(int index) const
{
    // An index out of range gives an empty string.
    if (index < 0 || index >= count())
        return QString();
    const TChatEntry& msg = m_entries[size_t(index)];
    // A notice that is not deleted renders as a one-line event with its time; a deleted notice
    // takes the ordinary path and shows the deleted placeholder.
    if (msg.notice && !msg.deleted) {
        const QString when = pageTime(msg.dateMs);
        return QStringLiteral("<div class=\"ev\" id=\"m%1\">%2%3</div>\n")
            .arg(index)
            .arg(htmlEscape(msg.text),
                 when.isEmpty() ? QString() : QStringLiteral(" \u00B7 ") + htmlEscape(when));
    }
    QString html = QStringLiteral("<div class=\"m %1\" id=\"m%2\">")
                       .arg(msg.fromMe ? QLatin1String("out") : QLatin1String("in"))
                       .arg(index);
    // The sender is named only on others' messages in group conversations.
    if (!msg.fromMe && m_conversation.isGroup)
        html += QStringLiteral("<div class=\"who\">%1</div>")
                    .arg(htmlEscape(msg.sender.isEmpty() ? tr("Unknown") : msg.sender));

    QString body;
    // A deleted message shows only the placeholder; its quote, media, location, contact and text
    // are not rendered.
    if (msg.deleted) {
        body = QStringLiteral("<span class=\"del\">%1</span>")
                   .arg(htmlEscape(tr("This message was deleted")));
    } else {
        if (msg.quotes)
            body += QStringLiteral("<div class=\"q\"><span class=\"qs\">%1</span>%2</div>")
                        .arg(htmlEscape(msg.quoteSender), htmlEscape(msg.quoteText));
        for (int a = 0; a < int(msg.media.size()); ++a)
            body += mediaHtml(index, a);
        if (msg.hasLocation) {
            const QUrl map = locationUrl(msg.latitude, msg.longitude);
            // The map address is recorded so showsLink accepts clicks on it; m_webLinks is mutable
            // because entry() is const.
            m_webLinks.insert(comparableAddress(map).toString());
            const QString label = msg.locationLabel.isEmpty()
                                      ? QString()
                                      : htmlEscape(msg.locationLabel) + QStringLiteral("<br>");
            body += QStringLiteral("<span class=\"loc\">\U0001F4CD %1<a class=\"web\" "
                                   "href=\"%2\">%3</a></span>")
                        .arg(label, htmlEscape(map.toString(QUrl::FullyEncoded)),
                             htmlEscape(coordinates(msg.latitude, msg.longitude)));
        }
        if (msg.hasContact) {
            QString numbers;
            for (const QString& n : msg.contactNumbers)
                numbers += QStringLiteral("<span class=\"num\">%1</span>").arg(htmlEscape(n));
            body += QStringLiteral("<span class=\"card\">\U0001F464 %1%2</span>")
                        .arg(htmlEscape(msg.contactName.isEmpty() ? tr("Contact")
                                                                  : msg.contactName),
                             numbers);
        }
        body += linkedTextHtml(msg.text, m_webLinks);
    }
    // The bubble body is omitted when nothing was rendered, for example for an entry with only
    // reactions.
    if (!body.trimmed().isEmpty())
        html += QStringLiteral("<div class=\"b\">%1</div>").arg(body);

    QStringList meta;
    const QString when = pageTime(msg.dateMs);
    if (!when.isEmpty())
        meta << htmlEscape(when);
    // Edited and starred marks are not shown on deleted messages.
    if (msg.edited && !msg.deleted)
        meta << htmlEscape(QCoreApplication::translate("Messages", "Edited"));
    if (msg.starred && !msg.deleted)
        meta << QStringLiteral("<span class=\"star\" title=\"%1\">\u2605</span>")
                    .arg(htmlEscape(tr("Starred")));
    if (!meta.isEmpty())
        html += QStringLiteral("<div class=\"meta\">%1</div>")
                    .arg(meta.join(QStringLiteral(" \u00B7 ")));
    if (!msg.reactions.empty()) {
        html += QStringLiteral("<div class=\"rx\">");
        for (const TEntryReaction& r : msg.reactions)
            html += QStringLiteral("<span title=\"%1\">%2</span>")
                        .arg(htmlEscape(r.who), htmlEscape(r.glyph));
        html += QStringLiteral("</div>");
    }
    html += QStringLiteral("</div>\n");
    return html;
}

QString TConversationRenderer::range(int first, int last) const
{
    // Rendering each index through entry() keeps web addresses recorded for showsLink.
    return joinEntries(first, last, count(), [this](int i) { return entry(i); });
}
