/*
 * Reads a Messages sms.db, in either iOS 5's msg_group layout or the later message/handle/chat
 * layout, and an address book, both opened read-only, into plain conversation, message and name
 * values. The constructor reads every table's column names once. Each query then names only
 * columns that exist, through col(), which puts NULL in place of absent ones, so one SQL text
 * serves every version. conversations() and messages() dispatch to the layout's Impl method and
 * sort the result; scanTexts streams message texts to a caller's filter without building messages.
 * TContactNames matches handles to names, and conversationTitle combines the two.
 */
#include "chat/MessagesStore.h"

#include "tables/AttributedBody.h"
#include "tables/PersonalDataQueries.h"
#include "util/Error.h"
#include "util/Sqlite.h"
#include "util/SqliteStatement.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>

// sms.db, as read here (facts and probing, not a fixed schema):
//   iOS 6 to 18: message (ROWID, guid, text, attributedBody, handle_id, service, date,
//   is_from_me, item_type, group_action_type, group_title, other_handle, date_edited,
//   date_retracted, associated_message_type/_guid/_emoji), handle (ROWID, id), chat (ROWID,
//   chat_identifier, display_name, style, service_name), chat_message_join, chat_handle_join,
//   attachment, message_attachment_join. Reactions are message rows pointing at their target
//   by guid ("p:<part>/<guid>" or "bp:<guid>").
//   iOS 5: msg_group (one conversation each), group_member (address), message (group_id,
//   address, flags, text, date in Unix seconds, madrid_* for iMessage), msg_pieces (MMS parts:
//   text parts and files).
// Columns come and go between versions, so each one read is probed and read as NULL when absent.
// The handle is raw SQLite rather than QSqlDatabase: no thread affinity, and a long
// conversation reads without a QVariant per cell.

namespace {

// The Cocoa reference epoch in Unix milliseconds, added to every iOS 6+ stored date.
constexpr qint64 kCocoaEpochMs = 978307200000LL;
// Stored values beyond plus or minus 1e11 are read as nanoseconds; smaller ones are read as
// seconds.
constexpr qint64 kNanosecondThreshold = 100000000000LL; // 1e11
// associated_message_type values 2000 to 2999 add a reaction; 3000 to 3999 take back the reaction
// 1000 lower. The whole range 2000 to 3999 marks reaction rows.
constexpr int kReactionFirst = 2000;
constexpr int kRemovalFirst = 3000;
constexpr int kRemovalLast = 3999;

using DbPointer = TSqlitePointer;
using Statement = TSqliteStatement;

DbPointer openDatabase(const QString& path)
{
    return openSqliteReadOnly(path);
}

// Table name (lower case) to its column names (lower case). Throws when the file is no
// database at all.
using TableColumns = QHash<QString, QSet<QString>>;

TableColumns readSchema(sqlite3* db, const QString& path)
{
    TableColumns schema;
    QStringList tables;
    {
        Statement q(db,
                    QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table','view')"),
                    path);
        while (q.next())
            tables << q.text(0);
    }
    for (const QString& table : tables) {
        Statement info(db, QStringLiteral("SELECT name FROM pragma_table_info(?1)"), path);
        info.bind(1, table);
        QSet<QString> columns;
        while (info.next())
            columns.insert(info.text(0).toLower());
        schema.insert(table.toLower(), columns);
    }
    return schema;
}

// Strips the first matching prefix. None of the prefixes starts another, so their order does not
// matter. Example: "~/Library/SMS/Attachments/x.jpg" becomes "Library/SMS/Attachments/x.jpg" with
// stripped set to true; a path with no listed prefix comes back unchanged with stripped set to
// false.
QString stripLeading(const QString& path, bool* stripped)
{
    static const QString prefixes[] = {QStringLiteral("~/"), QStringLiteral("/var/mobile/"),
                                       QStringLiteral("/private/var/mobile/")};
    for (const QString& prefix : prefixes)
        if (path.startsWith(prefix)) {
            *stripped = true;
            return path.mid(prefix.size());
        }
    *stripped = false;
    return path;
}

// A name fit to show and to save under: its last path component, without control characters.
QString safeFileName(const QString& name)
{
    // Takes the text after the last '/' and then after the last '\\', so "a/b\\c.jpg" becomes
    // "c.jpg". Returning empty for "." and ".." lets callers fall back to another name.
    QString last = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    last.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    last = last.trimmed();
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    return last;
}

// The name comes from the transfer name, else the filename's last component, else "attachment".
// Negative sizes become 0. Example: filename "/var/mobile/Library/SMS/x.heic" gives domain
// "MediaDomain" and path "Library/SMS/x.heic". A filename without a known prefix leaves both the
// domain and the path empty.
TMessageAttachment makeAttachment(const QString& filename, const QString& transferName,
                                  const QString& mimeType, const QString& uti, qint64 totalBytes)
{
    TMessageAttachment a;
    a.name = safeFileName(transferName);
    if (a.name.isEmpty())
        a.name = safeFileName(filename);
    if (a.name.isEmpty())
        a.name = QStringLiteral("attachment");
    a.mimeType = mimeType;
    a.uti = uti;
    a.totalBytes = std::max<qint64>(0, totalBytes);
    bool stripped = false;
    const QString relative = stripLeading(filename, &stripped);
    if (stripped && !relative.isEmpty()) {
        a.domain = QStringLiteral("MediaDomain");
        a.path = relative;
    }
    return a;
}

// "p:0/GUID", "bp:GUID" or a bare guid: the guid of the message reacted to.
QString reactionTarget(const QString& associated)
{
    // A "p:" form without a slash yields an empty guid. Empty guids are never put into byGuid, so
    // such a reaction matches no message.
    if (associated.startsWith(QLatin1String("p:"))) {
        const qsizetype slash = associated.indexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : associated.mid(slash + 1);
    }
    if (associated.startsWith(QLatin1String("bp:")))
        return associated.mid(3);
    return associated;
}

// The plain text column wins. Only when it is empty is the attributedBody blob decoded; a body
// that fails to decode also gives an empty text.
QString messageText(const Statement& q, int textColumn, int bodyColumn)
{
    QString text = q.text(textColumn);
    if (text.isEmpty() && !q.isNull(bodyColumn))
        text = attributedBodyText(q.blob(bodyColumn)).value_or(QString());
    return text;
}

// Ties on the date fall back to the row id, so messages with equal dates keep their stored order.
bool byDate(const TMessage& a, const TMessage& b)
{
    return a.dateMs != b.dateMs ? a.dateMs < b.dateMs : a.rowId < b.rowId;
}

} // namespace

