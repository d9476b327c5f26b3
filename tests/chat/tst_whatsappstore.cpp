// The WhatsApp reader on generated ChatStorage.sqlite files of two schema vintages: every kind
// of entry, names from the address book, the chat and the people's own names, a medium the
// backup lacks, rows that live only in the -wal; the page and the export made from them; the
// search of every chat.
#include "chat/ConversationExport.h"
#include "chat/ConversationPage.h"
#include "chat/MessagesStore.h"
#include "chat/WhatsAppStore.h"
#include "tables/VCard.h"
#include "util/Error.h"
#include "util/WorkFolder.h"

#include "PhoneDatabases.h"
#include "SearchHits.h"
#include "WhatsAppData.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>
#include <thread>
#include <memory>

using whatsapp::Vintage;
// Lets Vintage be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(Vintage)

namespace {

// Creates the parent folders and writes every byte. It stops the whole run with qFatal on any
// failure, because every check that follows relies on complete files.
QString write(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(folder).filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString kindWord(const TEntryMedia& m)
{
    // mkFile breaks out to the return after the switch, so it and any value outside the listed
    // kinds read "file".
    switch (m.kind) {
    case TMediaKind::mkPicture:
        return m.sticker ? QStringLiteral("sticker") : QStringLiteral("picture");
    case TMediaKind::mkVideo:
        return QStringLiteral("video");
    case TMediaKind::mkAudio:
        return QStringLiteral("audio");
    case TMediaKind::mkFile:
        break;
    }
    return QStringLiteral("file");
}

// One line per entry: who, text, flags, media, quote, location and card.
QString summary(const TChatEntry& e)
{
    // Notices, the group events, print as "-- text" with no sender, flags or media.
    if (e.notice)
        return QStringLiteral("-- ") + e.text;
    // Names the owner "me", e.g. "me: Remember this [starred]".
    QString line = (e.fromMe ? QStringLiteral("me") : e.sender) + QStringLiteral(": ") + e.text;
    // Appended without a space; a deleted entry has empty text, so the line reads "name:
    // [deleted]".
    if (e.deleted)
        line += QStringLiteral("[deleted]");
    if (e.starred)
        line += QStringLiteral(" [starred]");
    for (const TEntryMedia& m : e.media) {
        // Each medium adds " {kind name", then its seconds when positive and "missing" when it has
        // no key, e.g. " {audio 91bc-voice.opus 2s}".
        line += QStringLiteral(" {%1 %2").arg(kindWord(m), m.name);
        if (m.seconds > 0)
            line += QStringLiteral(" %1s").arg(m.seconds);
        if (m.key.isEmpty())
            line += QStringLiteral(" missing");
        line += u'}';
    }
    if (e.quotes)
        line += QStringLiteral(" (quote %1: %2)").arg(e.quoteSender, e.quoteText);
    // Six decimals, so that the coordinates can be compared as text.
    if (e.hasLocation)
        line += QStringLiteral(" <location %1,%2 %3>")
                    .arg(e.latitude, 0, 'f', 6)
                    .arg(e.longitude, 0, 'f', 6)
                    .arg(e.locationLabel);
    if (e.hasContact)
        line += QStringLiteral(" <contact %1 | %2>").arg(e.contactName, e.contactNumbers.join(u','));
    return line;
}

QStringList summaries(const std::vector<TChatEntry>& entries)
{
    QStringList lines;
    for (const TChatEntry& e : entries)
        lines << summary(e);
    return lines;
}

// Names with non-ASCII letters and raw markup: the store must hand them over unchanged, and the
// page test checks that none of the markup survives as markup.
const QString kZhang = QStringLiteral("张伟");
const QString kZoe = QStringLiteral("Zoë Müller-Lüdenscheid");
const QString kGroup = QStringLiteral("<img src=x onerror=alert(1)> Family");
const QString kBob = QStringLiteral("~<b>Bob</b>");

// A sample written out: the database and the media the backup holds.
struct Written
{
    // The folder, and so the database and media written into it, lives as long as this Written.
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    QString db;
    // Maps a medium's path in the container to its key.
    std::function<QString(const QString&)> keyOf;
};

Written writeSample(const whatsapp::Sample& sample)
{
    Written w;
    const QString root = w.dir->path();
    // The database sits at the folder's root and the media under container/, mirroring where the
    // sample's paths point.
    w.db = write(root, QStringLiteral("ChatStorage.sqlite"), sample.db);
    for (const whatsapp::File& f : sample.files)
        write(root, QStringLiteral("container/") + f.path, f.content);
    // Keys are the files' paths here; a file the backup lacks has none.
    w.keyOf = [root](const QString& path) {
        const QString file = QDir(root).filePath(QStringLiteral("container/") + path);
        return QFile::exists(file) ? file : QString();
    };
    return w;
}

} // namespace

class TestWhatsAppStore final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void conversationsAndNames_data();
    void conversationsAndNames();
    void entryKinds_data();
    void entryKinds();
    void groupNamesEventsAndReplies();
    void rowsInTheWriteAheadLog();
    void mediaItemsPointingAtOneMessage();
    void notAWhatsAppDatabase_data();
    void notAWhatsAppDatabase();
    void pageEscapesEverythingAndLinksOnlyTheWeb();
    void exportWritesPageMediaAndCsv();
    void vCardContacts_data();
    void vCardContacts();
    void numbers_data();
    void numbers();
    void search_data();
    void search();
    void readersAtOnce();

private:
    // m_dir holds the address book that m_names reads, and m_written holds one sample per vintage.
    // All three are built once in initTestCase and shared by the tests.
    QTemporaryDir m_dir;
    std::unique_ptr<TContactNames> m_names;
    std::map<Vintage, Written> m_written;
};

