// Search across every conversation: matching (case, accents, CJK, emoji), the scans of sms.db
// and of a WeChat account's databases, hits delivered off the GUI thread and dropped once the
// search is replaced; and the date helpers of going to a day and exporting a range.
#include "ChatFixture.h"
#include "SearchHits.h"
#include "chat/ChatConversation.h"
#include "chat/ChatExport.h"
#include "chat/ChatSession.h"
#include "chat/MessageSearch.h"
#include "chat/MessagesPage.h"
#include "chat/SearchRunner.h"
#include "util/Error.h"

#include "AttributedBody.h"
#include "MessagesDatabases.h"
#include "WechatData.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Seconds subtracted from a Unix time before scaling to the nanosecond `date` column; for
// 1700000000 the stored value is (1700000000 − 978307200) × 1000000000 = 721692800000000000.
constexpr qint64 kCocoaEpoch = 978307200;

// A small sms.db: chats 1 and 2, texts in text or only in attributedBody.
struct Row
{
    // Used both as the chat ROWID in chat_message_join and as the message's handle_id, so chat 1
    // pairs with handle 1 and chat 2 with handle 2.
    int chat;
    // Stored in the `text` column, or only in attributedBody when bodyOnly is set.
    QString text;
    // When set, `text` is left NULL and the words exist only in the attributedBody blob, so the
    // search must decode the blob to find them.
    bool bodyOnly = false;
    // Written as 1 or 0 into is_from_me.
    bool fromMe = false;
    // Converted through kCocoaEpoch into the nanosecond `date` column; the search orders hits by
    // it, newest first.
    qint64 unixTime = 0;
};

// Builds the database at folder/sms.db and returns its path. The connection is named after the
// path and lives in an inner block, so the QSqlDatabase and QSqlQuery are gone before
// removeDatabase runs, as Qt needs to drop a connection cleanly. Any SQL failure aborts the test
// run through qFatal.
QString makeSmsDb(const QString& folder, const std::vector<Row>& rows)
{
    const QString path = QDir(folder).filePath(QStringLiteral("sms.db"));
    {
        // Naming the connection by path keeps it apart from the default connection and from any
        // other database a test builds.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot create %s", qPrintable(path));
        QSqlQuery q(db);
        // Creates only the tables and columns the search reads, then two handles and two chats
        // whose identifiers match the handles.
        for (const char* sql :
             {"CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT)",
              "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT, display_name "
              "TEXT)",
              "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, "
              "attributedBody BLOB, handle_id INTEGER, date INTEGER, is_from_me INTEGER, "
              "associated_message_type INTEGER DEFAULT 0)",
              "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER)",
              // As the phone has it; the demo's databases have none (both ways are read).
              "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id)",
              "INSERT INTO handle VALUES (1, '+4930123'), (2, 'ana@example.org')",
              "INSERT INTO chat VALUES (1, '+4930123', ''), (2, 'ana@example.org', '')"})
            if (!q.exec(QString::fromLatin1(sql)))
                qFatal("%s", qPrintable(q.lastError().text()));
        // Pre-incremented in the loop, so the first row gets ROWID and guid number 1. A message id
        // is therefore its index in rows() plus one, which the "chat/id" strings in
        // messagesDatabase_data rely on.
        int id = 0;
        for (const Row& r : rows) {
            ++id;
            // Re-prepared on each pass because the same query object alternates between this
            // insert and the join insert below.
            q.prepare(QStringLiteral("INSERT INTO message (ROWID, guid, text, attributedBody, "
                                     "handle_id, date, is_from_me) VALUES (?, ?, ?, ?, ?, ?, ?)"));
            q.addBindValue(id);
            q.addBindValue(QStringLiteral("G%1").arg(id));
            // A null QVariant of a declared type binds SQL NULL, so a bodyOnly row has no text and
            // a normal row has no attributedBody.
            q.addBindValue(r.bodyOnly ? QVariant(QMetaType(QMetaType::QString)) : QVariant(r.text));
            q.addBindValue(r.bodyOnly ? QVariant(attributedBodyFor(r.text))
                                      : QVariant(QMetaType(QMetaType::QByteArray)));
            q.addBindValue(r.chat);
            // The seconds after the epoch constant are scaled to nanoseconds. For 1700000100 this
            // gives 721692900 × 10^9.
            q.addBindValue((r.unixTime - kCocoaEpoch) * 1000000000LL);
            q.addBindValue(r.fromMe ? 1 : 0);
            if (!q.exec())
                qFatal("%s", qPrintable(q.lastError().text()));
            // Links the message to its chat; the search reaches conversations only through this
            // join.
            q.prepare(QStringLiteral("INSERT INTO chat_message_join VALUES (?, ?)"));
            q.addBindValue(r.chat);
            q.addBindValue(id);
            if (!q.exec())
                qFatal("%s", qPrintable(q.lastError().text()));
        }
        // A reaction quotes the text it reacts to; it is no message of its own.
        if (!q.exec(QStringLiteral(
                "INSERT INTO message (guid, text, handle_id, date, "
                "associated_message_type) VALUES ('R', 'Loved “Café au lait”', 1, 0, 2000)")) ||
            !q.exec(
                QStringLiteral("INSERT INTO chat_message_join VALUES (1, last_insert_rowid())")))
            qFatal("%s", qPrintable(q.lastError().text()));
    }
    // Releases the named connection so later opens of the same file by the search code start
    // fresh.
    QSqlDatabase::removeDatabase(path);
    return path;
}