// iOS 5 stores Unix seconds: 0 means no date, and any value whose product with 1000 would overflow
// also gives 0. From iOS 6 on, 700000000 (seconds) becomes 700000000000 plus kCocoaEpochMs, and
// 700000000000000000 (nanoseconds) divided by 1000000 gives the same 700000000000 plus the epoch.
qint64 messageDateMs(qint64 stored, TMessagesStore::Schema schema)
{
    if (schema == TMessagesStore::Schema::Ios5)
        return stored == 0 || stored > std::numeric_limits<qint64>::max() / 1000 ||
                       stored < std::numeric_limits<qint64>::min() / 1000
                   ? 0
                   : stored * 1000;
    // Since iOS 6, 0 is the first second of 2001 like any other value; only NULL is no date.
    if (stored > kNanosecondThreshold || stored < -kNanosecondThreshold)
        return stored / 1000000 + kCocoaEpochMs;
    return stored * 1000 + kCocoaEpochMs;
}

// Per-store state filled once by the constructor and only read afterwards. tables holds lower-case
// names, and chats chooses between the chat join and the per-handle grouping in every iOS 6 query.
struct TMessagesStore::Impl
{
    QString path;
    DbPointer db;
    TableColumns tables;
    TMessagesStore::Schema schema = TMessagesStore::Schema::Ios6;
    bool chats = false; // chat and chat_message_join exist: conversations are chats

    bool has(const QString& table) const { return tables.contains(table); }
    bool has(const QString& table, const QString& column) const
    {
        const auto it = tables.constFind(table);
        return it != tables.constEnd() && it->contains(column);
    }
    // alias.column when table has it, else NULL.
    QString col(const QString& table, const QString& alias, const QString& column) const
    {
        return has(table, column) ? alias + QLatin1Char('.') + column : QStringLiteral("NULL");
    }
    // Whether an index of table begins with column.
    bool hasIndexOn(const QString& table, const QString& column) const
    {
        // Looks for any index of table whose first column (seqno 0) is column, ignoring case.
        // scanTexts uses this to decide whether a per-message lookup is a seek.
        Statement q(db.get(),
                    QStringLiteral("SELECT 1 FROM pragma_index_list(?1) l, pragma_index_info(l.name) i "
                                   "WHERE i.seqno = 0 AND i.name = ?2 COLLATE NOCASE"),
                    path);
        q.bind(1, table);
        q.bind(2, column);
        return q.next();
    }
    // The SQL of a message's date in Unix milliseconds, NULL when unset (for MAX()).
    QString dateMsSql(const QString& expr) const
    {
        // As the rows are read: a real value counts as its integer part, a text as no date.
        // No abs(): it fails on the smallest integer.
        const QString d = QStringLiteral("CAST(%1 AS INTEGER)").arg(expr);
        // iOS 5 dates are seconds. NULLIF turns 0 into NULL, so MAX() skips rows without a date.
        if (schema == TMessagesStore::Schema::Ios5)
            return QStringLiteral("NULLIF(%1, 0) * 1000").arg(d);
        // Mirrors messageDateMs in SQL. typeof is tested on the raw expression, so text, blob and
        // NULL values give NULL rather than a cast number.
        return QStringLiteral("CASE WHEN typeof(%4) NOT IN ('integer', 'real') THEN NULL "
                              "WHEN %1 > %2 OR %1 < -%2 THEN %1 / 1000000 + %3 "
                              "ELSE %1 * 1000 + %3 END")
            .arg(d)
            .arg(kNanosecondThreshold)
            .arg(kCocoaEpochMs)
            .arg(expr);
    }
    // A condition true for rows that are messages or events, false for reactions.
    QString notReaction(const QString& alias) const
    {
        // Without the column no row can be a reaction, so the condition "1" keeps every row.
        if (!has(QStringLiteral("message"), QStringLiteral("associated_message_type")))
            return QStringLiteral("1");
        // coalesce keeps rows whose type is NULL, because NULL BETWEEN would make the NOT unknown
        // and drop them.
        return QStringLiteral("NOT (coalesce(%1.associated_message_type, 0) BETWEEN %2 AND %3)")
            .arg(alias)
            .arg(kReactionFirst)
            .arg(kRemovalLast);
    }

    std::vector<TConversation> conversationsIos6() const;
    std::vector<TConversation> conversationsIos5() const;
    std::vector<TMessage> messagesIos6(qint64 id) const;
    std::vector<TMessage> messagesIos5(qint64 id) const;
};

