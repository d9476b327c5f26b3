#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// Finding a text in every conversation of a backup. Matching ignores case and accents of Latin,
// Greek and Cyrillic letters ("cafe" finds "Café"); other scripts (Chinese, Japanese, Korean,
// emoji) match as plain substrings, with no word splitting. The scans run on a worker thread
// with connections of their own and stop soon after they are cancelled.

// text folded for matching: lower case, accents dropped, each UTF-16 unit mapped to at most one.
// positions, when given, receives for each unit of the result the index of its source unit.
QString searchFold(QStringView text, std::vector<qsizetype>* positions = nullptr);

struct TSearchHit
{
    QString conversation;  // the window's key of the conversation
    qint64 messageId = -1; // the message (sms.db ROWID, WeChat MesLocalID); -1: a name matched
    qint64 dateMs = 0;     // Unix milliseconds; 0 for a name
    bool fromMe = false;
    QString sender;  // as the source knows it (a handle id, a WeChat name)
    QString snippet; // the text around the hit, on one line
    int matchStart = 0;
    int matchLength = 0;
};

// Newest first; a name before every message; ties by conversation, then message.
bool searchHitBefore(const TSearchHit& a, const TSearchHit& b);

// One search text, folded once. Not thread-safe: one per thread.
class TSearchMatcher final
{
public:
    explicit TSearchMatcher(const QString& text);

    bool isEmpty() const { return m_needle.isEmpty(); }
    // Whether text (UTF-8) holds the search text.
    bool matches(QByteArrayView utf8) const;
    bool matches(QStringView text) const;
    // Fills hit's snippet around the first match in text; false when there is none.
    bool describe(const QString& text, TSearchHit* hit) const;

private:
    QString m_needle;
    QByteArray m_needleUtf8;
    mutable QByteArray m_foldedUtf8;
    mutable QString m_folded;
};

// Where a scan sends what it finds: batches of hits, on the scan's thread.
struct TSearchSink
{
    const std::atomic<bool>* cancelled = nullptr;
    std::function<void(std::vector<TSearchHit>&&)> deliver;
    bool isCancelled() const { return cancelled && cancelled->load(std::memory_order_relaxed); }
    // For a scan of rows: whether it was cancelled, looked at once every 1024 calls (rows
    // counts them).
    bool cancelledAfterRow(int& rows) const
    {
        if (++rows < 1024)
            return false;
        rows = 0;
        return isCancelled();
    }
};

// Collects hits and hands them on in batches: the first ones soon, later ones at intervals.
class TSearchBatcher final
{
public:
    explicit TSearchBatcher(const TSearchSink& sink);
    ~TSearchBatcher();
    TSearchBatcher(const TSearchBatcher&) = delete;
    TSearchBatcher& operator=(const TSearchBatcher&) = delete;

    void add(TSearchHit hit);
    void flush();

private:
    const TSearchSink& m_sink;
    std::vector<TSearchHit> m_batch;
    qint64 m_lastNs = 0;
    bool m_first = true;
};

// Messages: every message with a text (its text column, else the text of its attributedBody) of
// the sms.db at path. The key of a conversation is its id (TConversation::id) in decimal; the
// sender is the handle id. Throws Error when the database cannot be read.
void searchMessagesDatabase(const QString& path, const QString& text, const TSearchSink& sink);

// WeChat: one database of an account and the conversation tables it holds.
struct TWechatSearchSource
{
    QString path; // readable copy
    // Chat_ table to the conversation's UsrName; tables not listed are not searched.
    QList<QPair<QString, QString>> tables;
};

// The texts of every conversation of an account, over all its databases (a message standing in
// two of them counts once). The key of a conversation is its UsrName; the sender is names'
// name of the member's id (group messages) or of the conversation, "我" for the owner's own.
// A database that cannot be read throws Error.
void searchWechatDatabases(const std::vector<TWechatSearchSource>& sources,
                           const QHash<QString, QString>& names, const QString& text,
                           const TSearchSink& sink);

// The index of the first of dates (ascending, Unix milliseconds) on day or later in local time;
// dates.size() when none is.
int firstOnOrAfter(const std::vector<qint64>& datesMs, QDate day);

// An optional range of days, both ends included, in local time.
struct TDateRange
{
    std::optional<QDate> from;
    std::optional<QDate> to;

    bool isAll() const { return !from && !to; }
    bool contains(qint64 dateMs) const;
    // "2024-01-01 – 2024-03-31", "from 2024-01-01", "until 2024-03-31" (in the user's
    // language); empty for all dates.
    QString text() const;
};