namespace {

// The hits of store's search for text, newest first: "<chat>/<sender or me>: <snippet>"; each
// hit names an entry of its chat, with that entry's date.
QStringList searched(const TConversationSource& store, const QString& text,
                     std::atomic<bool>* cancelled = nullptr)
{
    // hitsOf gathers the hits the store delivers to the sink, stopping when cancelled is set.
    QStringList out;
    for (const TSearchHit& h :
         hitsOf([&](const TSearchSink& sink) { store.search(text, sink); }, cancelled)) {
        const auto entries = store.entries(h.conversation);
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const TChatEntry& e) { return e.id == h.messageId; });
        // Each hit must name an entry of its conversation with the same date and sender side. A
        // mismatch adds a "no entry" line, so the comparison fails with the cause visible.
        if (entry == entries.end() || entry->dateMs != h.dateMs || entry->fromMe != h.fromMe)
            out << QStringLiteral("no entry for %1/%2").arg(h.conversation).arg(h.messageId);
        // e.g. "3/me: Hi Bob", with the conversation id, then the sender or "me", then the
        // snippet.
        out << QStringLiteral("%1/%2: %3")
                   .arg(h.conversation, h.fromMe ? QStringLiteral("me") : h.sender, h.snippet);
    }
    return out;
}

} // namespace

void TestWhatsAppStore::search_data()
{
    QTest::addColumn<Vintage>("vintage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("hits");
    // Every case is added once for each vintage, and the row name starts with the vintage, e.g.
    // "older: nothing".
    for (Vintage v : {Vintage::Older, Vintage::Newer}) {
        const char* name = v == Vintage::Older ? "older" : "newer";
        const auto row = [&](const char* what) {
            // newRow returns the row's data; handing back its address lets the lambda add the
            // vintage and each *row(...) line stream the text and the hits.
            return &(QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(name, what))) << v);
        };
        *row("a group's member by the chat's name") << "bye ALL"
                                                    << QStringList{"2/Alice WA: Bye all"};
        *row("accent in the query, by the address book")
            << QStringLiteral("HALLO AUS BERLÍN")
            << QStringList{"2/" + kZoe + ": Hallo aus Berlin"};
        // Newest first, over every chat; the owner's own as "me".
        *row("every chat") << "bob"
                           << QStringList{"3/me: Hi Bob", "3/Bob WA: Hey, it's Bob",
                                          "2/" + kBob + ": </div><script>bob()</script>"};
        *row("markup as text") << "<SCRIPT>"
                               << QStringList{"2/" + kBob + ": </div><script>bob()</script>",
                                              "1/me: <script>alert('x')</script> & <b>bold</b>"};
        // Group events carry the group's name, not a message of anyone's.
        *row("no event") << "family" << QStringList{};
        *row("nothing") << "kuchen" << QStringList{};
        // A caption is found where the vintage keeps one.
        *row("caption") << "sunset"
                        << (v == Vintage::Newer
                                ? QStringList{"1/" + kZhang + ": Beach <sunset>"}
                                : QStringList{});
    }
}