TMessagesStore::TMessagesStore(const QString& path) : d(std::make_unique<Impl>())
{
    d->path = path;
    d->db = openDatabase(path);
    try {
        // Any error while reading the schema is reported as "not a SQLite database".
        d->tables = readSchema(d->db.get(), path);
    } catch (const Error&) {
        throw Error(QStringLiteral("%1 is not a SQLite database").arg(path));
    }
    const QString message = QStringLiteral("message");
    // iOS 5 is tested first, because its files also have a message table. A file with neither
    // msg_group nor handle next to message throws.
    if (d->has(QStringLiteral("msg_group")) && d->has(message)) {
        d->schema = Schema::Ios5;
    } else if (d->has(message) && d->has(QStringLiteral("handle"))) {
        d->schema = Schema::Ios6;
        d->chats = d->has(QStringLiteral("chat")) && d->has(QStringLiteral("chat_message_join"));
    } else {
        throw Error(QStringLiteral("%1 is no Messages database").arg(path));
    }
}

TMessagesStore::~TMessagesStore() = default;

TMessagesStore::Schema TMessagesStore::schema() const
{
    return d->schema;
}

std::vector<TConversation> TMessagesStore::conversations() const
{
    std::vector<TConversation> list =
        d->schema == Schema::Ios5 ? d->conversationsIos5() : d->conversationsIos6();
    // Newest first; conversations with equal dates put the higher id first, so the order is total.
    std::sort(list.begin(), list.end(), [](const TConversation& a, const TConversation& b) {
        return a.lastDateMs != b.lastDateMs ? a.lastDateMs > b.lastDateMs : a.id > b.id;
    });
    return list;
}

std::vector<TMessage> TMessagesStore::messages(qint64 conversationId) const
{
    std::vector<TMessage> list = d->schema == Schema::Ios5 ? d->messagesIos5(conversationId)
                                                           : d->messagesIos6(conversationId);
    // byDate already breaks ties by row id; stable_sort keeps equal entries in the order the
    // layout method returned them.
    std::stable_sort(list.begin(), list.end(), byDate);
    return list;
}

// Scans every message of the database, not one conversation. wanted() filters the raw bytes before
// any costly decode, and found() receives each matching row once per chat it belongs to. The scan
// returns at once when message has no text column, or when an iOS 5 file lacks group_id. The same
// row object is reused for every hit.
void TMessagesStore::scanTexts(const TextScan& scan) const
{
    const QString m = QStringLiteral("message");
    const QString a = QStringLiteral("m");
    const bool ios5 = d->schema == Schema::Ios5;
    if (!d->has(m, QStringLiteral("text")) || (ios5 && !d->has(m, QStringLiteral("group_id"))))
        return;
    const QString body =
        d->col(m, a, ios5 ? QStringLiteral("madrid_attributedbody") : QStringLiteral("attributedbody"));
    QString sql;
    // The direction and the sender follow messagesIos5: an iMessage row uses madrid_flags bit 2
    // and madrid_handle, an SMS row uses flags bit 0 and address. The body is selected only when
    // the text is empty.
    if (ios5) {
        // Columns: ROWID, conversation, date, from me, sender, text, body.
        sql = QStringLiteral("SELECT m.ROWID, m.group_id, %1, CASE WHEN coalesce(%2, 0) <> 0 "
                             "THEN (coalesce(%3, 0) & 4) <> 0 ELSE (coalesce(%4, 0) & 1) <> 0 END, "
                             "CASE WHEN coalesce(%2, 0) <> 0 THEN %5 ELSE %6 END, m.text, "
                             "CASE WHEN m.text IS NULL OR m.text = '' THEN %7 END FROM message m "
                             "WHERE m.text <> '' OR %7 IS NOT NULL")
                  .arg(d->col(m, a, QStringLiteral("date")), d->col(m, a, QStringLiteral("is_madrid")),
                       d->col(m, a, QStringLiteral("madrid_flags")),
                       d->col(m, a, QStringLiteral("flags")),
                       d->col(m, a, QStringLiteral("madrid_handle")),
                       d->col(m, a, QStringLiteral("address")), body);
    } else {
        // The rows in their stored order, as a plain scan reads them; the chats and handles of
        // the rows found are looked up apart, not joined to every row (a seek per row).
        sql = QStringLiteral("SELECT m.ROWID, coalesce(m.handle_id, 0), %1, %2, m.handle_id, m.text, "
                             "CASE WHEN m.text IS NULL OR m.text = '' THEN %3 END FROM message m "
                             "WHERE %4 AND (m.text <> '' OR %3 IS NOT NULL)")
                  .arg(d->col(m, a, QStringLiteral("date")),
                       d->col(m, a, QStringLiteral("is_from_me")), body, d->notReaction(a));
    }
    // Ios6: handle ROWID -> id; the chats of a found message are looked up when found.
    QHash<qint64, QByteArray> handles;
    std::optional<Statement> chatsOfMessage;
    std::vector<std::pair<qint64, qint64>> chatOf; // message -> chat, all read at once
    int lookups = 0;
    if (!ios5) {
        // Every handle is loaded once into memory, so the senders are resolved without a join.
        Statement h(d->db.get(), QStringLiteral("SELECT ROWID, id FROM handle"), d->path);
        while (h.next())
            handles.insert(h.integer(0), h.utf8(1).toByteArray());
        // The per-message statement is prepared only when an index on message_id makes each lookup
        // a seek.
        if (d->chats && d->hasIndexOn(QStringLiteral("chat_message_join"), QStringLiteral("message_id")))
            chatsOfMessage.emplace(d->db.get(),
                                   QStringLiteral("SELECT chat_id FROM chat_message_join "
                                                  "WHERE message_id = ?1"),
                                   d->path);
    }
    // The chats of message rowId: through the index for the first ones; after many, or without
    // an index, from the whole join table read once.
    constexpr int kLookups = 1000;
    // The first 1000 lookups go through the indexed statement and are sorted and deduplicated.
    // After that, or without an index, the whole join is loaded once, sorted and deduplicated, and
    // lower_bound on (rowId, LLONG_MIN) finds the message's first pair. The LLONG_MIN sentinel
    // keeps an empty join from being reread on every call.
    const auto chatsOf = [&](qint64 rowId, std::vector<qint64>& out) {
        out.clear();
        if (chatsOfMessage && lookups < kLookups) {
            ++lookups;
            chatsOfMessage->reset();
            chatsOfMessage->bind(1, rowId);
            while (chatsOfMessage->next())
                out.push_back(chatsOfMessage->integer(0));
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return;
        }
        if (chatOf.empty()) {
            Statement j(d->db.get(),
                        QStringLiteral("SELECT message_id, chat_id FROM chat_message_join"), d->path);
            while (j.next())
                chatOf.emplace_back(j.integer(0), j.integer(1));
            std::sort(chatOf.begin(), chatOf.end());
            chatOf.erase(std::unique(chatOf.begin(), chatOf.end()), chatOf.end());
            if (chatOf.empty())
                chatOf.emplace_back(LLONG_MIN, 0); // read once even when empty
        }
        for (auto c = std::lower_bound(chatOf.begin(), chatOf.end(), std::make_pair(rowId, LLONG_MIN));
             c != chatOf.end() && c->first == rowId; ++c)
            out.push_back(c->second);
    };

    mapSqliteFile(d->db.get());
    Statement q(d->db.get(), sql, d->path);
    QByteArray decoded;
    TextRow row;
    std::vector<qint64> chats;
    int sinceStop = 0;
    while (q.next()) {
        // stop is polled only every 4096 rows, so up to 4095 more rows may be read after it turns
        // true.
        if (++sinceStop >= 4096) {
            sinceStop = 0;
            if (scan.stop && scan.stop())
                return;
        }
        row.text = q.utf8(5);
        // A row with an empty text passes its raw blob to wanted() first. Only a blob that is
        // accepted is decoded, and the decoded text must then pass wanted() again.
        if (row.text.isEmpty()) {
            const QByteArrayView body = q.blob(6);
            if (body.isEmpty() || !scan.wanted(body))
                continue;
            decoded = attributedBodyText(body).value_or(QString()).toUtf8();
            row.text = decoded;
        }
        if (row.text.isEmpty() || !scan.wanted(row.text))
            continue;
        row.rowId = q.integer(0);
        row.conversationId = q.integer(1);
        row.dateMs = messageDateMs(q.integer(2), d->schema);
        row.fromMe = q.integer(3) != 0;
        if (ios5) {
            row.sender = q.utf8(4);
        } else {
            const auto h = handles.constFind(q.integer(4));
            row.sender = h == handles.constEnd() ? QByteArrayView() : QByteArrayView(*h);
        }
        // Here the SQL column already holds the conversation: the group_id on iOS 5, the handle id
        // without chats. Otherwise a message in several chats is reported once per chat, and a
        // message in no chat is not reported.
        if (ios5 || !d->chats) {
            scan.found(row);
            continue;
        }
        chatsOf(row.rowId, chats);
        for (const qint64 chat : chats) {
            row.conversationId = chat;
            scan.found(row);
        }
    }
}

