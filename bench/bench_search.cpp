// Times the search across every conversation on generated data: an sms.db of 1,000,000
// messages in 2,000 conversations (one in ten with its text only in attributedBody, some in
// Chinese, some with accents), a WeChat account of 1,000,000 messages in four shards and a
// WhatsApp ChatStorage.sqlite of 1,000,000 messages in 2,000 chats (one in ten a group). For
// each: the first hits delivered, all hits, beside the sqlite3 tool running LIKE '%word%' over
// the same text column in the same run; and the memory the search took (peak resident size
// above what the process held before). Goals: first hits under 300 ms, all under 1.5 s and at
// most 1.5x sqlite3's time, under 200 MB.
// Run: build/bench/bench_search [messages]
#include "AttributedBody.h"
#include "chat/MessageSearch.h"
#include "chat/MessagesStore.h"
#include "chat/WhatsAppStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

// Runs one or more statements; on failure the SQLite message is copied into a std::string before
// sqlite3_free releases it, and then thrown as std::runtime_error.
void exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "sqlite failure";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

// Opens or creates the file and leaves a transaction open, so every insert after it goes into one
// transaction; each generator here ends with exec(db, "COMMIT") and sqlite3_close.
sqlite3* create(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create database");
    // No rollback journal and no syncing to disk, which makes writing a million rows much faster.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    return db;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so callers can pass temporaries such as toUtf8()
// results that are gone after the call; the length is passed, so no terminating zero is needed.
void bindText(sqlite3_stmt* s, int i, const QByteArray& t)
{
    sqlite3_bind_text(s, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
}

// Plain, accented, German, Chinese and emoji words, so searches run over multi-byte UTF-8; the
// benchmark looks for "北京" and for "cafe" against "Café".
const char* const kWords[] = {
    "the",    "meeting", "tomorrow", "dinner", "at",   "seven", "bring",  "umbrella", "weather",
    "train",  "late",    "office",   "coffee", "call", "me",    "when",   "you",      "arrive",
    "thanks", "sure",    "weekend",  "plans",  "Café", "naïve", "Straße", "晚上",     "一起",
    "吃饭",   "北京",    "好的",     "明天",   "😊",    "🎉",     "photo",  "birthday", "party"};

// 3 to 14 words, since bounded(12) returns 0 to 11, each drawn uniformly from kWords and joined by
// single spaces.
QString sentence(QRandomGenerator& random)
{
    QStringList words;
    const int n = 3 + int(random.bounded(12));
    for (int i = 0; i < n; ++i)
        words << QString::fromUtf8(kWords[random.bounded(int(std::size(kWords)))]);
    return words.join(u' ');
}

// The needle: one message in about two thousand holds it.
QString withNeedle(QRandomGenerator& random, const QString& text)
{
    // The draw is made on every call, hit or not, so the random sequence and with it the data stay
    // the same for a seed; with 1,000,000 messages about 500 end in " Zanzibar".
    return random.bounded(2000) == 0 ? text + QStringLiteral(" Zanzibar") : text;
}

// Builds the tables the search reads: conversation i gets handle i and chat i with the same
// identifier, and each message goes into a random chat through chat_message_join.
void makeSmsDb(const QString& path, int messages, int conversations)
{
    sqlite3* db = create(path);
    exec(db,
         "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
         "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT, display_name TEXT, "
         "style INTEGER);"
         "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, attributedBody "
         "BLOB, "
         "handle_id INTEGER, service TEXT, date INTEGER, is_from_me INTEGER, "
         "associated_message_type INTEGER DEFAULT 0);"
         "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY "
         "(chat_id, message_id));"
         "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);");
    sqlite3_stmt* h = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO handle VALUES (?, ?)", -1, &h, nullptr);
    sqlite3_stmt* c = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chat VALUES (?, ?, '', 45)", -1, &c, nullptr);
    // Identifier of conversation i: for example i = 1 gives "+49301000001".
    for (int i = 1; i <= conversations; ++i) {
        const QByteArray id = QStringLiteral("+4930%1").arg(1000000 + i).toUtf8();
        sqlite3_bind_int(h, 1, i);
        bindText(h, 2, id);
        sqlite3_step(h);
        sqlite3_reset(h);
        sqlite3_bind_int(c, 1, i);
        bindText(c, 2, id);
        sqlite3_step(c);
        sqlite3_reset(c);
    }
    sqlite3_stmt* m = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO message (ROWID, guid, text, attributedBody, handle_id, "
                       "service, date, is_from_me) "
                       "VALUES (?, ?, ?, ?, ?, 'iMessage', ?, ?)",
                       -1, &m, nullptr);
    sqlite3_stmt* j = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chat_message_join VALUES (?, ?)", -1, &j, nullptr);
    // Fixed seed, so the same message count always gives the same database; the order of the draws
    // (sentence, needle, chat) is part of that.
    QRandomGenerator random(26);
    for (int i = 1; i <= messages; ++i) {
        const QString text = withNeedle(random, sentence(random));
        // handle_id below is bound to this chat number, which matches the handle row with the same
        // ROWID made above.
        const int chat = 1 + int(random.bounded(conversations));
        // ROWIDs 10, 20, 30 and so on get a NULL text and their words only in attributedBody, so
        // the search must decode the blob to find them.
        const bool bodyOnly = i % 10 == 0;
        sqlite3_bind_int(m, 1, i);
        bindText(m, 2, QByteArray("G") + QByteArray::number(i));
        if (bodyOnly) {
            sqlite3_bind_null(m, 3);
            const QByteArray body = attributedBodyFor(text);
            sqlite3_bind_blob(m, 4, body.constData(), int(body.size()), SQLITE_TRANSIENT);
        } else {
            bindText(m, 3, text.toUtf8());
            sqlite3_bind_null(m, 4);
        }
        sqlite3_bind_int(m, 5, chat);
        // One minute apart, in nanoseconds: i = 1 gives (600000000 + 60) * 1e9; at i = 1,000,000
        // the value is about 6.6e17, well inside a 64-bit integer.
        sqlite3_bind_int64(m, 6, (600000000LL + i * 60LL) * 1000000000LL);
        // Odd ROWIDs are marked as sent by me, even ones as received.
        sqlite3_bind_int(m, 7, i % 2);
        sqlite3_step(m);
        sqlite3_reset(m);
        sqlite3_bind_int(j, 1, chat);
        sqlite3_bind_int(j, 2, i);
        sqlite3_step(j);
        sqlite3_reset(j);
    }
    // All four statements are finalized before the COMMIT and the close.
    for (sqlite3_stmt* s : {h, c, m, j})
        sqlite3_finalize(s);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// WeChat's name of a conversation's table.
QString tableOf(const QString& user)
{
    // "Chat_" followed by the 32 lowercase hex digits of the MD5 of the user's UTF-8 name.
    return QStringLiteral("Chat_") +
           QString::fromLatin1(
               QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Md5).toHex());
}

// A WhatsApp store of messages in chats, one in ten a group of five; every twelfth message a
// picture, one in four of those with a caption.
void makeWhatsAppDb(const QString& path, int messages, int chats)
{
    sqlite3* db = create(path);
    exec(db,
         "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID VARCHAR, "
         "ZPARTNERNAME VARCHAR, ZSESSIONTYPE INTEGER);"
         "CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, "
         "ZMEMBERJID VARCHAR, ZCONTACTNAME VARCHAR);"
         "CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, ZMEDIALOCALPATH VARCHAR, "
         "ZTITLE VARCHAR);"
         "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZMESSAGEDATE "
         "TIMESTAMP, ZISFROMME INTEGER, ZFROMJID VARCHAR, ZGROUPMEMBER INTEGER, ZTEXT VARCHAR, "
         "ZMESSAGETYPE INTEGER, ZMEDIAITEM INTEGER);"
         "CREATE INDEX ZWAMESSAGE_ZCHATSESSION_INDEX ON ZWAMESSAGE (ZCHATSESSION);");
    sqlite3_stmt* c = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ZWACHATSESSION VALUES (?, ?, ?, ?)", -1, &c, nullptr);
    sqlite3_stmt* g = nullptr;
    // Z_PK is left out, so SQLite numbers members 1, 2, 3 in insertion order; groups are every
    // tenth chat with five members each, so group chat c owns Z_PK (c/10 - 1) * 5 + 1 to (c/10) *
    // 5.
    sqlite3_prepare_v2(db, "INSERT INTO ZWAGROUPMEMBER (ZCHATSESSION, ZMEMBERJID, ZCONTACTNAME) "
                           "VALUES (?, ?, ?)", -1, &g, nullptr);
    for (int i = 1; i <= chats; ++i) {
        const bool group = i % 10 == 0;
        sqlite3_bind_int(c, 1, i);
        // A group chat gets a "1203630<i>@g.us" id and ZSESSIONTYPE 1; any other chat gets a
        // "4930<1000000+i>@s.whatsapp.net" id and 0.
        bindText(c, 2, (group ? QStringLiteral("1203630%1@g.us").arg(i)
                              : QStringLiteral("4930%1@s.whatsapp.net").arg(1000000 + i))
                           .toUtf8());
        bindText(c, 3, QStringLiteral("Chat %1").arg(i).toUtf8());
        sqlite3_bind_int(c, 4, group ? 1 : 0);
        sqlite3_step(c);
        sqlite3_reset(c);
        for (int m = 0; group && m < 5; ++m) {
            sqlite3_bind_int(g, 1, i);
            bindText(g, 2, QStringLiteral("4930%1@s.whatsapp.net").arg(2000000 + i * 5 + m).toUtf8());
            bindText(g, 3, QStringLiteral("Member %1.%2").arg(i).arg(m).toUtf8());
            sqlite3_step(g);
            sqlite3_reset(g);
        }
    }
    sqlite3_finalize(c);
    sqlite3_finalize(g);
    sqlite3_stmt* item = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ZWAMEDIAITEM VALUES (?, ?, ?)", -1, &item, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ZWAMESSAGE VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &s,
                       nullptr);
    // Fixed seed; per message the draws are chat, sender, maybe the group member, then the words
    // of the text or caption.
    QRandomGenerator random{7};
    for (int i = 1; i <= messages; ++i) {
        const int chat = 1 + int(random.bounded(chats));
        const bool group = chat % 10 == 0;
        const bool fromMe = random.bounded(2) == 0;
        const bool picture = i % 12 == 0;
        sqlite3_bind_int(s, 1, i);
        sqlite3_bind_int(s, 2, chat);
        sqlite3_bind_double(s, 3, 600000000.0 + i * 60.0);
        sqlite3_bind_int(s, 4, fromMe ? 1 : 0);
        // Only a received message in a group names the group and one of its members: for chat 20
        // the member is drawn from Z_PK 6 to 10, following the numbering above.
        if (group && !fromMe) {
            bindText(s, 5, QStringLiteral("1203630%1@g.us").arg(chat).toUtf8());
            sqlite3_bind_int(s, 6, (chat / 10 - 1) * 5 + 1 + int(random.bounded(5)));
        } else {
            sqlite3_bind_null(s, 5);
            sqlite3_bind_null(s, 6);
        }
        // Every twelfth message is a picture: a media item whose Z_PK equals the message's, a NULL
        // ZTEXT and ZMESSAGETYPE 1; the rest are text with type 0.
        if (picture) {
            sqlite3_bind_int(item, 1, i);
            bindText(item, 2, QStringLiteral("Media/%1.jpg").arg(i).toUtf8());
            // i is already a multiple of 12 here, so i % 48 == 0 holds for every fourth picture,
            // the ones that get a caption.
            if (i % 48 == 0)
                bindText(item, 3, withNeedle(random, sentence(random)).toUtf8());
            else
                sqlite3_bind_null(item, 3);
            sqlite3_step(item);
            sqlite3_reset(item);
            sqlite3_bind_null(s, 7);
            sqlite3_bind_int(s, 8, 1);
            sqlite3_bind_int(s, 9, i);
        } else {
            bindText(s, 7, withNeedle(random, sentence(random)).toUtf8());
            sqlite3_bind_int(s, 8, 0);
            sqlite3_bind_null(s, 9);
        }
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(item);
    sqlite3_finalize(s);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// A shard with tables conversations, each of perTable messages.
TWechatSearchSource makeShard(const QString& path, int shard, int tables, int perTable,
                              QHash<QString, QString>& names, bool reuse)
{
    // An earlier run left the files: no database is opened, and the table list and names are
    // rebuilt exactly as the writing branch makes them, so this assumes the same shard, tables and
    // perTable values as that run.
    if (reuse) {
        TWechatSearchSource source;
        source.path = path;
        for (int t = 0; t < tables; ++t) {
            const QString user = QStringLiteral("wxid_%1_%2").arg(shard).arg(t);
            names.insert(user, QStringLiteral("Friend %1.%2").arg(shard).arg(t));
            source.tables.append({tableOf(user), user});
        }
        return source;
    }
    sqlite3* db = create(path);
    TWechatSearchSource source;
    source.path = path;
    // Seeded by the shard number, so each shard's words repeat between runs and differ between
    // shards.
    QRandomGenerator random{quint32(shard)};
    for (int t = 0; t < tables; ++t) {
        const QString user = QStringLiteral("wxid_%1_%2").arg(shard).arg(t);
        const QString table = tableOf(user);
        names.insert(user, QStringLiteral("Friend %1.%2").arg(shard).arg(t));
        source.tables.append({table, user});
        // The table names hold only letters, digits and an underscore, so they go into the SQL
        // without quoting.
        exec(db,
             QStringLiteral("CREATE TABLE %1 (TableVer INTEGER, MesLocalID INTEGER PRIMARY KEY, "
                            "MesSvrID INTEGER, CreateTime INTEGER, Message TEXT, Status INTEGER, "
                            "ImgStatus INTEGER, Type INTEGER, Des INTEGER)")
                 .arg(table)
                 .toUtf8()
                 .constData());
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(
            db,
            QStringLiteral("INSERT INTO %1 (MesLocalID, CreateTime, Message, Type, Des) "
                           "VALUES (?, ?, ?, ?, ?)")
                .arg(table)
                .toUtf8()
                .constData(),
            -1, &s, nullptr);
        // Every twelfth row is a picture stored as XML with Type 3, the others text with Type 1;
        // adding t to CreateTime puts each table's messages a few seconds apart.
        for (int i = 1; i <= perTable; ++i) {
            const bool picture = i % 12 == 0;
            const QString text = picture ? QStringLiteral("<msg><img length=\"1000\"/></msg>")
                                         : withNeedle(random, sentence(random));
            sqlite3_bind_int(s, 1, i);
            sqlite3_bind_int64(s, 2, 1500000000LL + i * 60LL + t);
            bindText(s, 3, text.toUtf8());
            sqlite3_bind_int(s, 4, picture ? 3 : 1);
            sqlite3_bind_int(s, 5, i % 2);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
    return source;
}

// The process's own memory (RssAnon, MB): the database files SQLite maps count elsewhere, as
// the page cache they are.
double ownMemory()
{
    // A line reads like "RssAnon:   204800 kB": mid(8) drops the label, the first field is
    // kilobytes, and dividing by 1024 gives MB, here 200; without the file or the line the result
    // is 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("RssAnon:"))
                return line.mid(8).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// CPU seconds of this thread, and of the children waited for: steadier than wall time while
// other work shares the machine.
double threadCpu()
{
    // Counts only the calling thread, so work on any other thread, the memory sampler included, is
    // not in it.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double childrenCpu()
{
    // Only children that have ended and been waited for are counted, so the difference taken
    // around one finished sqlite3 run is that run's CPU time.
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// Set by every sqliteLike call and read right after it; the WeChat loop adds it up over the
// shards.
double g_likeCpuMs = 0; // of the last sqliteLike

// Wall time of a whole sqlite3 process, startup included, waiting at most 600,000 ms; its output,
// the count, is not read, and its error text is printed only on a nonzero exit code.
double sqliteLike(const QString& path, const QString& sql)
{
    const double cpu = childrenCpu();
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path, sql});
    p.waitForFinished(600000);
    const double ms = timer.nsecsElapsed() / 1e6;
    g_likeCpuMs = (childrenCpu() - cpu) * 1000;
    if (p.exitCode() != 0)
        std::fprintf(stderr, "sqlite3: %s\n", p.readAllStandardError().constData());
    return ms;
}

struct Run
{
    // firstMs stays -1 when no batch arrives, that is when the word has no hits.
    double firstMs = -1, allMs = 0, cpuMs = 0, peakMb = 0;
    size_t hits = 0;
};

// Takes a memory baseline, samples the process's memory every 20 ms on another thread while the
// search runs, and times both the first batch and the sorted end result; a peak shorter than 20 ms
// can be missed, which is why a last reading is taken at the end.
Run measure(const std::function<void(const TSearchSink&)>& search)
{
    const double before = ownMemory();
    std::atomic<bool> done{false};
    // Only the sampler thread writes this until it is joined, so the read and store in its loop
    // are not racing another writer.
    std::atomic<double> peak{before};
    // Sampled while the search runs: the highest is its peak.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), ownMemory());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Run run;
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadCpu();
    TSearchSink sink;
    std::vector<TSearchHit> kept; // as the window's list keeps them
    sink.deliver = [&](std::vector<TSearchHit>&& batch) {
        if (run.firstMs < 0)
            run.firstMs = timer.nsecsElapsed() / 1e6;
        kept.insert(kept.end(), std::make_move_iterator(batch.begin()),
                    std::make_move_iterator(batch.end()));
    };
    search(sink);
    // Sorting is inside the timed span, so "all" includes putting the hits in order.
    std::sort(kept.begin(), kept.end(), searchHitBefore);
    run.allMs = timer.nsecsElapsed() / 1e6;
    run.cpuMs = (threadCpu() - cpu) * 1000;
    run.hits = kept.size();
    // Set only after the timings are read; join comes before the final reading, so peak is no
    // longer written when it is read.
    done = true;
    sampler.join();
    run.peakMb = std::max(peak.load(), ownMemory()) - before;
    return run;
}

// The ratios divide this search by sqlite3: allMs 900 against likeMs 600 gives 1.50, exactly the
// goal; a likeMs of 0 gives an infinite ratio.
void report(const char* what, const Run& r, double likeMs, double likeCpuMs)
{
    std::printf(
        "%s: %zu hits; first hits %.0f ms (goal < 300), all %.0f ms (goal < 1500), CPU "
        "%.0f ms; sqlite3 LIKE %.0f ms, CPU %.0f ms; ratio %.2f, of CPU %.2f (goal <= 1.5); "
        "memory +%.0f MB (goal < 200)\n",
        what, r.hits, r.firstMs, r.allMs, r.cpuMs, likeMs, likeCpuMs, r.allMs / likeMs,
        r.cpuMs / likeCpuMs, r.peakMb);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // At least 1000 messages; a non-numeric argument makes atoi return 0, which also becomes 1000.
    const int messages = argc > 1 ? std::max(1000, atoi(argv[1])) : 1000000;
    QTemporaryDir temporary;
    // BENCH_DATA=FOLDER keeps the generated databases there and uses them again.
    const QString kept = qEnvironmentVariable("BENCH_DATA");
    const QDir dir(kept.isEmpty() ? temporary.path() : kept);
    // Reuse needs BENCH_DATA and an sms.db already in that folder; sms.db and the shards are then
    // not written again.
    const bool reuse = !kept.isEmpty() && QFile::exists(dir.filePath(QStringLiteral("sms.db")));
    QElapsedTimer making;
    making.start();
    const QString sms = dir.filePath(QStringLiteral("sms.db"));
    if (!reuse)
        makeSmsDb(sms, messages, 2000);
    QHash<QString, QString> names;
    std::vector<TWechatSearchSource> shards;
    const int perTable = 1000;
    // Messages are split over 4 shards of perTable-row tables: 1,000,000 gives 250 tables per
    // shard; 1000 gives 0, raised to 1, so 4000 WeChat messages.
    const int tables = std::max(1, messages / 4 / perTable);
    for (int s = 1; s <= 4; ++s)
        shards.push_back(makeShard(dir.filePath(QStringLiteral("message_%1.sqlite").arg(s)), s,
                                   tables, perTable, names, reuse));
    const QString whatsApp = dir.filePath(QStringLiteral("ChatStorage.sqlite"));
    // Even when reusing, a folder without ChatStorage.sqlite gets one made.
    if (!reuse || !QFile::exists(whatsApp))
        makeWhatsAppDb(whatsApp, messages, 2000);
    const TContactNames noNames;
    const TWhatsAppStore whatsAppStore(whatsApp, noNames, {});
    std::printf("generated %d messages each in %.1f s\n", messages, making.nsecsElapsed() / 1e9);

    for (const QString& word :
         {QStringLiteral("zanzibar"), QStringLiteral("北京"), QStringLiteral("cafe")}) {
        // sqlite3's LIKE folds case for ASCII only, so "zanzibar" still finds "Zanzibar" but
        // "cafe" would not find "Café"; the accented form is given to LIKE instead, while the
        // search itself gets the plain word.
        const QString like = QString(word).replace(QStringLiteral("cafe"), QStringLiteral("café"));
        const Run smsRun =
            measure([&](const TSearchSink& sink) { searchMessagesDatabase(sms, word, sink); });
        // LIKE reads only the text column, so the tenth of messages kept only in attributedBody is
        // not in its count.
        const double smsLike = sqliteLike(
            sms, QStringLiteral("SELECT count(*) FROM message WHERE text LIKE '%%1%'").arg(like));
        report(qPrintable(QStringLiteral("sms.db, \"%1\"").arg(word)), smsRun, smsLike,
               g_likeCpuMs);

        const Run wxRun = measure(
            [&](const TSearchSink& sink) { searchWechatDatabases(shards, names, word, sink); });
        double wxLike = 0;
        double wxLikeCpu = 0;
        // One sqlite3 process per shard; wall and CPU times are summed over the four.
        for (const TWechatSearchSource& shard : shards) {
            QStringList parts;
            for (const auto& table : shard.tables)
                parts << QStringLiteral("SELECT Message FROM %1 WHERE Message LIKE '%%2%'")
                             .arg(table.first, like);
            // A compound SELECT holds at most 500 parts: in groups.
            QStringList groups;
            // With 250 tables per shard this is one statement; 1000 tables would give statements
            // of 400, 400 and 200 parts, each printing its own count.
            for (qsizetype i = 0; i < parts.size(); i += 400)
                groups << QStringLiteral("SELECT count(*) FROM (%1);")
                              .arg(parts.mid(i, 400).join(QStringLiteral(" UNION ALL ")));
            wxLike += sqliteLike(shard.path, groups.join(u' '));
            wxLikeCpu += g_likeCpuMs;
        }
        report(qPrintable(QStringLiteral("WeChat, 4 shards, \"%1\"").arg(word)), wxRun, wxLike,
               wxLikeCpu);

        const Run waRun =
            measure([&](const TSearchSink& sink) { whatsAppStore.search(word, sink); });
        // The left join takes a picture's caption when the message has no text, so text and
        // captions are both searched, as in the generated data.
        const double waLike = sqliteLike(
            whatsApp,
            QStringLiteral("SELECT count(*) FROM ZWAMESSAGE m LEFT JOIN ZWAMEDIAITEM mi ON mi.Z_PK "
                           "= m.ZMEDIAITEM WHERE coalesce(m.ZTEXT, mi.ZTITLE) LIKE '%%1%'")
                .arg(like));
        report(qPrintable(QStringLiteral("WhatsApp, \"%1\"").arg(word)), waRun, waLike,
               g_likeCpuMs);
    }
    return 0;
}