void TestWhatsAppStore::search()
{
    QFETCH(Vintage, vintage);
    QFETCH(QString, text);
    QFETCH(QStringList, hits);
    const Written& w = m_written.at(vintage);
    // Each run opens a fresh store on the shared sample.
    const TWhatsAppStore store(w.db, *m_names, w.keyOf);
    QCOMPARE(searched(store, text), hits);
    // A search cancelled before it starts hands over nothing.
    std::atomic<bool> cancelled{true};
    // With the flag already set, the search must deliver no hits at all.
    QCOMPARE(searched(store, text, &cancelled), QStringList{});
}

void TestWhatsAppStore::initTestCase()
{
    // UTC, so that the ISO dates compared below and the dates in the CSV are the stored UTC times.
    qputenv("TZ", "UTC");
    QVERIFY(m_dir.isValid());
    // The names are read from an address-book file written into m_dir, which outlives them.
    m_names = std::make_unique<TContactNames>(
        write(m_dir.path(), QStringLiteral("AddressBook.sqlitedb"), PhoneDatabases::addressBook()));
    // The second argument false gives a sample without a -wal; rowsInTheWriteAheadLog passes true
    // and gets one.
    for (Vintage v : {Vintage::Older, Vintage::Newer})
        m_written.emplace(v, writeSample(whatsapp::chatStorage(v, false)));
}

void TestWhatsAppStore::conversationsAndNames_data()
{
    QTest::addColumn<Vintage>("vintage");
    QTest::newRow("older") << Vintage::Older;
    QTest::newRow("newer") << Vintage::Newer;
}

void TestWhatsAppStore::conversationsAndNames()
{
    QFETCH(Vintage, vintage);
    const Written& w = m_written.at(vintage);
    const TWhatsAppStore store(w.db, *m_names, w.keyOf);
    QCOMPARE(store.appName(), QStringLiteral("WhatsApp"));
    const auto list = store.conversations();
    // Newest first; the chat without messages is left out.
    QStringList titles;
    for (const TSourceConversation& c : list)
        titles << QStringLiteral("%1 %2 %3").arg(c.title).arg(c.count).arg(c.isGroup);
    // The private chat's title is the address book's name, not the app's; Bob is in no
    // address book and keeps the name the chat gave him.
    QCOMPARE(titles, (QStringList{QStringLiteral("Bob WA 2 0"), kGroup + QStringLiteral(" 7 1"),
                                  kZhang + QStringLiteral(" 13 0")}));
    // list[1] is the group; the members are named with the same rules as the senders.
    QCOMPARE(list[1].members, (QStringList{kZhang, kZoe, kBob, QStringLiteral("Alice WA")}));
    // The third conversation's last date is 12 minutes after its first entry (07:07:40): 13
    // entries, a minute apart.
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(list[2].lastDateMs, Qt::UTC).toString(Qt::ISODate),
             QStringLiteral("2025-01-31T07:19:40Z"));
}