// With chat tables, a chat is listed only when it has at least one non-reaction message. Its count
// and latest date come from the tally, duplicate chat rows are skipped through index, and members
// come from chat_handle_join in handle order. Without chat tables, messages are grouped by handle,
// with NULL handles under id 0. Either way a conversation with more than one member counts as a
// group.
std::vector<TConversation> TMessagesStore::Impl::conversationsIos6() const
{
    const QString m = QStringLiteral("message");
    std::vector<TConversation> list;
    QHash<qint64, size_t> index;
    if (chats) {
        const QString c = QStringLiteral("chat");
        // Counts first: a chat with no message or event is not listed.
        Statement counts(db.get(),
                         QStringLiteral("SELECT j.chat_id, count(DISTINCT m.ROWID), max(%1) "
                                        "FROM chat_message_join j JOIN message m "
                                        "ON m.ROWID = j.message_id WHERE %2 GROUP BY j.chat_id")
                             .arg(dateMsSql(col(m, QStringLiteral("m"), QStringLiteral("date"))),
                                  notReaction(QStringLiteral("m"))),
                         path);
        QHash<qint64, std::pair<int, qint64>> tally;
        while (counts.next())
            tally.insert(counts.integer(0),
                         {int(std::min<qint64>(counts.integer(1), INT_MAX)), counts.integer(2)});
        Statement q(db.get(),
                    QStringLiteral("SELECT c.ROWID, %1, %2, %3, %4 FROM chat c ORDER BY c.ROWID")
                        .arg(col(c, QStringLiteral("c"), QStringLiteral("display_name")),
                             col(c, QStringLiteral("c"), QStringLiteral("chat_identifier")),
                             col(c, QStringLiteral("c"), QStringLiteral("style")),
                             col(c, QStringLiteral("c"), QStringLiteral("service_name"))),
                    path);
        while (q.next()) {
            const qint64 id = q.integer(0);
            const auto it = tally.constFind(id);
            if (it == tally.constEnd() || index.contains(id))
                continue;
            TConversation conv;
            conv.id = id;
            conv.displayName = q.text(1);
            conv.identifier = q.text(2);
            // A chat style of 43 marks a group; the member count can also set this later.
            conv.isGroup = q.integer(3) == 43;
            conv.service = q.text(4);
            conv.messageCount = it->first;
            conv.lastDateMs = it->second;
            index.insert(id, list.size());
            list.push_back(std::move(conv));
        }
        if (has(QStringLiteral("chat_handle_join"))) {
            Statement members(db.get(),
                              QStringLiteral("SELECT j.chat_id, h.id FROM chat_handle_join j "
                                             "JOIN handle h ON h.ROWID = j.handle_id "
                                             "ORDER BY j.chat_id, h.ROWID"),
                              path);
            while (members.next()) {
                const auto it = index.constFind(members.integer(0));
                const QString member = members.text(1);
                if (it != index.constEnd() && !member.isEmpty())
                    list[*it].members << member;
            }
        }
    } else {
        // No chat tables (trimmed or damaged databases): one conversation per handle.
        const QString h = QStringLiteral("handle");
        Statement q(db.get(),
                    QStringLiteral("SELECT coalesce(m.handle_id, 0), count(*), max(%1), h.id, %2 "
                                   "FROM message m LEFT JOIN handle h ON h.ROWID = m.handle_id "
                                   "WHERE %3 GROUP BY coalesce(m.handle_id, 0)")
                        .arg(dateMsSql(col(m, QStringLiteral("m"), QStringLiteral("date"))),
                             col(h, QStringLiteral("h"), QStringLiteral("service")),
                             notReaction(QStringLiteral("m"))),
                    path);
        while (q.next()) {
            TConversation conv;
            conv.id = q.integer(0);
            conv.messageCount = int(std::min<qint64>(q.integer(1), INT_MAX));
            conv.lastDateMs = q.integer(2);
            conv.identifier = q.text(3);
            if (!conv.identifier.isEmpty())
                conv.members << conv.identifier;
            conv.service = q.text(4);
            list.push_back(std::move(conv));
        }
    }
    for (TConversation& conv : list)
        conv.isGroup = conv.isGroup || conv.members.size() > 1;
    return list;
}