// Built once and shared by every data row. In order, the entries become messages 1–8, so "Łódź"
// (third, chat 2, body only) is expected as "2/3".
const std::vector<Row>& rows()
{
    // The times increase by 100 seconds per row, so newest-first means higher message ids come
    // first.
    static const std::vector<Row> list = {
        {1, QStringLiteral("Café au lait?"), false, false, 1700000000},
        {1, QStringLiteral("NAÏVE question: where is the Ångström lab?"), false, true, 1700000100},
        {2, QStringLiteral("Wir treffen uns in Łódź, Straße 5"), true, false, 1700000200},
        {2, QStringLiteral("我们明天去北京吧"), false, true, 1700000300},
        {1, QStringLiteral("東京タワーで会いましょう"), true, false, 1700000400},
        {2, QStringLiteral("안녕하세요 친구"), false, false, 1700000500},
        {1, QStringLiteral("party 🎉🎉 tonight ❤️"), false, false, 1700000600},
        {2, QStringLiteral("cafe or tea"), false, true, 1700000700},
    };
    return list;
}

// Runs a search and reduces its hits to "conversation/messageId" strings, kept in the order hitsOf
// returns them, so a data row can state both the set and the order.
QStringList scan(const std::function<void(const TSearchSink&)>& run)
{
    QStringList out;
    for (const TSearchHit& h : hitsOf(run))
        out << QStringLiteral("%1/%2").arg(h.conversation).arg(h.messageId);
    return out;
}

} // namespace

// Each slot pairs with an optional _data slot that QTest runs first to supply the table rows.
class TestMessageSearch final : public QObject
{
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void snippetAroundTheHit();
    void messagesDatabase_data();
    void messagesDatabase();
    void attributedBodyOfSample();
    void realDatabaseInPlace();
    void samplesOfEveryEra_data();
    void samplesOfEveryEra();
    void wechatShards_data();
    void wechatShards();
    void replacedSearchDeliversNothing();
    void firstOnOrAfter_data();
    void firstOnOrAfter();
    void dateRange();
    void exportOfDates();
};

