/*
 * Folds text for accent- and case-insensitive search, runs that search over message databases and
 * hands the hits to a sink in timed batches. A table built on first use maps each UTF-16 unit to
 * its folded unit, or to 0 for a dropped mark. foldInto applies the table to UTF-16 text and can
 * record source positions, while foldUtf8 applies it to raw UTF-8 bytes. TSearchMatcher folds the
 * needle once and tests each row on bytes; describe then folds a hit's text again to cut a snippet
 * around the match. TSearchBatcher collects the hits and flushes them by elapsed time, quickly for
 * the first batch and more slowly afterwards.
 */
#include "chat/MessageSearch.h"

#include "app/Language.h"
#include "chat/MessagesStore.h"
#include "util/Error.h"
#include "util/SqliteStatement.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

namespace {

// Combining marks and variation selectors: dropped, so that "e" + U+0301 finds "e" and a
// heart with or without its emoji selector is the same heart.
bool dropped(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Letters whose accent Unicode does not decompose.
char16_t plainLetter(char16_t c)
{
    // It is called on the case-folded unit, so both cases of a letter end in the same lower-case
    // base letter.
    switch (c) {
    case u'ł':
        return u'l';
    case u'Ł':
        return u'l';
    case u'ø':
        return u'o';
    case u'Ø':
        return u'o';
    case u'đ':
        return u'd';
    case u'Đ':
        return u'd';
    case u'ħ':
        return u'h';
    case u'Ħ':
        return u'h';
    case u'ı':
        return u'i';
    default:
        return c;
    }
}

// One UTF-16 unit to its folded unit, 0 for none. Accents come off only below U+2000 (Latin,
// Greek, Cyrillic and the Latin extensions): a Hangul syllable must not fall apart into its
// letters, nor a kana lose its voicing mark.
using FoldTable = std::array<char16_t, 0x10000>;

const FoldTable& foldTable()
{
    // Built once, on the first call; C++ runs a function-local static's initializer only once,
    // even under concurrent first calls. The 0x10000 two-byte entries (128 KiB) live on the heap.
    static const std::unique_ptr<FoldTable> table = [] {
        auto t = std::make_unique<FoldTable>();
        for (char32_t c = 0; c < 0x10000; ++c) {
            char16_t u = char16_t(c);
            // Surrogate halves map to themselves, so a character above U+FFFF keeps its pair and
            // compares unfolded.
            if (QChar::isSurrogate(c)) {
                (*t)[c] = u;
                continue;
            }
            if (dropped(c)) {
                (*t)[c] = 0;
                continue;
            }
            // Decomposed until it is a base letter: "ǖ" gives "ü" gives "u".
            for (int depth = 0; depth < 4 && u < 0x2000; ++depth) {
                const QChar ch(u);
                if (ch.decompositionTag() != QChar::Canonical)
                    break;
                const QString parts = ch.decomposition();
                if (parts.isEmpty() || parts.at(0).unicode() == u)
                    break;
                u = parts.at(0).unicode();
            }
            // Accents are stripped before case folding, so 'É' becomes 'E' and then 'e'.
            u = plainLetter(QChar(u).toCaseFolded().unicode());
            (*t)[c] = u;
        }
        return t;
    }();
    return *table;
}

// Writes directly into out's buffer, which is sized to the input because folding never lengthens
// UTF-16 text. positions[k] is the index in text of folded unit k; describe uses it to map a match
// back.
void foldInto(QStringView text, QString& out, std::vector<qsizetype>* positions)
{
    const FoldTable& table = foldTable();
    out.resize(text.size());
    QChar* o = out.data();
    qsizetype n = 0;
    if (positions)
        positions->clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t f = table[text[i].unicode()];
        if (f == 0)
            continue;
        o[n++] = QChar(f);
        if (positions)
            positions->push_back(i);
    }
    out.truncate(n);
}

// foldInto for UTF-8 text, written as UTF-8 again: no string per row, and the search runs on
// bytes. A match of two folded UTF-8 texts is a match of their characters (UTF-8 finds no
// character in the middle of another). A broken sequence reads as U+FFFD, as
// QString::fromUtf8 makes it.
void foldUtf8(QByteArrayView utf8, QByteArray& out)
{
    const FoldTable& table = foldTable();
    out.resize(utf8.size() * 3 / 2 + 4); // a 2-byte letter may fold to a 3-byte one
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    qsizetype n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            // ASCII skips the table; only A–Z change, which gives the same result as the table's
            // case folding.
            o[n++] = (b >= 'A' && b <= 'Z') ? b + 32 : b;
            ++p;
            continue;
        }
        const unsigned char* start = p;
        char32_t c;
        int more;
        if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            more = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            more = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            more = 3;
        } else {
            c = 0xFFFD;
            more = 0;
        }
        ++p;
        bool broken = more == 0;
        for (int i = 0; i < more; ++i, ++p) {
            if (p >= end || (*p & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
        }
        // Overlong forms, surrogate code points and values past U+10FFFF also read as U+FFFD. For
        // example, C0 80 gives c = 0, below 0x80, so it becomes U+FFFD. After a broken sequence, p
        // stays on the offending byte, which then starts the next character.
        if (broken || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ||
            c < (more == 1   ? 0x80u
                 : more == 2 ? 0x800u
                             : 0x10000u))
            c = 0xFFFD;
        // Characters beyond the BMP have no table entry and are copied as their own bytes,
        // unfolded, in the same way that foldInto leaves surrogate pairs.
        if (c >= 0x10000) {
            for (const unsigned char* q = start; q < p; ++q)
                o[n++] = *q;
            continue;
        }
        const char16_t f = table[c];
        if (f == 0)
            continue;
        // Re-encodes the folded unit in one to three bytes; by this point it is never a surrogate.
        if (f < 0x80) {
            o[n++] = static_cast<unsigned char>(f);
        } else if (f < 0x800) {
            o[n++] = static_cast<unsigned char>(0xC0 | (f >> 6));
            o[n++] = static_cast<unsigned char>(0x80 | (f & 0x3F));
        } else {
            o[n++] = static_cast<unsigned char>(0xE0 | (f >> 12));
            o[n++] = static_cast<unsigned char>(0x80 | ((f >> 6) & 0x3F));
            o[n++] = static_cast<unsigned char>(0x80 | (f & 0x3F));
        }
    }
    out.truncate(n);
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first batch goes out after 30 ms or 50 hits, and later batches every 150 ms. A snippet
// starts up to 30 units before the match and spans at least 120.
constexpr qint64 kFirstBatchNs = 30'000'000; // the first hits go out within this
constexpr qint64 kBatchNs = 150'000'000;
constexpr int kSnippetBefore = 30;
constexpr int kSnippetLength = 120;

} // namespace