// Runs three queries over the same from and where clauses: the messages and events, then their
// attachments, then the reactions. byRow and byGuid link the rows of the later queries to entries
// of list. No attachment or reaction query runs when the conversation has no message.
std::vector<TMessage> TMessagesStore::Impl::messagesIos6(qint64 id) const
{
    const QString m = QStringLiteral("message");
    const QString a = QStringLiteral("m");
    // The rows of the conversation: through the chat join, or by handle without chat tables.
    const QString from = chats ? QStringLiteral("FROM chat_message_join j JOIN message m "
                                                "ON m.ROWID = j.message_id ")
                               : QStringLiteral("FROM message m ");
    const QString where =
        chats ? QStringLiteral("j.chat_id = ?1") : QStringLiteral("coalesce(m.handle_id, 0) = ?1");
    // other_handle is joined to handle only when the column exists; otherwise column 13 is NULL.
    const bool otherHandle = has(m, QStringLiteral("other_handle"));

    std::vector<TMessage> list;
    QHash<qint64, size_t> byRow;
    QHash<QString, size_t> byGuid;
    {
        Statement q(
            db.get(),
            QStringLiteral("SELECT m.ROWID, %1, %2, %3, %4, h.id, %5, %6, %7, %8, %9, %10, %11, "
                           "%12, %13 ")
                    .arg(col(m, a, QStringLiteral("guid")), col(m, a, QStringLiteral("text")),
                         col(m, a, QStringLiteral("attributedbody")),
                         col(m, a, QStringLiteral("is_from_me")),
                         // A row without its own service takes its handle's.
                         QStringLiteral("coalesce(NULLIF(%1, ''), %2)")
                             .arg(col(m, a, QStringLiteral("service")),
                                  col(QStringLiteral("handle"), QStringLiteral("h"),
                                      QStringLiteral("service"))),
                         col(m, a, QStringLiteral("date")),
                         col(m, a, QStringLiteral("date_edited")),
                         col(m, a, QStringLiteral("date_retracted")),
                         col(m, a, QStringLiteral("item_type")))
                    .arg(col(m, a, QStringLiteral("group_action_type")),
                         col(m, a, QStringLiteral("group_title")),
                         otherHandle ? QStringLiteral("oh.id") : QStringLiteral("NULL"),
                         col(m, a, QStringLiteral("cache_has_attachments"))) +
                from + QStringLiteral("LEFT JOIN handle h ON h.ROWID = m.handle_id ") +
                (otherHandle ? QStringLiteral("LEFT JOIN handle oh ON oh.ROWID = m.other_handle ")
                             : QString()) +
                QStringLiteral("WHERE ") + where + QStringLiteral(" AND ") + notReaction(a),
            path);
        q.bind(1, id);
        while (q.next()) {
            TMessage msg;
            msg.rowId = q.integer(0);
            if (byRow.contains(msg.rowId))
                continue; // joined twice to the same chat
            msg.guid = q.text(1);
            msg.text = messageText(q, 2, 3);
            msg.fromMe = q.integer(4) != 0;
            if (!msg.fromMe)
                msg.sender = q.text(5);
            msg.service = q.text(6);
            // Only a numeric date is converted; a NULL or text date gives 0.
            msg.dateMs = q.isNumber(7) ? messageDateMs(q.integer(7), Schema::Ios6) : 0;
            msg.edited = q.integer(8) != 0;
            msg.unsent = q.integer(9) != 0;
            msg.itemType = int(q.integer(10));
            msg.groupActionType = int(q.integer(11));
            msg.groupTitle = q.text(12);
            msg.otherHandle = q.text(13);
            msg.attachmentFlagged = q.integer(14) != 0;
            byRow.insert(msg.rowId, list.size());
            if (!msg.guid.isEmpty())
                byGuid.insert(msg.guid, list.size());
            list.push_back(std::move(msg));
        }
    }
    if (list.empty())
        return list;

    const QString at = QStringLiteral("attachment");
    if (has(at) && has(QStringLiteral("message_attachment_join"))) {
        Statement q(db.get(),
                    QStringLiteral("SELECT m.ROWID, %1, %2, %3, %4, %5 ")
                            .arg(col(at, QStringLiteral("a"), QStringLiteral("filename")),
                                 col(at, QStringLiteral("a"), QStringLiteral("transfer_name")),
                                 col(at, QStringLiteral("a"), QStringLiteral("mime_type")),
                                 col(at, QStringLiteral("a"), QStringLiteral("uti")),
                                 col(at, QStringLiteral("a"), QStringLiteral("total_bytes"))) +
                        from +
                        QStringLiteral("JOIN message_attachment_join maj ON maj.message_id = "
                                       "m.ROWID JOIN attachment a ON a.ROWID = maj.attachment_id "
                                       "WHERE ") +
                        where + QStringLiteral(" ORDER BY m.ROWID, a.ROWID"),
                    path);
        q.bind(1, id);
        qint64 lastAttachmentOf = -1;
        // seen is cleared whenever the message changes, which works because the rows are ordered
        // by m.ROWID. Attachments with an empty path are never deduplicated.
        QSet<QString> seen; // one message joined to one file twice lists it once
        while (q.next()) {
            // Rows for messages not in byRow, such as reaction rows, are skipped.
            const auto it = byRow.constFind(q.integer(0));
            if (it == byRow.constEnd())
                continue;
            if (q.integer(0) != lastAttachmentOf) {
                lastAttachmentOf = q.integer(0);
                seen.clear();
            }
            TMessageAttachment attachment =
                makeAttachment(q.text(1), q.text(2), q.text(3), q.text(4), q.integer(5));
            const QString key = attachment.path + QLatin1Char('\n') + attachment.name;
            if (!attachment.path.isEmpty() && seen.contains(key))
                continue;
            seen.insert(key);
            list[*it].attachments.push_back(std::move(attachment));
        }
    }

    if (has(m, QStringLiteral("associated_message_type")) &&
        has(m, QStringLiteral("associated_message_guid"))) {
        Statement q(db.get(),
                    QStringLiteral("SELECT m.ROWID, m.associated_message_type, "
                                   "m.associated_message_guid, %1, h.id, %2, %3 ")
                            .arg(col(m, a, QStringLiteral("is_from_me")),
                                 col(m, a, QStringLiteral("associated_message_emoji")),
                                 col(m, a, QStringLiteral("date"))) +
                        from +
                        QStringLiteral("LEFT JOIN handle h ON h.ROWID = m.handle_id WHERE ") +
                        where +
                        QStringLiteral(" AND m.associated_message_type BETWEEN %1 AND %2")
                            .arg(kReactionFirst)
                            .arg(kRemovalLast),
                    path);
        q.bind(1, id);
        struct Row
        {
            qint64 rowId, dateMs;
            int type;
            QString target;
            TMessageReaction reaction;
        };
        std::vector<Row> rows;
        while (q.next()) {
            Row row;
            row.rowId = q.integer(0);
            row.type = int(q.integer(1));
            row.target = reactionTarget(q.text(2));
            row.reaction.fromMe = q.integer(3) != 0;
            if (!row.reaction.fromMe)
                row.reaction.sender = q.text(4);
            row.reaction.emoji = q.text(5);
            row.dateMs = q.isNumber(6) ? messageDateMs(q.integer(6), Schema::Ios6) : 0;
            rows.push_back(std::move(row));
        }
        // Applied in time order, so that a removal takes back what came before it.
        std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
            return x.dateMs != y.dateMs ? x.dateMs < y.dateMs : x.rowId < y.rowId;
        });
        for (Row& row : rows) {
            // byGuid holds only non-reaction rows of this conversation, so reactions to messages
            // elsewhere are dropped.
            const auto it = byGuid.constFind(row.target);
            if (it == byGuid.constEnd())
                continue; // its target is not in this conversation
            auto& reactions = list[*it].reactions;
            const auto samePerson = [&row](const TMessageReaction& r) {
                return r.fromMe == row.reaction.fromMe && r.sender == row.reaction.sender;
            };
            if (row.type >= kRemovalFirst) {
                // Example: a 3001 row removes the newest 2001 reaction by the same person. The
                // emoji must match only when the removal names one. The list is walked backward so
                // the latest match goes, and std::next(r).base() turns the reverse iterator into
                // the element to erase.
                const int kind = row.type - (kRemovalFirst - kReactionFirst);
                for (auto r = reactions.rbegin(); r != reactions.rend(); ++r)
                    if (samePerson(*r) && r->type == kind &&
                        (row.reaction.emoji.isEmpty() || r->emoji == row.reaction.emoji)) {
                        reactions.erase(std::next(r).base());
                        break;
                    }
                continue;
            }
            row.reaction.type = row.type;
            // An identical reaction from the same person is kept once.
            const bool repeated =
                std::any_of(reactions.begin(), reactions.end(), [&](const TMessageReaction& r) {
                    return samePerson(r) && r.type == row.type && r.emoji == row.reaction.emoji;
                });
            if (!repeated)
                reactions.push_back(std::move(row.reaction));
        }
    }
    return list;
}