// Each row gives a message text, a query, and whether the query must be found. Together they pin
// the folding rules: case and accents fold, and so do precomposed, combining, and stroke forms.
// Kana voicing and Hangul syllables stay whole. CJK must match as a contiguous run, an emoji
// variation selector is ignored, and a query of only spaces never matches.
void TestMessageSearch::matches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    QTest::newRow("case") << "Hello World"
                          << "WORLD" << true;
    QTest::newRow("accent in text") << "Café"
                                    << "cafe" << true;
    QTest::newRow("accent in query") << "cafe"
                                     << "CAFÉ" << true;
    QTest::newRow("decomposed accent") << QStringLiteral("Cafe\u0301") << "café" << true;
    QTest::newRow("double accent") << "ǖ"
                                   << "u" << true;
    QTest::newRow("stroke letters") << "Łódź"
                                    << "lodz" << true;
    QTest::newRow("greek") << "Ώρα"
                           << "ωρα" << true;
    QTest::newRow("cyrillic case") << "ПРИВЕТ"
                                   << "привет" << true;
    QTest::newRow("no match") << "Café"
                              << "cafes" << false;
    QTest::newRow("chinese substring") << "我们明天去北京吧"
                                       << "明天去" << true;
    QTest::newRow("chinese not scattered") << "我们明天去北京吧"
                                           << "我去" << false;
    QTest::newRow("japanese kana keep voicing") << "バス"
                                                << "ハス" << false;
    QTest::newRow("japanese substring") << "東京タワーで会いましょう"
                                        << "タワー" << true;
    QTest::newRow("hangul syllables whole") << "안녕하세요"
                                            << "녕하" << true;
    QTest::newRow("hangul not split into letters") << "한국"
                                                   << "하" << false;
    QTest::newRow("emoji") << "party 🎉🎉 tonight"
                           << "🎉🎉" << true;
    QTest::newRow("other emoji") << "party 🎉 tonight"
                                 << "🎂" << false;
    QTest::newRow("emoji selector") << "I ❤️ you"
                                    << "❤" << true;
    QTest::newRow("empty query") << "anything"
                                 << "   " << false;
    QTest::newRow("ascii query, cjk text") << "北京 Beijing"
                                           << "beijing" << true;
}

// One expectation is checked against all three entry points, UTF-8 bytes, a UTF-16 view, and
// describe, so they cannot drift apart on any row.
void TestMessageSearch::matches()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(bool, found);
    const TSearchMatcher matcher(query);
    // toUtf8 is a temporary, but it lives until the end of the full expression, so the view stays
    // valid for the call.
    QCOMPARE(matcher.matches(QByteArrayView(text.toUtf8())), found);
    QCOMPARE(matcher.matches(QStringView(text)), found);
    TSearchHit hit;
    // describe returns the same verdict and, on a match, also fills the hit.
    QCOMPARE(matcher.describe(text, &hit), found);
}

// The text is long on both sides of the match, so the snippet must be trimmed at both ends, marked
// with U+2026, and flattened so it holds no line break.
void TestMessageSearch::snippetAroundTheHit()
{
    const QString text = QStringLiteral("Line one\nis long enough to be cut before the word, then "
                                        "CAFE\u0301 and a tail that goes on and on and on for "
                                        "quite a while so that it must be cut after as well.");
    TSearchHit hit;
    // The query is precomposed while the text holds E followed by U+0301, so this match only works
    // through normalisation.
    QVERIFY(TSearchMatcher(QStringLiteral("café")).describe(text, &hit));
    QVERIFY(hit.snippet.startsWith(QChar(0x2026)));
    QVERIFY(hit.snippet.endsWith(QChar(0x2026)));
    QVERIFY(!hit.snippet.contains(u'\n'));
    // The hit covers the word as written, its combining accent included.
    QCOMPARE(hit.snippet.mid(hit.matchStart, hit.matchLength), QStringLiteral("CAFE\u0301"));

    // A text this short is returned whole, with no ellipsis added.
    TSearchHit shortHit;
    QVERIFY(TSearchMatcher(QStringLiteral("🎉")).describe(QStringLiteral("a 🎉 b"), &shortHit));
    QCOMPARE(shortHit.snippet, QStringLiteral("a 🎉 b"));
    // The emoji takes two UTF-16 units, and the match length covers both.
    QCOMPARE(shortHit.snippet.mid(shortHit.matchStart, shortHit.matchLength), QStringLiteral("🎉"));
}

// Each row gives a query and its expected hits as "chat/message", newest first. "CAFE" finds
// message 8 ("cafe or tea", newest) before message 1, while the reaction in chat 1 is left out.
void TestMessageSearch::messagesDatabase_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("hits");
    // Newest first; the reaction quoting "Café au lait" is never a hit.
    QTest::newRow("accents and case") << "CAFE" << QStringList{"2/8", "1/1"};
    QTest::newRow("accent in the query") << "naïve" << QStringList{"1/2"};
    QTest::newRow("only in attributedBody") << "lodz" << QStringList{"2/3"};
    QTest::newRow("japanese in attributedBody") << "タワー" << QStringList{"1/5"};
    QTest::newRow("chinese substring") << "北京" << QStringList{"2/4"};
    QTest::newRow("korean") << "하세요" << QStringList{"2/6"};
    QTest::newRow("emoji") << "🎉" << QStringList{"1/7"};
    QTest::newRow("nothing") << "kuchen" << QStringList{};
}