QString searchFold(QStringView text, std::vector<qsizetype>* positions)
{
    QString out;
    foldInto(text, out, positions);
    return out;
}

bool searchHitBefore(const TSearchHit& a, const TSearchHit& b)
{
    // Name hits, marked by a negative messageId, sort ahead of message hits. Messages then come
    // newest first, ties go by ascending conversation key, and after that the larger message id
    // comes first.
    const bool nameA = a.messageId < 0;
    const bool nameB = b.messageId < 0;
    if (nameA != nameB)
        return nameA;
    if (a.dateMs != b.dateMs)
        return a.dateMs > b.dateMs;
    if (a.conversation != b.conversation)
        return a.conversation < b.conversation;
    return a.messageId > b.messageId;
}

TSearchMatcher::TSearchMatcher(const QString& text)
{
    // Trimmed before folding, so a needle of only spaces or only combining marks folds to empty
    // and matches nothing.
    m_needle = searchFold(text.trimmed());
    m_needleUtf8 = m_needle.toUtf8();
}

bool TSearchMatcher::matches(QByteArrayView utf8) const
{
    if (m_needle.isEmpty())
        return false;
    // m_foldedUtf8 is a scratch buffer reused across calls, so one matcher must not be used from
    // two threads at once.
    foldUtf8(utf8, m_foldedUtf8);
    return QByteArrayView(m_foldedUtf8).indexOf(m_needleUtf8) >= 0;
}

bool TSearchMatcher::matches(QStringView text) const
{
    if (m_needle.isEmpty())
        return false;
    foldInto(text, m_folded, nullptr);
    return m_folded.indexOf(m_needle) >= 0;
}