// The JOIN lists only groups with at least one message. The service is "iMessage" when any of the
// group's messages has is_madrid set. Members are deduplicated, the first one becomes the
// identifier, and more than one member makes a group.
std::vector<TConversation> TMessagesStore::Impl::conversationsIos5() const
{
    const QString m = QStringLiteral("message");
    const QString a = QStringLiteral("m");
    std::vector<TConversation> list;
    if (!has(m, QStringLiteral("group_id")))
        return list;
    QHash<qint64, size_t> index;
    Statement q(db.get(),
                QStringLiteral("SELECT g.ROWID, count(m.ROWID), max(%1), max(coalesce(%2, 0)) "
                               "FROM msg_group g JOIN message m ON m.group_id = g.ROWID "
                               "GROUP BY g.ROWID")
                    .arg(dateMsSql(col(m, a, QStringLiteral("date"))),
                         col(m, a, QStringLiteral("is_madrid"))),
                path);
    while (q.next()) {
        TConversation conv;
        conv.id = q.integer(0);
        conv.messageCount = int(std::min<qint64>(q.integer(1), INT_MAX));
        conv.lastDateMs = q.integer(2);
        conv.service = q.integer(3) != 0 ? QStringLiteral("iMessage") : QStringLiteral("SMS");
        index.insert(conv.id, list.size());
        list.push_back(std::move(conv));
    }
    if (has(QStringLiteral("group_member"), QStringLiteral("group_id")) &&
        has(QStringLiteral("group_member"), QStringLiteral("address"))) {
        Statement members(db.get(),
                          QStringLiteral("SELECT group_id, address FROM group_member "
                                         "ORDER BY group_id, ROWID"),
                          path);
        while (members.next()) {
            const auto it = index.constFind(members.integer(0));
            const QString member = members.text(1);
            if (it != index.constEnd() && !member.isEmpty() && !list[*it].members.contains(member))
                list[*it].members << member;
        }
    }
    for (TConversation& conv : list) {
        if (!conv.members.isEmpty())
            conv.identifier = conv.members.front();
        conv.isGroup = conv.members.size() > 1;
    }
    return list;
}