void TestWhatsAppStore::entryKinds_data()
{
    QTest::addColumn<Vintage>("vintage");
    QTest::addColumn<QStringList>("expected");
    const QString folder = QStringLiteral("Media/8613800138000@s.whatsapp.net/a/b/");
    // One line per entry of the third conversation, in order. The empty strings are the lines that
    // differ between the vintages and are filled in below.
    QStringList common = {
        kZhang + QStringLiteral(": Hi! See https://example.com/path?a=1&b=<2> or javascript:alert(1)"),
        QStringLiteral("me: <script>alert('x')</script> & <b>bold</b>"),
        QString(), // the picture: its caption in the newer vintage only
        QStringLiteral("me:  {video 77aa-video.mp4 1s}"),
        kZhang + QStringLiteral(":  {audio 91bc-voice.opus 2s}"),
        QString(), // the document: its own name in the newer vintage only
        QString(), // the location: its label in the newer vintage only
        kZhang + QStringLiteral(":  <contact Erika <i>Mustermann</i> | +49 170 1234567>"),
        QString(), // the reply
        kZhang + QStringLiteral(": [deleted]"),
        kZhang + QStringLiteral(":  {sticker aa11-sticker.webp}"),
        kZhang + QStringLiteral(":  {picture dead-lost.jpg missing}"),
        QString()};
    // Without those fields, the older vintage has no caption, no document name, no location label,
    // no quote and no star.
    QStringList older = common;
    older[2] = kZhang + QStringLiteral(":  {picture 5f1c-picture.jpg}");
    older[5] = kZhang + QStringLiteral(":  {file 0c0d-document.pdf}");
    older[6] = QStringLiteral("me:  <location 52.516275,13.377704 >");
    older[8] = QStringLiteral("me: Nice photo!");
    older[12] = QStringLiteral("me: Remember this");
    QStringList newer = common;
    newer[2] = kZhang + QStringLiteral(": Beach <sunset> {picture 5f1c-picture.jpg}");
    newer[5] = kZhang + QStringLiteral(":  {file Report <2024>.pdf}");
    newer[6] = QStringLiteral("me:  <location 52.516275,13.377704 Brandenburger Tor>");
    // In the newer vintage the reply quotes the picture's caption together with its medium.
    newer[8] = QStringLiteral("me: Nice photo! (quote %1: Beach <sunset> [Photo: 5f1c-picture.jpg])")
                   .arg(kZhang);
    newer[12] = QStringLiteral("me: Remember this [starred]");
    QTest::newRow("older") << Vintage::Older << older;
    QTest::newRow("newer") << Vintage::Newer << newer;
}

void TestWhatsAppStore::entryKinds()
{
    QFETCH(Vintage, vintage);
    QFETCH(QStringList, expected);
    const Written& w = m_written.at(vintage);
    const TWhatsAppStore store(w.db, *m_names, w.keyOf);
    const auto list = store.conversations();
    // list[2] is the oldest conversation in the newest-first list: the private chat with 13
    // entries.
    const auto entries = store.entries(list[2].id);
    QCOMPARE(summaries(entries), expected);
    // Dates a minute apart from the first message's.
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(entries.front().dateMs, Qt::UTC).toString(Qt::ISODate),
             QStringLiteral("2025-01-31T07:07:40Z"));
    // 60000 ms, i.e. one minute between the first two entries.
    QCOMPARE(entries[1].dateMs - entries[0].dateMs, 60000);
    // Media the backup holds carry their Key; the voice note is the Ogg file itself.
    QFile voice(entries[4].media[0].key);
    QVERIFY(voice.open(QIODevice::ReadOnly));
    QCOMPARE(voice.read(4), QByteArray("OggS"));
}

void TestWhatsAppStore::groupNamesEventsAndReplies()
{
    // The group's senders: the address book by number (张伟, Zoë), the member's name in the
    // chat (Alice, whose own push name is not used then), the push name of someone in neither.
    for (Vintage vintage : {Vintage::Older, Vintage::Newer}) {
        const Written& w = m_written.at(vintage);
        const TWhatsAppStore store(w.db, *m_names, w.keyOf);
        // conversations()[1] is the group in both vintages.
        const QStringList lines = summaries(store.entries(store.conversations()[1].id));
        QStringList expected = {
            QStringLiteral("-- You created group “%1”").arg(kGroup),
            QStringLiteral("-- %1 joined").arg(kBob),
            kZhang + QStringLiteral(": Hello group"),
            kZoe + QStringLiteral(": Hallo aus Berlin"),
            kBob + QStringLiteral(": </div><script>bob()</script>"),
            QStringLiteral("Alice WA: Bye all"),
            QStringLiteral("-- Alice WA left")};
        // Only the newer vintage records the reply, so its fifth line gains the quote.
        if (vintage == Vintage::Newer)
            expected[4] += QStringLiteral(" (quote %1: Hello group)").arg(kZhang);
        QCOMPARE(lines, expected);
    }
}