// Each data row builds its own database in a QTemporaryDir, which is deleted when the row ends.
void TestMessageSearch::messagesDatabase()
{
    QFETCH(QString, query);
    QFETCH(QStringList, hits);
    QTemporaryDir dir;
    const QString db = makeSmsDb(dir.path(), rows());
    QCOMPARE(scan([&](const TSearchSink& s) { searchMessagesDatabase(db, query, s); }), hits);
}

// The bundled database bytes are written to a file because searchMessagesDatabase takes a path.
void TestMessageSearch::attributedBodyOfSample()
{
    // The demo's iOS 17 database keeps this text only in attributedBody; it was sent to chat 4
    // by Zoë.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MessagesDatabases::sms(MessagesDatabases::Era::Ios17).db);
    file.close();
    const std::vector<TSearchHit> hits = hitsOf([&](const TSearchSink& sink) {
        searchMessagesDatabase(path, QStringLiteral("still ON"), sink);
    });
    QCOMPARE(hits.size(), size_t(1));
    QCOMPARE(hits[0].conversation, QStringLiteral("4"));
    QCOMPARE(hits[0].sender, QStringLiteral("ZOE.MUELLER@example.de"));
    QCOMPARE(hits[0].snippet, QStringLiteral("Are we still on for Friday?"));
    // The query was typed "still ON", but the match range gives the words as they stand in the
    // message.
    QCOMPARE(hits[0].snippet.mid(hits[0].matchStart, hits[0].matchLength),
             QStringLiteral("still on"));
    QVERIFY(hits[0].dateMs > 0);

    // A path that does not exist must raise Error rather than return no hits. A default
    // TSearchSink is enough because nothing is delivered.
    QVERIFY_THROWS_EXCEPTION(Error, searchMessagesDatabase(dir.filePath(QStringLiteral("none.db")),
                                                           QStringLiteral("x"), TSearchSink()));
}

// The real iOS 14 sms.db beside the clone, read where it lies: the scan finds its one message
// whatever the case, and leaves no file beside the database.
void TestMessageSearch::realDatabaseInPlace()
{
    // The folder comes from a build-time macro; the test skips when the file is not there.
    const QString folder = QStringLiteral(FERROWICK_REAL_BACKUPS "/ios14-manifest-db");
    const QString sms = folder + QStringLiteral("/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    if (!QFile::exists(sms))
        QSKIP("the real backup is not beside the clone");
    // Listing the folder before and after proves the scan opened the database without creating any
    // side file next to it.
    const QStringList before = QDir(folder + QStringLiteral("/3d")).entryList(QDir::Files);
    const std::vector<TSearchHit> hits = hitsOf(
        [&](const TSearchSink& sink) { searchMessagesDatabase(sms, QStringLiteral("BADBAD"), sink); });
    QCOMPARE(hits.size(), size_t(1));
    QCOMPARE(hits[0].sender, QStringLiteral("apple"));
    QCOMPARE(hits[0].snippet, QStringLiteral("Please click here https://badbadbad.example.org/"));
    QCOMPARE(hits[0].snippet.mid(hits[0].matchStart, hits[0].matchLength), QStringLiteral("badbad"));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(hits[0].dateMs, Qt::UTC)
                 .toString(Qt::ISODateWithMs),
             QStringLiteral("2019-08-29T23:13:30.539Z"));
    // A query absent from the message must produce no hits at all.
    QVERIFY(hitsOf([&](const TSearchSink& sink) {
                searchMessagesDatabase(sms, QStringLiteral("not in it"), sink);
            }).empty());
    QCOMPARE(QDir(folder + QStringLiteral("/3d")).entryList(QDir::Files), before);
}