bool TSearchMatcher::describe(const QString& text, TSearchHit* hit) const
{
    std::vector<qsizetype> positions;
    QString folded;
    foldInto(text, folded, &positions);
    // Example: text "cafe" followed by U+0301 and " au", with needle "cafe". The folded positions
    // are [0,1,2,3,5,…], so start is 0 and end is 4; the dropped accent at index 4 then widens end
    // to 5.
    const qsizetype at = m_needle.isEmpty() ? -1 : folded.indexOf(m_needle);
    if (at < 0)
        return false;
    const qsizetype start = positions[size_t(at)];
    qsizetype end = positions[size_t(at + m_needle.size() - 1)] + 1;
    // The accents that belong to the last letter go with it.
    while (end < text.size() && foldTable()[text[end].unicode()] == 0)
        ++end;
    // The window opens at most 30 units before the match and runs to whichever is later: 120 units
    // past from, or the match's end. Either edge is moved out of the middle of a surrogate pair.
    qsizetype from = std::max<qsizetype>(0, start - kSnippetBefore);
    if (from > 0 && text[from].isLowSurrogate())
        --from;
    qsizetype to = std::min<qsizetype>(text.size(), std::max(end, from + kSnippetLength));
    if (to < text.size() && text[to].isLowSurrogate())
        ++to;
    QString snippet = text.mid(from, to - from);
    // Line breaks, tabs, object replacement characters and line or paragraph separators become
    // spaces, so the snippet fits on one line; each swap replaces one unit with one unit, so
    // offsets stay valid.
    for (QChar& c : snippet)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c.unicode() == 0xFFFC ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            c = u' ';
    int offset = int(start - from);
    // The leading ellipsis shifts the match by one unit. For example, start 50 gives from 20,
    // offset 30, and then offset 31.
    if (from > 0) {
        snippet.prepend(QChar(0x2026));
        ++offset;
    }
    if (to < text.size())
        snippet.append(QChar(0x2026));
    hit->snippet = snippet;
    hit->matchStart = offset;
    hit->matchLength = int(end - start);
    return true;
}

TSearchBatcher::TSearchBatcher(const TSearchSink& sink) : m_sink(sink)
{
    m_lastNs = nowNs();
}

TSearchBatcher::~TSearchBatcher() = default;

void TSearchBatcher::add(TSearchHit hit)
{
    m_batch.push_back(std::move(hit));
    const qint64 now = nowNs();
    // The check runs only when a hit is added, so hits that arrive slowly wait for the next add or
    // for the final flush.
    if (now - m_lastNs >= (m_first ? kFirstBatchNs : kBatchNs) || (m_first && m_batch.size() >= 50))
        flush();
}

void TSearchBatcher::flush()
{
    m_lastNs = nowNs();
    // The clock resets even when nothing is sent. While the sink is cancelled, the batch is kept,
    // and m_first stays set until a batch is actually delivered.
    if (m_batch.empty() || m_sink.isCancelled())
        return;
    m_first = false;
    if (m_sink.deliver)
        m_sink.deliver(std::move(m_batch));
    m_batch.clear();
}

void searchMessagesDatabase(const QString& path, const QString& text, const TSearchSink& sink)
{
    const TSearchMatcher matcher(text);
    // An empty needle ends the search without any delivery.
    if (matcher.isEmpty())
        return;
    const TMessagesStore store(path);
    TSearchBatcher batch(sink);
    TMessagesStore::TextScan scan;
    // wanted sees the raw UTF-8 bytes; found decodes the text and returns without a hit when
    // describe finds no match.
    scan.wanted = [&matcher](QByteArrayView text) { return matcher.matches(text); };
    scan.stop = [&sink] { return sink.isCancelled(); };
    // Hits share the strings of their conversation and sender.
    QHash<qint64, QString> keys;
    QHash<QByteArray, QString> senders;
    scan.found = [&](const TMessagesStore::TextRow& row) {
        TSearchHit hit;
        if (!matcher.describe(QString::fromUtf8(row.text), &hit))
            return;
        auto key = keys.find(row.conversationId);
        if (key == keys.end())
            key = keys.insert(row.conversationId, QString::number(row.conversationId));
        hit.conversation = *key;
        hit.messageId = row.rowId;
        hit.dateMs = row.dateMs;
        hit.fromMe = row.fromMe;
        // Hits sent by the user carry no sender.
        if (!row.fromMe) {
            const QByteArray id = row.sender.toByteArray();
            auto sender = senders.find(id);
            if (sender == senders.end())
                sender = senders.insert(id, QString::fromUtf8(id));
            hit.sender = *sender;
        }
        batch.add(std::move(hit));
    };
    store.scanTexts(scan);
    // Delivers whatever the time checks left behind.
    batch.flush();
}