std::vector<TMessage> TMessagesStore::Impl::messagesIos5(qint64 id) const
{
    const QString m = QStringLiteral("message");
    const QString a = QStringLiteral("m");
    std::vector<TMessage> list;
    if (!has(m, QStringLiteral("group_id")))
        return list;
    QHash<qint64, size_t> byRow;
    {
        Statement q(
            db.get(),
            QStringLiteral("SELECT m.ROWID, %1, %2, %3, %4, %5, %6, %7, %8, %9 FROM "
                           "message m WHERE m.group_id = ?1")
                .arg(col(m, a, QStringLiteral("madrid_guid")), col(m, a, QStringLiteral("text")),
                     col(m, a, QStringLiteral("madrid_attributedbody")),
                     col(m, a, QStringLiteral("address")),
                     col(m, a, QStringLiteral("madrid_handle")), col(m, a, QStringLiteral("flags")),
                     col(m, a, QStringLiteral("madrid_flags")),
                     col(m, a, QStringLiteral("is_madrid")), col(m, a, QStringLiteral("date"))),
            path);
        q.bind(1, id);
        while (q.next()) {
            TMessage msg;
            msg.rowId = q.integer(0);
            msg.guid = q.text(1);
            msg.text = messageText(q, 2, 3);
            // Column 8 is is_madrid. Columns 4 and 5 are address and madrid_handle, and columns 6
            // and 7 are flags and madrid_flags.
            const bool madrid = q.integer(8) != 0;
            // SMS flags: bit 0 set on what the phone sent (2 received, 3 sent). iMessage rows
            // keep theirs in madrid_flags, bit 2 on sent ones.
            msg.fromMe = madrid ? (q.integer(7) & 0x4) != 0 : (q.integer(6) & 0x1) != 0;
            if (!msg.fromMe) {
                // An iMessage prefers madrid_handle and an SMS prefers address; each falls back to
                // the other when empty.
                msg.sender = q.text(madrid ? 5 : 4);
                if (msg.sender.isEmpty())
                    msg.sender = q.text(madrid ? 4 : 5);
            }
            msg.service = madrid ? QStringLiteral("iMessage") : QStringLiteral("SMS");
            msg.dateMs = messageDateMs(q.integer(9), Schema::Ios5);
            byRow.insert(msg.rowId, list.size());
            list.push_back(std::move(msg));
        }
    }
    const QString p = QStringLiteral("msg_pieces");
    if (!list.empty() && has(p, QStringLiteral("message_id"))) {
        // MMS parts: text parts make the text, the others are the message's files.
        Statement q(db.get(),
                    QStringLiteral("SELECT p.message_id, %1, %2, %3, length(%4) FROM msg_pieces p "
                                   "JOIN message m ON m.ROWID = p.message_id "
                                   "WHERE m.group_id = ?1 ORDER BY p.message_id, %5, p.ROWID")
                        .arg(col(p, QStringLiteral("p"), QStringLiteral("content_type")),
                             col(p, QStringLiteral("p"), QStringLiteral("data")),
                             col(p, QStringLiteral("p"), QStringLiteral("content_loc")),
                             col(p, QStringLiteral("p"), QStringLiteral("data")),
                             col(p, QStringLiteral("p"), QStringLiteral("part_id"))),
                    path);
        q.bind(1, id);
        QSet<qint64> textFromPieces;
        while (q.next()) {
            const auto it = byRow.constFind(q.integer(0));
            if (it == byRow.constEnd())
                continue;
            TMessage& msg = list[*it];
            const QString type = q.text(1).toLower();
            if (type.startsWith(QLatin1String("text/plain"))) {
                // The message's own text column, when set, already holds the parts' text.
                if (msg.text.isEmpty() || textFromPieces.contains(msg.rowId)) {
                    if (!msg.text.isEmpty())
                        msg.text += QLatin1Char('\n');
                    msg.text += QString::fromUtf8(q.blob(2));
                    textFromPieces.insert(msg.rowId);
                }
                continue;
            }
            if (type.startsWith(QLatin1String("application/smil")))
                continue; // the layout of the parts, nothing to show
            // Where iOS 5 kept a part's file is not recorded in the row: no path.
            msg.attachments.push_back(
                makeAttachment(QString(), q.text(3), q.text(1), QString(), q.integer(4)));
        }
    }
    return list;
}