void TestWhatsAppStore::rowsInTheWriteAheadLog()
{
    // The readable copy in the working folder carries ChatStorage.sqlite-wal beside it: its rows
    // show, and the chat they went to becomes the newest.
    const auto sample = whatsapp::chatStorage(Vintage::Newer, true);
    QVERIFY(!sample.wal.isEmpty());
    // A working folder named "whatsapp", where the readable copy and its -wal are written.
    TWorkFolder work(QStringLiteral("whatsapp"));
    const QString db = write(work.path(), QStringLiteral("ChatStorage.sqlite"), sample.db);
    {
        const TWhatsAppStore store(db, *m_names, {});
        // Without the -wal, the newest chat has 2 entries.
        QCOMPARE(store.conversations().front().count, 2); // without its -wal
    }
    write(work.path(), QStringLiteral("ChatStorage.sqlite-wal"), sample.wal);
    const TWhatsAppStore store(db, *m_names, {});
    const auto list = store.conversations();
    // With the -wal, the same chat stays first and its extra row is the last entry.
    QCOMPARE(list.front().title, QStringLiteral("Bob WA"));
    QCOMPARE(list.front().count, 3);
    QCOMPARE(store.entries(list.front().id).back().text, whatsapp::walOnlyText());
    // The search reads the -wal too and finds the row that lives only there.
    QCOMPARE(searched(store, QStringLiteral("write-ahead")),
             QStringList{QStringLiteral("3/Bob WA: ") + whatsapp::walOnlyText()});
}

void TestWhatsAppStore::mediaItemsPointingAtOneMessage()
{
    // The older schema links media to messages from the item's side: a second item of the
    // picture's message adds a medium, not an entry.
    QTemporaryDir dir;
    const QString path = write(dir.path(), QStringLiteral("ChatStorage.sqlite"),
                               whatsapp::chatStorage(Vintage::Older, false).db);
    {
        // A connection under its own name "two", so that it cannot clash with any other
        // connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("two"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Adds a second media item for message 3, the picture's message, with a path that climbs
        // out of the media folder.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO ZWAMEDIAITEM (Z_PK, ZMESSAGE, ZMEDIALOCALPATH) "
                                      "VALUES (100, 3, 'Media/x/../../../etc/passwd')")));
        db.close();
    }
    // Removed only after db has gone out of scope, as Qt requires, before the store opens the
    // file.
    QSqlDatabase::removeDatabase(QStringLiteral("two"));
    QStringList asked;
    // Records each path it is asked for and returns no key, so every medium counts as missing.
    const TWhatsAppStore store(path, *m_names, [&](const QString& p) {
        asked << p;
        return QString();
    });
    const auto entries = store.entries(store.conversations()[2].id);
    // Still 13 entries: the extra item adds a second medium to the picture's entry, named by its
    // last path segment.
    QCOMPARE(entries.size(), size_t(13));
    QCOMPARE(entries[2].media.size(), size_t(2));
    QCOMPARE(entries[2].media[1].name, QStringLiteral("passwd"));
    QVERIFY(entries[2].media[1].key.isEmpty());
    // A path that climbs out of the container is never looked up.
    QVERIFY(!asked.isEmpty());
    // Every path asked starts with Message/Media/ and contains no "..", so the climbing path never
    // reaches the lookup.
    for (const QString& p : asked)
        QVERIFY2(p.startsWith(QLatin1String("Message/Media/")) && !p.contains(QLatin1String("..")),
                 qPrintable(p));
}