void searchWechatDatabases(const std::vector<TWechatSearchSource>& sources,
                           const QHash<QString, QString>& names, const QString& text,
                           const TSearchSink& sink)
{
    const TSearchMatcher matcher(text);
    if (matcher.isEmpty())
        return;
    TSearchBatcher batch(sink);
    // A message moved into a shard may stand in MM.sqlite too: one hit for both. Only the
    // conversations of several databases need the check.
    QSet<QString> once;
    QSet<QString> several;
    // A conversation name that appears once over all the sources needs no dedupe; its second
    // appearance, in any source, puts it in several.
    for (const TWechatSearchSource& source : sources)
        for (const auto& table : source.tables)
            if (!once.contains(table.second))
                once.insert(table.second);
            else
                several.insert(table.second);
    // Each set holds the (MesLocalID, date in ms) pairs already reported for that conversation, so
    // the same message found in another database is skipped.
    QHash<QString, QSet<std::pair<qint64, qint64>>> seen; // of those, by conversation
    for (const TWechatSearchSource& source : sources) {
        if (sink.isCancelled())
            return;
        const TSqlitePointer db = openSqliteReadOnly(source.path);
        mapSqliteFile(db.get());
        for (const auto& [table, usrName] : source.tables) {
            if (sink.isCancelled())
                return;
            const bool group = usrName.contains(QLatin1String("@chatroom"));
            QSet<std::pair<qint64, qint64>>* seenHere =
                several.contains(usrName) ? &seen[usrName] : nullptr;
            // Pictures, voice, video, links and calls have no text of their own to find; the
            // names are safe to put in: they are tables the database itself lists.
            TSqliteStatement q(db.get(),
                               QStringLiteral("SELECT CreateTime, Des, Type, Message, MesLocalID "
                                              "FROM \"%1\" WHERE Type NOT IN "
                                              "(3, 34, 42, 43, 47, 48, 49, 50, 62)")
                                   .arg(QString(table).replace(u'"', QLatin1String("\"\""))),
                               source.path);
            int rows = 0;
            while (q.next()) {
                if (sink.cancelledAfterRow(rows))
                    return;
                QByteArrayView message = q.utf8(3);
                // A Des value of 0 marks the message as sent by the account.
                const bool sent = q.integer(1) == 0;
                // A received group message begins with its sender's id and a colon.
                QByteArrayView senderId;
                if (group && !sent) {
                    // The text is split at the first colon: "abc:\nhi" gives sender "abc" and body
                    // "\nhi". A message without a colon keeps the whole text and an empty sender.
                    const qsizetype colon = message.indexOf(':');
                    if (colon >= 0) {
                        senderId = message.first(colon);
                        message = message.sliced(colon + 1);
                    }
                }
                // Matching looks only at the body, so a group sender's id cannot produce a hit.
                if (!matcher.matches(message))
                    continue;
                const int type = int(q.integer(2));
                if (type == 1 && q.utf8(3).startsWith("<mmreader>"))
                    continue; // a hidden article push, never shown
                QString body = QString::fromUtf8(message);
                TSearchHit hit;
                // One leading newline, as left after the sender prefix, is dropped so that snippet
                // offsets refer to the text as shown.
                if (!matcher.describe(body.startsWith(u'\n') ? body.mid(1) : body, &hit))
                    continue;
                hit.conversation = usrName;
                hit.messageId = q.integer(4);
                // CreateTime is in seconds; for example, 90 becomes 90000 ms.
                hit.dateMs = q.integer(0) * 1000;
                hit.fromMe = sent;
                if (seenHere) {
                    const std::pair<qint64, qint64> key(hit.messageId, hit.dateMs);
                    if (seenHere->contains(key))
                        continue;
                    seenHere->insert(key);
                }
                if (sent) {
                    // A fixed label marks the account's own messages. A received message shows its
                    // name from names, or the raw id when names has none; a group message without
                    // a sender prefix gets a second fixed label.
                    hit.sender = QStringLiteral("我");
                } else {
                    QString id = group ? QString::fromUtf8(senderId) : usrName;
                    if (group && id.isEmpty())
                        id = QStringLiteral("系统提示");
                    const auto name = names.constFind(id);
                    hit.sender = name == names.constEnd() ? id : *name;
                }
                batch.add(std::move(hit));
            }
        }
    }
    batch.flush();
}

int firstOnOrAfter(const std::vector<qint64>& datesMs, QDate day)
{
    // datesMs must be sorted ascending. Returns the index of the first date at or after local
    // midnight starting day, or the vector's size when every date is earlier.
    const qint64 start = day.startOfDay().toMSecsSinceEpoch();
    return int(std::lower_bound(datesMs.begin(), datesMs.end(), start) - datesMs.begin());
}

bool TDateRange::contains(qint64 dateMs) const
{
    // Compares local calendar days; both ends are optional and inclusive, so a range with neither
    // end contains every date.
    const QDate day = QDateTime::fromMSecsSinceEpoch(dateMs).toLocalTime().date();
    return (!from || day >= *from) && (!to || day <= *to);
}

QString TDateRange::text() const
{
    // With both ends the text is "from – to" with an en dash and is not translated; with one end
    // it is a translated phrase; with neither it is empty.
    const auto iso = [](QDate d) { return d.toString(Qt::ISODate); };
    if (from && to)
        return QStringLiteral("%1 \u2013 %2").arg(iso(*from), iso(*to));
    if (from)
        return translateMessage(QStringLiteral("from %1").arg(iso(*from)));
    if (to)
        return translateMessage(QStringLiteral("until %1").arg(iso(*to)));
    return QString();
}