// Lets the Era enum serve as a QTest column type and be read back through QFETCH.
Q_DECLARE_METATYPE(MessagesDatabases::Era)

void TestMessageSearch::samplesOfEveryEra_data()
{
    using MessagesDatabases::Era;
    // Each row names a bundled database, a query, and the expected hits.
    QTest::addColumn<Era>("era");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found"); // "conversation sender: snippet", newest first
    QTest::newRow("iOS 5, SMS") << Era::Ios5 << "快乐" << QStringList{"1 13800138000: 新年快乐！"};
    QTest::newRow("iOS 5, iMessage both ways")
        << Era::Ios5 << "HI"
        << QStringList{"3 me: Hi Zoë", "3 zoe.mueller@example.de: Hi from iMessage"};
    QTest::newRow("iOS 5, accent") << Era::Ios5 << "zoe" << QStringList{"3 me: Hi Zoë"};
    QTest::newRow("iOS 10, reactions quoting it are no hits")
        << Era::Ios10 << "kuchen" << QStringList{"3 +49301234567: Wer bringt den Kuchen mit?"};
}

// Writes the chosen era's database to a file and searches it. Each hit is formatted so that
// messages sent by the owner read "me" and all others show the stored sender.
void TestMessageSearch::samplesOfEveryEra()
{
    QFETCH(MessagesDatabases::Era, era);
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MessagesDatabases::sms(era).db);
    file.close();
    const std::vector<TSearchHit> hits =
        hitsOf([&](const TSearchSink& sink) { searchMessagesDatabase(path, query, sink); });
    QStringList got;
    for (const TSearchHit& h : hits)
        got << QStringLiteral("%1 %2: %3")
                   .arg(h.conversation, h.fromMe ? QStringLiteral("me") : h.sender, h.snippet);
    QCOMPARE(got, found);
}

// Expected results read "sender: snippet", newest first. The rows cover a match in only one shard,
// a message stored twice but reported once, ordering across shards, folding of °C, and picture
// messages that must not match as text.
void TestMessageSearch::wechatShards_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found"); // "name: snippet", newest first
    QTest::newRow("group message in a shard") << "TRAIL" << QStringList{"Henry: Trail at 8?"};
    QTest::newRow("third shard only")
        << "third shard" << QStringList{"ivy_88: Only in the third shard"};
    QTest::newRow("stored twice, one hit")
        << "moving to the new" << QStringList{"Gracie: Hello! Moving to the new phone today."};
    QTest::newRow("over shards, newest first")
        << "hi"
        << QStringList{"ivy_88: Only in the third shard", "我: Hi Henry",
                       "我: Hi Grace, long time!"};
    QTest::newRow("degree sign") << "21°c" << QStringList{"Weather Daily: Sunny, 21°C"};
    QTest::newRow("pictures are not text") << "img" << QStringList{};
}

// The session opens the account's MM.sqlite through the record dictionary. InitFriends runs before
// searchSources is read, and the account is expected to yield four databases to scan.
void TestMessageSearch::wechatShards()
{
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    SampleBackup backup;
    wechat::addCurrentWechatAccount(backup);
    ChatFixture fx(backup);
    // Every database path of the account is relative to this folder inside the app's Documents.
    const QString root = QStringLiteral("Applications/com.tencent.xin/Documents/%1/")
                             .arg(wechat::accountFolder(wechat::kCurrentAccount));
    TChatSession session(GetRealFileName(fx.backupPath, fx.recordDict.value(root + "DB/MM.sqlite")),
                         fx.recordDict, fx.backupPath, root, fx.tempPath);
    session.InitFriends();
    QCOMPARE(session.searchSources().size(), size_t(4));

    // The search is handed only the session's sources and names, so it runs without touching the
    // session itself.
    const std::vector<TSearchHit> hits = hitsOf([&](const TSearchSink& sink) {
        searchWechatDatabases(session.searchSources(), session.searchNames(), query, sink);
    });
    QStringList got;
    for (const TSearchHit& h : hits) {
        got << h.sender + QStringLiteral(": ") + h.snippet;
        // The hit names a message of a listed conversation that the window can open.
        const TFriendInfo* f = session.friendInfo(h.conversation);
        QVERIFY(f);
        const auto conversation = session.openConversation(*f);
        bool there = false;
        // Opens the conversation and looks for a row with the same local id whose time, in
        // seconds, times 1000 equals the hit's dateMs. Once found, the || stops further
        // comparisons.
        for (int i = 0; i < conversation->count(); ++i)
            there = there || (conversation->row(i).localId == h.messageId &&
                              conversation->row(i).createTime * 1000 == h.dateMs);
        QVERIFY(there);
    }
    QCOMPARE(got, found);
}