void TestWhatsAppStore::notAWhatsAppDatabase_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("words");
    // Plain text, so the file is no SQLite database at all.
    QTest::newRow("no database") << QByteArray("not a database at all, just text")
                                 << QStringLiteral("is not a SQLite database");
    // A valid SQLite file with another schema, the address book.
    QTest::newRow("another database") << PhoneDatabases::addressBook()
                                      << QStringLiteral("is no WhatsApp database");
}

void TestWhatsAppStore::notAWhatsAppDatabase()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, words);
    QTemporaryDir dir;
    const QString path = write(dir.path(), QStringLiteral("ChatStorage.sqlite"), content);
    // The constructor must throw an Error whose message contains the row's words; if it does not
    // throw, QFAIL ends the test.
    try {
        TWhatsAppStore store(path, *m_names, {});
        QFAIL("no failure");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(words), qPrintable(e.message()));
    }
}

void TestWhatsAppStore::pageEscapesEverythingAndLinksOnlyTheWeb()
{
    const Written& w = m_written.at(Vintage::Newer);
    const TWhatsAppStore store(w.db, *m_names, w.keyOf);
    const auto list = store.conversations();
    QString html;
    std::vector<std::unique_ptr<TConversationRenderer>> renderers;
    std::vector<std::vector<TChatEntry>> entries;
    // Required: the lambdas and the renderers keep references into entries, and a reallocation by
    // push_back would leave them dangling.
    entries.reserve(list.size());
    for (const TSourceConversation& c : list) {
        entries.push_back(store.entries(c.id));
        TConversationRenderer::Links links;
        const auto& mine = entries.back();
        // A medium links as available only when it has a key.
        links.available = [&mine](int e, int a) { return !mine[size_t(e)].media[size_t(a)].key.isEmpty(); };
        links.picture = [](int e, int a) { return QStringLiteral("pic/%1/%2").arg(e).arg(a); };
        links.open = [](int e, int a) { return QStringLiteral("open/%1/%2").arg(e).arg(a); };
        renderers.push_back(std::make_unique<TConversationRenderer>(c, mine, links));
        // range(0, count()) renders every entry; the pages of all conversations are concatenated
        // for the checks.
        html += renderers.back()->range(0, renderers.back()->count());
    }
    // No markup from the database survives as markup.
    for (const char* raw : {"<script", "<b>", "<img src=x", "</div><script", "<i>", "<sunset>"})
        QVERIFY2(!html.contains(QLatin1String(raw)), raw);
    // The quote may be escaped as &#39; or left as it is; both are inert inside text.
    QVERIFY(html.contains(QStringLiteral("&lt;script&gt;alert(&#39;x&#39;)")) ||
            html.contains(QStringLiteral("&lt;script&gt;alert('x')")));
    // Only http(s) addresses and the location's map become links.
    const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    // Media links start with open/, so only the web links are collected here.
    QStringList web;
    for (auto it = href.globalMatch(html); it.hasNext();) {
        const QString target = it.next().captured(1);
        if (!target.startsWith(QLatin1String("open/")))
            web << target;
    }
    // The link ends before "<2>" because the escaped text is not part of the address;
    // "javascript:" never becomes a link.
    QCOMPARE(web, (QStringList{QStringLiteral("https://example.com/path?a=1&amp;b="),
                               QStringLiteral("https://www.openstreetmap.org/?mlat=52.516275&amp;"
                                              "mlon=13.377704#map=16/52.516275/13.377704")}));
    QVERIFY(!html.contains(QStringLiteral("href=\"javascript")));
    // The private chat's renderer. It shows the link even with the host in other case, and does
    // not show a link that is absent from the page.
    const TConversationRenderer& chat = *renderers[2];
    QVERIFY(chat.showsLink(QUrl(QStringLiteral("https://EXAMPLE.com/path?a=1&b="))));
    QVERIFY(!chat.showsLink(QUrl(QStringLiteral("https://example.org/"))));
    // Each entry one element; the missing picture says so; the deleted one too.
    QVERIFY(html.contains(QStringLiteral("Photo: dead-lost.jpg \u2014 not in this backup")));
    QVERIFY(html.contains(QStringLiteral("This message was deleted")));
    QVERIFY(html.contains(QStringLiteral("class=\"pic sticker\"")));
    // range's end is exclusive and is clamped to the count: 0..100 gives all 13 entries and 5..7
    // gives 2.
    QCOMPARE(chat.range(0, 100).count(QStringLiteral("id=\"m")), 13);
    QCOMPARE(chat.range(5, 7).count(QStringLiteral("id=\"m")), 2);
}