// -------------------------------------------------------------------------------------------

namespace {

// Keeps only the ASCII digits: "+1 (555) 000-1234" gives "15550001234".
QString digitsOf(const QString& s)
{
    QString digits;
    digits.reserve(s.size());
    for (QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    return digits;
}

// When both numbers have at least 9 digits, their last 9 are compared, so "15550001234" matches
// "5550001234". Otherwise, when the shorter one has at least 7 digits, that many trailing digits
// are compared. Shorter numbers must match exactly.
bool sameNumber(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    if (a.size() >= 9 && b.size() >= 9)
        return a.right(9) == b.right(9);
    if (n >= 7)
        return a.right(n) == b.right(n);
    return a == b;
}

} // namespace

struct TContactNames::Impl
{
    QHash<QString, QString> emails;                  // lower-case address to name
    std::vector<std::pair<QString, QString>> phones; // digits to name, address-book order
    // Caches phone lookups by trimmed handle, misses included as empty names. It is written from
    // const nameOf, so concurrent callers must serialize.
    mutable QHash<QString, QString> cache;
};

TContactNames::TContactNames() : d(std::make_unique<Impl>()) {}

TContactNames::TContactNames(const QString& path) : d(std::make_unique<Impl>())
{
    DbPointer db = openDatabase(path);
    TableColumns tables;
    try {
        tables = readSchema(db.get(), path);
    } catch (const Error&) {
        throw Error(QStringLiteral("%1 is not a SQLite database").arg(path));
    }
    const QSet<QString> person = tables.value(QStringLiteral("abperson"));
    const QSet<QString> multi = tables.value(QStringLiteral("abmultivalue"));
    // Throws unless ABPerson has columns and ABMultiValue has record_id, property and value.
    if (person.isEmpty() || !multi.contains(QStringLiteral("record_id")) ||
        !multi.contains(QStringLiteral("property")) || !multi.contains(QStringLiteral("value")))
        throw Error(QStringLiteral("%1 is no address book").arg(path));
    // Missing ABPerson columns are read as NULL. Column names are lower case, as readSchema stored
    // them.
    const auto pc = [&person](const char* column) {
        const QString name = QString::fromLatin1(column);
        return person.contains(name) ? QStringLiteral("p.") + name : QStringLiteral("NULL");
    };
    Statement q(db.get(),
                QStringLiteral("SELECT v.property, v.value, %1, %2, %3, %4 FROM ABMultiValue v "
                               "JOIN ABPerson p ON p.ROWID = v.record_id "
                               "WHERE v.property IN (3, 4) ORDER BY p.ROWID, v.ROWID")
                    .arg(pc("first"), pc("last"), pc("organization"), pc("nickname")),
                path);
    while (q.next()) {
        const QString value = q.text(1).trimmed();
        const QString first = q.text(2).trimmed();
        const QString last = q.text(3).trimmed();
        // The name is first and last name through personName, else the organization, else the
        // nickname. Rows with no name or no value are skipped.
        QString name = personName(first, last);
        if (name.isEmpty())
            name = q.text(4).trimmed();
        if (name.isEmpty())
            name = q.text(5).trimmed();
        if (value.isEmpty() || name.isEmpty())
            continue;
        // Property 4 values go to the email map; property 3 values go to the phone list as digits.
        if (q.integer(0) == 4) {
            if (!d->emails.contains(value.toLower())) // the first person keeps an address
                d->emails.insert(value.toLower(), name);
        } else {
            const QString digits = digitsOf(value);
            if (!digits.isEmpty())
                d->phones.emplace_back(digits, name);
        }
    }
}

TContactNames::~TContactNames() = default;
TContactNames::TContactNames(TContactNames&&) noexcept = default;
TContactNames& TContactNames::operator=(TContactNames&&) noexcept = default;

QString TContactNames::nameOf(const QString& address) const
{
    // d is null only in a moved-from object.
    if (!d)
        return QString();
    const QString key = address.trimmed();
    if (key.isEmpty())
        return QString();
    // Emails match exactly, ignoring case, and are not cached. Everything else is treated as a
    // phone number.
    if (key.contains(QLatin1Char('@')))
        return d->emails.value(key.toLower());
    const auto cached = d->cache.constFind(key);
    if (cached != d->cache.constEnd())
        return *cached;
    QString name;
    const QString digits = digitsOf(key);
    // Linear scan over every phone entry, which is why the result is cached.
    if (!digits.isEmpty())
        for (const auto& [number, person] : d->phones)
            if (sameNumber(digits, number)) {
                name = person;
                break;
            }
    d->cache.insert(key, name);
    return name;
}

QString conversationTitle(const TConversation& conversation, const TContactNames& names)
{
    // A non-blank display name is returned untrimmed. Otherwise the member names, or their raw
    // handles, are joined by ", ", and with no members the identifier is used.
    if (!conversation.displayName.trimmed().isEmpty())
        return conversation.displayName;
    QStringList parts;
    for (const QString& member : conversation.members) {
        const QString name = names.nameOf(member);
        parts << (name.isEmpty() ? member : name);
    }
    if (!parts.isEmpty())
        return parts.join(QStringLiteral(", "));
    return conversation.identifier;
}