// TSearchRunner runs each search on another thread. Calling start again must stop the running
// search, discard anything it still delivers, and report finished only for the newer search.
void TestMessageSearch::replacedSearchDeliversNothing()
{
    TSearchRunner runner;
    QSignalSpy hits(&runner, &TSearchRunner::hitsFound);
    QSignalSpy finished(&runner, &TSearchRunner::finished);
    // Atomic because the worker thread writes it while the test thread reads it.
    std::atomic<bool> firstStopped{false};
    // A search that keeps finding until it is told to stop.
    runner.start([&firstStopped](const TSearchSink& sink) {
        // Keeps delivering one hit every 2 ms until the sink reports cancellation, so it ends only
        // when the runner stops it.
        while (!sink.isCancelled()) {
            TSearchHit h;
            h.conversation = QStringLiteral("old");
            sink.deliver({h});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        firstStopped = true;
    });
    // QTRY_VERIFY runs the event loop while it waits, so hits reach the spy while the search is
    // still running.
    QTRY_VERIFY(hits.count() > 0); // its first hits arrive while it runs
    // Replacing the search here is what must cancel the first loop.
    runner.start([](const TSearchSink& sink) {
        TSearchHit h;
        h.conversation = QStringLiteral("new");
        sink.deliver({h});
    });
    // Clearing after the replacement leaves the spy only what arrives from now on.
    hits.clear();
    // One finished signal means the cancelled first search reported none of its own.
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(firstStopped);
    // Flushes any queued deliveries, so a stale "old" hit would show up before the count below.
    QCoreApplication::processEvents();
    QCOMPARE(hits.count(), 1);
    QCOMPARE(hits[0][0].value<std::vector<TSearchHit>>().at(0).conversation, QStringLiteral("new"));
    // An empty message in finished means success.
    QCOMPARE(finished[0][0].toString(), QString());

    // A failure is reported, not thrown across the thread.
    runner.start([](const TSearchSink&) { throw Error(QStringLiteral("disk gone")); });
    // The thrown Error is caught on the worker thread and its text arrives as the finished
    // argument.
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(finished[1][0].toString(), QStringLiteral("disk gone"));
}

// Each row gives a day and the index of the first message on or after it. A day with no messages
// moves on to the next one, and a day after every message gives the list size.
void TestMessageSearch::firstOnOrAfter_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("index");
    QTest::newRow("before all") << QDate(2020, 1, 1) << 0;
    QTest::newRow("a day with messages") << QDate(2023, 3, 5) << 1;
    QTest::newRow("a day without, the next one") << QDate(2023, 3, 6) << 3;
    QTest::newRow("after all") << QDate(2024, 1, 1) << 4;
}

void TestMessageSearch::firstOnOrAfter()
{
    QFETCH(QDate, day);
    QFETCH(int, index);
    // Builds local-time milliseconds at a whole hour.
    const auto at = [](int y, int m, int d, int h) {
        return QDateTime(QDate(y, m, d), QTime(h, 0)).toMSecsSinceEpoch();
    };
    // Times are 23:00 on the 4th, 0:00 and 22:00 on the 5th, and 8:00 on the 9th. So the 5th gives
    // index 1, since midnight belongs to that day; the 6th finds nothing until index 3; and a
    // later day gives 4.
    const std::vector<qint64> dates = {at(2023, 3, 4, 23), at(2023, 3, 5, 0), at(2023, 3, 5, 22),
                                       at(2023, 3, 9, 8)};
    QCOMPARE(::firstOnOrAfter(dates, day), index);
}