void TestWhatsAppStore::exportWritesPageMediaAndCsv()
{
    const Written& w = m_written.at(Vintage::Newer);
    const TWhatsAppStore store(w.db, *m_names, w.keyOf);
    const TSourceConversation chat = store.conversations()[2];
    const auto entries = store.entries(chat.id);
    TMediaAccess access;
    access.available = [](const QString& key) { return QFile::exists(key); };
    // Copies the file named by the key, throwing Error when it cannot be read.
    access.writeContent = [](const QString& key, QIODevice& out) {
        QFile in(key);
        if (!in.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("cannot read %1").arg(key));
        out.write(in.readAll());
    };
    QTemporaryDir target;
    const TEntriesExport done = exportEntries(target.path(), chat, entries, access);
    // Five media are written; the one the backup lacks is counted as missing.
    QCOMPARE(done.written, 5); // picture, video, voice, document, sticker
    QCOMPARE(done.missing, 1);
    const QDir folder(done.folder);
    QCOMPARE(folder.dirName(), kZhang);
    // Files are named "<entry number>-<medium number> <name>" with 1-based numbers, so the
    // picture, entry index 2, becomes "3-1". entryList sorts by name, so "11-1" comes first.
    QCOMPARE(QDir(folder.filePath(QStringLiteral("media"))).entryList(QDir::Files),
             (QStringList{QStringLiteral("11-1 aa11-sticker.webp"),
                          QStringLiteral("3-1 5f1c-picture.jpg"),
                          QStringLiteral("4-1 77aa-video.mp4"),
                          QStringLiteral("5-1 91bc-voice.opus"),
                          QStringLiteral("6-1 Report <2024>.pdf")}));
    QFile page(folder.filePath(QStringLiteral("messages.html")));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    // In the page's links, spaces and angle brackets are percent-encoded.
    QVERIFY(html.contains(QStringLiteral("src=\"media/3-1%205f1c-picture.jpg\"")));
    QVERIFY(html.contains(QStringLiteral("href=\"media/6-1%20Report%20%3C2024%3E.pdf\"")));
    QVERIFY(!html.contains(QStringLiteral("<script")));
    QFile csv(folder.filePath(QStringLiteral("messages.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    QVERIFY(text.startsWith(QStringLiteral("Date,From,Text,Media")));
    // The date is written in UTC, followed by the sender's address-book name.
    QVERIFY2(text.contains(QStringLiteral("2025-01-31 07:07:40,张伟,")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Location: Brandenburger Tor (52.516275, 13.377704)")));
    QVERIFY(text.contains(QStringLiteral("This message was deleted")));
}

void TestWhatsAppStore::vCardContacts_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("numbers");
    // Each row gives a card's text and the name and numbers expected from it.
    QTest::newRow("plain") << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Erika\r\nTEL:+49 1\r\nEND:VCARD\r\n"
                           << "Erika" << QStringList{"+49 1"};
    QTest::newRow("structured name, grouped numbers, lf only")
        << "BEGIN:VCARD\nN:Doe;John;;;\nitem1.TEL;type=CELL;waid=491:+49 2\nitem2.tel:+49 3\nEND:VCARD"
        << "John Doe" << QStringList{"+49 2", "+49 3"};
    // A folded line continues after its leading space or tab: "  D" adds " D" and "\t2" adds "2",
    // giving "A, B; C D" and "12"; the escaped comma and semicolon are unescaped.
    QTest::newRow("folded and escaped") << "BEGIN:VCARD\r\nFN:A\\, B\\; C\r\n  D\r\nTEL:1\r\n\t2\r\nEND:VCARD"
                                        << "A, B; C D" << QStringList{"12"};
    // The colon inside the quoted parameter value must not end the property name.
    QTest::newRow("quoted colon in a parameter")
        << "BEGIN:VCARD\r\nFN;X-A=\"a:b\":Name\r\nEND:VCARD" << "Name" << QStringList{};
    // Only the first card is read, so the second card's name and number are ignored.
    QTest::newRow("first card only")
        << "BEGIN:VCARD\nFN:One\nEND:VCARD\nBEGIN:VCARD\nFN:Two\nTEL:2\nEND:VCARD" << "One"
        << QStringList{};
    // Text that is no card gives an empty name and no numbers, like empty input.
    QTest::newRow("garbage") << ":::;;\\\n\\" << "" << QStringList{};
    QTest::newRow("empty") << "" << "" << QStringList{};
}

void TestWhatsAppStore::vCardContacts()
{
    QFETCH(QString, card);
    QFETCH(QString, name);
    QFETCH(QStringList, numbers);
    const TVCardContact contact = readVCardContact(card);
    QCOMPARE(contact.name, name);
    QCOMPARE(contact.numbers, numbers);
}

void TestWhatsAppStore::numbers_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("number");
    // The part before @ becomes a + number, and the device suffix ":12" is dropped.
    QTest::newRow("person") << "4915112345678@s.whatsapp.net" << "+4915112345678";
    QTest::newRow("device") << "4915112345678:12@s.whatsapp.net" << "+4915112345678";
    // Group ids, ids of the lid form and the empty string come back unchanged.
    QTest::newRow("group") << "120363000000000001-1600000000@g.us"
                           << "120363000000000001-1600000000@g.us";
    QTest::newRow("hidden id") << "abc@lid" << "abc@lid";
    QTest::newRow("empty") << "" << "";
}

void TestWhatsAppStore::numbers()
{
    QFETCH(QString, jid);
    QFETCH(QString, number);
    QCOMPARE(whatsAppNumber(jid), number);
}

void TestWhatsAppStore::readersAtOnce()
{
    // The window's reader and its searches (a replaced one may still be winding down) open the
    // copy with its -wal at the same moment, each on a connection of its own: none may fail
    // for the other's opening it.
    const auto sample = whatsapp::chatStorage(Vintage::Newer, true);
    TWorkFolder work(QStringLiteral("whatsapp"));
    const QString db = write(work.path(), QStringLiteral("ChatStorage.sqlite"), sample.db);
    write(work.path(), QStringLiteral("ChatStorage.sqlite-wal"), sample.wal);
    const TWhatsAppStore store(db, *m_names, {});
    // Atomic, because all four threads update the counters at once.
    std::atomic<int> failures{0};
    std::atomic<int> hits{0};
    // Twenty rounds of one reader and three searches, all started together on the copy with its
    // -wal.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                try {
                    if (t == 0) {
                        store.entries(QStringLiteral("3"));
                        return;
                    }
                    TSearchSink sink;
                    // Each search finds the one row that lives only in the -wal, so the three
                    // searches of a round add 3 and the twenty rounds make 60.
                    sink.deliver = [&](std::vector<TSearchHit>&& batch) { hits += int(batch.size()); };
                    store.search(QStringLiteral("write-ahead"), sink);
                } catch (const Error&) {
                    ++failures;
                }
            });
        // All threads are joined before the next round, so each round's four threads open the copy
        // at about the same moment.
        for (std::thread& t : threads)
            t.join();
    }
    QCOMPARE(failures.load(), 0);
    QCOMPARE(hits.load(), 20 * 3);
}

// No GUI application is needed: the store, the renderer and the export run without widgets.
QTEST_GUILESS_MAIN(TestWhatsAppStore)
#include "tst_whatsappstore.moc"