// A default TDateRange has no bounds, contains every time, and has empty text. Setting from, to,
// or both changes the wording, and the end day counts through its last second.
void TestMessageSearch::dateRange()
{
    const qint64 noon = QDateTime(QDate(2023, 3, 5), QTime(12, 0)).toMSecsSinceEpoch();
    const qint64 lastSecond = QDateTime(QDate(2023, 3, 5), QTime(23, 59, 59)).toMSecsSinceEpoch();
    TDateRange r;
    QVERIFY(r.isAll() && r.contains(noon) && r.text().isEmpty());
    r.from = QDate(2023, 3, 5);
    QVERIFY(r.contains(noon));
    QCOMPARE(r.text(), QStringLiteral("from 2023-03-05"));
    r.to = QDate(2023, 3, 5);
    QVERIFY(r.contains(lastSecond)); // the last day is whole
    // One second after 23:59:59 is midnight of the next day, so it falls outside the range.
    QVERIFY(!r.contains(lastSecond + 1000));
    QCOMPARE(r.text(), QStringLiteral("2023-03-05 \u2013 2023-03-05"));
    // Clearing from makes the range open-ended toward the past, so even time 0 is inside it.
    r.from.reset();
    QVERIFY(r.contains(0));
    QCOMPARE(r.text(), QStringLiteral("until 2023-03-05"));
}

// Four messages at 23:00 on the 1st, 0:00 and 23:00 on the 2nd, and 0:00 on the 3rd. A range of
// just the 2nd must keep the messages with local ids 2 and 3.
void TestMessageSearch::exportOfDates()
{
    // Three days of a conversation; the export of the middle one holds its messages only and
    // says which dates it holds.
    const auto at = [](int day, int hour) {
        // Local-time seconds, the unit the message rows are given in.
        return QDateTime(QDate(2023, 5, day), QTime(hour, 0)).toSecsSinceEpoch();
    };
    wechat::Database db;
    const QString bob = QStringLiteral("wxid_bob");
    db.friends = {{bob, QStringLiteral("Bob"), {}, 3}};
    db.chats[bob] = {{at(1, 23), QStringLiteral("first day"), 1, 1, 1},
                     {at(2, 0), QStringLiteral("second day, at midnight"), 1, 0, 2},
                     {at(2, 23), QStringLiteral("second day, late"), 1, 1, 3},
                     {at(3, 0), QStringLiteral("third day"), 1, 0, 4}};
    ChatFixture fx(accountBackup(db));
    TChatSession session(fx.dbPath, fx.recordDict, fx.backupPath, fx.root, fx.tempPath);
    session.InitFriends();
    const auto all = session.openConversation(*session.friendInfo(bob));
    TDateRange range;
    range.from = range.to = QDate(2023, 5, 2);
    // Filters the opened conversation into a new one holding only the messages inside the range,
    // in their original order.
    const auto some = conversationOfDates(session, *all, range);
    QCOMPARE(some->count(), 2);
    QCOMPARE(some->row(0).localId, 2);
    QCOMPARE(some->row(1).localId, 3);

    QTemporaryDir out;
    // The title contains angle brackets, so the page must show them escaped.
    const QString folder = exportConversationFolder(
        session, *some, out.path(), {}, QStringLiteral("Messages of <%1>").arg(range.text()));
    QFile page(folder + QStringLiteral("/wechathistory.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    QVERIFY(text.contains(QStringLiteral("Messages of &lt;2023-05-02 \u2013 2023-05-02&gt;")));
    QVERIFY(text.contains(QStringLiteral("second day, late")));
    QVERIFY(!text.contains(QStringLiteral("first day")) &&
            !text.contains(QStringLiteral("third day")));

    // The Messages export's page says it the same way.
    const QString messagesPage = messagesExportPage(QStringLiteral("Ana"), QString(),
                                                    QStringLiteral("Messages of <b>x</b>"));
    QVERIFY(messagesPage.contains(QStringLiteral("Messages of &lt;b&gt;x&lt;/b&gt;")));
    // Without a title argument the page has no range element.
    QVERIFY(!messagesExportPage(QStringLiteral("Ana"), QString())
                 .contains(QStringLiteral("class=\"range\"")));
}

QTEST_GUILESS_MAIN(TestMessageSearch)
#include "tst_messagesearch.moc"
