/*
 * Builds a sample WhatsApp chat database and its media files for a generated backup. Writer
 * creates the ZWA* tables in a DatabaseBuilder, adding extra columns for the newer Vintage. It
 * then turns each Row into a ZWAMESSAGE row and each optional Item into a ZWAMEDIAITEM row,
 * numbering both from one and dating each message a minute after the one before. file() fetches a
 * medium's bytes and records them either among the sample's files or among its missing files.
 * chatStorage and longChat drive a Writer and finish it into Sample::db; chatStorage can also move
 * one extra row into a write-ahead log, and addSample copies database, log and media into a
 * SampleBackup.
 */
#include "WhatsAppData.h"

#include "MediaData.h"
#include "PhoneDatabases.h"
#include "SampleBackup.h"
#include "SampleDatabase.h"

#include <optional>

namespace whatsapp {

namespace {

// A null QVariant of string type, bound wherever a column should hold SQL NULL; the optional
// fields of Item and Row map their empty or zero values to it.
const QVariant kNull = QVariant(QMetaType::fromType<QString>());
// Message dates count from here: message n is dated kStart + 60·n, so message 3 gets 760000180.0.
constexpr double kStart = 760000000.0; // 2025-01-31, seconds since 2001

// The kinds of media file the sample carries; medium() maps each to one byte array.
enum class Medium
{
    Jpeg,
    Mp4,
    Opus,
    Webp,
    Pdf
};

// Each medium is made once per process: the tool takes a while.
QByteArray medium(Medium kind)
{
    // lavfi is ffmpeg's filter-graph input format, so each clip is generated from a filter source
    // rather than read from disk.
    const QString lavfi = QStringLiteral("lavfi");
    switch (kind) {
    case Medium::Jpeg:
        return media::madeOnce(QStringLiteral("whatsapp-jpeg"), [&] {
            return media::runFfmpeg({QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
                                     QStringLiteral("testsrc=size=320x240:rate=1"),
                                     QStringLiteral("-frames:v"), QStringLiteral("1")},
                                    QStringLiteral("jpg"));
        });
    // One second long, matching the duration chatStorage sets on the video item.
    case Medium::Mp4:
        return media::madeOnce(QStringLiteral("whatsapp-mp4"),
                               [] { return media::clip(1.0, QStringLiteral("mp4")); });
    case Medium::Opus:
        // A voice note: Opus in Ogg, as the app records it.
        return media::madeOnce(QStringLiteral("whatsapp-opus"), [&] {
            return media::runFfmpeg({QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
                                     QStringLiteral("sine=frequency=440:duration=2"),
                                     QStringLiteral("-c:a"), QStringLiteral("libopus"),
                                     QStringLiteral("-b:a"), QStringLiteral("24k"),
                                     QStringLiteral("-f"), QStringLiteral("ogg")},
                                    QStringLiteral("opus"));
        });
    case Medium::Webp:
        return media::madeOnce(QStringLiteral("whatsapp-webp"), [&] {
            return media::runFfmpeg({QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
                                     QStringLiteral("color=c=0x2080ff:s=128x128:d=1,format=rgba"),
                                     QStringLiteral("-frames:v"), QStringLiteral("1"),
                                     QStringLiteral("-c:v"), QStringLiteral("libwebp")},
                                    QStringLiteral("webp"));
        });
    // Pdf leaves the switch for the only return that needs no ffmpeg.
    case Medium::Pdf:
        break;
    }
    return media::tinyPdf();
}

// The fields of one ZWAMEDIAITEM row. Writer::message stores empty strings and an absent where as
// NULL; where holds latitude then longitude.
struct Item
{
    QString path; // below Message/, as the database names it
    QString title;
    // Byte count of the medium, set by file(); stays 0 for locations and contact cards.
    qint64 size = 0;
    double duration = 0;
    std::optional<std::pair<double, double>> where;
    QString vcardName;
    QString vcard;
};

// The fields of one ZWAMESSAGE row before Writer::message assigns its Z_PK and date. A null text
// becomes NULL, while an empty but non-null text is stored as an empty string.
struct Row
{
    int session = 0;
    int member = 0; // ZWAGROUPMEMBER Z_PK, 0 none
    bool fromMe = false;
    int type = 0;
    // ZGROUPEVENTTYPE; 0 is stored as NULL.
    int event = 0;
    bool starred = false;
    QString fromJid;
    QString text;
    int parent = 0; // Z_PK of the quoted message
    // When set, message also writes a ZWAMEDIAITEM row pointing at this message through ZMESSAGE;
    // only the newer vintage also links back through ZMEDIAITEM.
    std::optional<Item> item;
};

class Writer
{
public:
    // %1 splices the newer-only columns into the CREATE statements. message checks the same flag
    // before appending values, which keeps the column lists and the bound values in step.
    Writer(Vintage vintage) : m_newer(vintage == Vintage::Newer)
    {
        m_b.exec(QStringLiteral(
            "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
            "ZSESSIONTYPE INTEGER, ZARCHIVED INTEGER, ZLASTMESSAGEDATE TIMESTAMP, ZCONTACTJID "
            "VARCHAR, ZPARTNERNAME VARCHAR)"));
        m_b.exec(QStringLiteral(
                     "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT "
                     "INTEGER, ZCHATSESSION INTEGER, ZGROUPMEMBER INTEGER, %1ZISFROMME INTEGER, "
                     "ZMESSAGETYPE INTEGER, ZGROUPEVENTTYPE INTEGER, ZMESSAGEDATE TIMESTAMP, "
                     "ZFROMJID VARCHAR, ZTOJID VARCHAR, ZTEXT VARCHAR, ZSTANZAID VARCHAR)")
                     .arg(m_newer ? QStringLiteral("ZMEDIAITEM INTEGER, ZPARENTMESSAGE INTEGER, "
                                                   "ZSTARRED INTEGER, ")
                                  : QString()));
        m_b.exec(QStringLiteral("CREATE INDEX ZWAMESSAGE_ZCHATSESSION_INDEX ON ZWAMESSAGE "
                                "(ZCHATSESSION)"));
        m_b.exec(QStringLiteral(
                     "CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT "
                     "INTEGER, ZMESSAGE INTEGER, ZFILESIZE INTEGER, ZMOVIEDURATION INTEGER, "
                     "ZLATITUDE FLOAT, ZLONGITUDE FLOAT, ZMEDIALOCALPATH VARCHAR, %1ZVCARDNAME "
                     "VARCHAR, ZVCARDSTRING VARCHAR)")
                     .arg(m_newer ? QStringLiteral("ZTITLE VARCHAR, ") : QString()));
        m_b.exec(QStringLiteral(
            "CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
            "ZCHATSESSION INTEGER, ZISADMIN INTEGER, ZCONTACTNAME VARCHAR, ZFIRSTNAME VARCHAR, "
            "ZMEMBERJID VARCHAR)"));
        m_b.exec(QStringLiteral(
            "CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT "
            "INTEGER, ZJID VARCHAR, ZPUSHNAME VARCHAR)"));
    }

    // Z_ENT and Z_OPT are fixed literals and ZARCHIVED is 0. ZLASTMESSAGEDATE stays NULL until
    // message updates it.
    void session(int pk, int type, const QString& jid, const QVariant& partner)
    {
        m_b.insert(QStringLiteral("INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZSESSIONTYPE, "
                                  "ZARCHIVED, ZCONTACTJID, ZPARTNERNAME) VALUES (?, 4, 1, ?, 0, ?, ?)"),
                   {{pk, type, jid, partner}});
    }
    // contactName is bound before jid because ZCONTACTNAME precedes ZMEMBERJID in the column list.
    void member(int pk, int session, const QString& jid, const QVariant& contactName)
    {
        m_b.insert(QStringLiteral("INSERT INTO ZWAGROUPMEMBER (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, "
                                  "ZISADMIN, ZCONTACTNAME, ZMEMBERJID) VALUES (?, 2, 1, ?, 0, ?, ?)"),
                   {{pk, session, contactName, jid}});
    }
    // No Z_PK is given, so SQLite assigns the row id.
    void pushName(const QString& jid, const QString& name)
    {
        m_b.insert(QStringLiteral("INSERT INTO ZWAPROFILEPUSHNAME (Z_ENT, Z_OPT, ZJID, ZPUSHNAME) "
                                  "VALUES (7, 1, ?, ?)"),
                   {{jid, name}});
    }

    // Adds row as the next message, a minute after the one before; returns its Z_PK.
    int message(const Row& row)
    {
        // Pre-increment makes the first message 1, which is the same numbering callers use when
        // they pass a returned pk as a later row's parent.
        const int pk = ++m_messages;
        // For example, pk 3 gives 760000180.0; chatStorage uses the same formula for its
        // write-ahead-log row at pk 1000.
        const double date = kStart + 60.0 * pk;
        QVariant item = kNull;
        if (row.item) {
            const Item& i = *row.item;
            // Media items are counted separately, so a message's ZMEDIAITEM differs from its own
            // Z_PK once an earlier message had no item.
            const int itemPk = ++m_items;
            item = itemPk;
            // The order must match the column list below; title goes last because %1 appends
            // ZTITLE at the end.
            QVariantList values{itemPk, pk, i.size, i.duration,
                                i.where ? QVariant(i.where->first) : kNull,
                                i.where ? QVariant(i.where->second) : kNull,
                                i.path.isEmpty() ? kNull : QVariant(i.path),
                                i.vcardName.isEmpty() ? kNull : QVariant(i.vcardName),
                                i.vcard.isEmpty() ? kNull : QVariant(i.vcard)};
            if (m_newer)
                values << (i.title.isEmpty() ? kNull : QVariant(i.title));
            m_b.insert(QStringLiteral("INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZMESSAGE, "
                                      "ZFILESIZE, ZMOVIEDURATION, ZLATITUDE, ZLONGITUDE, "
                                      "ZMEDIALOCALPATH, ZVCARDNAME, ZVCARDSTRING%1) VALUES (?, "
                                      "3, 1, ?, ?, ?, ?, ?, ?, ?, ?%2)")
                           .arg(m_newer ? QStringLiteral(", ZTITLE") : QString(),
                                m_newer ? QStringLiteral(", ?") : QString()),
                       {values});
        }
        // ZSTANZAID is 3EB0 followed by pk as 12 hex digits, so pk 26 gives 3EB000000000001a,
        // unique per message.
        QVariantList values{pk,
                            row.session,
                            row.member ? QVariant(row.member) : kNull,
                            row.fromMe ? 1 : 0,
                            row.type,
                            row.event ? QVariant(row.event) : kNull,
                            date,
                            row.fromJid.isEmpty() ? kNull : QVariant(row.fromJid),
                            row.text.isNull() ? kNull : QVariant(row.text),
                            QStringLiteral("3EB0%1").arg(pk, 12, 16, QLatin1Char('0'))};
        // Appended in the order ZMEDIAITEM, ZPARENTMESSAGE, ZSTARRED; the older vintage drops the
        // quoted message and the star.
        if (m_newer)
            values << item << (row.parent ? QVariant(row.parent) : kNull) << (row.starred ? 1 : 0);
        m_b.insert(QStringLiteral("INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, "
                                  "ZGROUPMEMBER, ZISFROMME, ZMESSAGETYPE, ZGROUPEVENTTYPE, "
                                  "ZMESSAGEDATE, ZFROMJID, ZTEXT, ZSTANZAID%1) VALUES (?, 9, 1, ?, "
                                  "?, ?, ?, ?, ?, ?, ?, ?%2)")
                       .arg(m_newer ? QStringLiteral(", ZMEDIAITEM, ZPARENTMESSAGE, ZSTARRED")
                                    : QString(),
                            m_newer ? QStringLiteral(", ?, ?, ?") : QString()),
                   {values});
        // Each message overwrites its session's date, and dates only grow, so a session ends with
        // its latest message's date. Formatted with one decimal, e.g. 760000180.0; a session
        // without messages keeps NULL.
        m_b.exec(QStringLiteral("UPDATE ZWACHATSESSION SET ZLASTMESSAGEDATE = %1 WHERE Z_PK = %2")
                     .arg(date, 0, 'f', 1)
                     .arg(row.session));
        return pk;
    }

    DatabaseBuilder& builder() { return m_b; }
    int messages() const { return m_messages; }
    QByteArray finish() { return m_b.finish(); }

private:
    DatabaseBuilder m_b;
    bool m_newer;
    int m_messages = 0;
    int m_items = 0;
};

// Shared by sessions, members, push names and messages so that every table names the same ids.
const QString kZhang = QStringLiteral("8613800138000@s.whatsapp.net");
const QString kZoe = QStringLiteral("49301234567@s.whatsapp.net");
const QString kBob = QStringLiteral("14155550123@s.whatsapp.net");
const QString kAlice = QStringLiteral("447700900123@s.whatsapp.net");
const QString kGroup = QStringLiteral("120363000000000001@g.us");

// Stores the medium's size on the item and either adds its bytes under Message/ or lists that path
// as missing. item.path stays relative to Message/, as the database column expects.
Item file(Sample& sample, const QString& path, Medium kind, bool inBackup = true)
{
    Item item;
    item.path = path;
    const QByteArray bytes = medium(kind);
    item.size = bytes.size();
    if (inBackup)
        sample.files.push_back({QStringLiteral("Message/") + path, bytes});
    else
        sample.missingFiles << QStringLiteral("Message/") + path;
    return item;
}

} // namespace

// Used by the write-ahead-log insert in chatStorage.
QString walOnlyText()
{
    return QStringLiteral("Only in the write-ahead log");
}

// Sessions, members and push names are written first so messages can name their Z_PKs. Message
// order fixes Z_PKs and dates, which is why pictureMessage and zhangSaid are kept for the replies
// that quote them.
Sample chatStorage(Vintage vintage, bool withWal)
{
    Sample sample;
    Writer w(vintage);
    w.session(1, 0, kZhang, QStringLiteral("Wei WA"));
    w.session(2, 1, kGroup, QStringLiteral("<img src=x onerror=alert(1)> Family"));
    w.session(3, 0, kBob, QStringLiteral("Bob WA"));
    // Gets no messages, so its ZLASTMESSAGEDATE stays NULL.
    w.session(4, 0, QStringLiteral("4915100000000@s.whatsapp.net"), QStringLiteral("Nobody"));
    // Only member 4 gets a contact name; the rest store NULL.
    w.member(1, 2, kZhang, kNull);
    w.member(2, 2, kZoe, kNull);
    w.member(3, 2, kBob, kNull);
    w.member(4, 2, kAlice, QStringLiteral("Alice WA"));
    w.pushName(kBob, QStringLiteral("<b>Bob</b>"));
    w.pushName(kAlice, QStringLiteral("Alice's own name"));

    const QString folder = QStringLiteral("Media/%1/a/b/").arg(kZhang);
    // Chat 1: one of each kind.
    w.message({1, 0, false, 0, 0, false, kZhang,
               QStringLiteral("Hi! See https://example.com/path?a=1&b=<2> or javascript:alert(1)"),
               0, {}});
    w.message({1, 0, true, 0, 0, false, QString(),
               QStringLiteral("<script>alert('x')</script> & <b>bold</b>"), 0, {}});
    Item picture = file(sample, folder + QStringLiteral("5f1c-picture.jpg"), Medium::Jpeg);
    picture.title = QStringLiteral("Beach <sunset>");
    // Its Z_PK becomes the parent of the later reply.
    const int pictureMessage = w.message({1, 0, false, 1, 0, false, kZhang, QString(), 0, picture});
    Item video = file(sample, folder + QStringLiteral("77aa-video.mp4"), Medium::Mp4);
    video.duration = 1;
    w.message({1, 0, true, 2, 0, false, QString(), QString(), 0, video});
    Item voice = file(sample, folder + QStringLiteral("91bc-voice.opus"), Medium::Opus);
    voice.duration = 2;
    w.message({1, 0, false, 3, 0, false, kZhang, QString(), 0, voice});
    Item document = file(sample, folder + QStringLiteral("0c0d-document.pdf"), Medium::Pdf);
    document.title = QStringLiteral("Report <2024>.pdf");
    w.message({1, 0, false, 8, 0, false, kZhang, QString(), 0, document});
    Item place;
    place.where = std::pair{52.516275, 13.377704};
    place.title = QStringLiteral("Brandenburger Tor");
    w.message({1, 0, true, 5, 0, false, QString(), QString(), 0, place});
    Item card;
    card.vcardName = QStringLiteral("Erika Mustermann");
    card.vcard = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Mustermann;Erika;;;\r\nFN:Erika "
                                "<i>Mustermann</i>\r\nitem1.TEL;type=CELL:+49 170\r\n  1234567\r\n"
                                "END:VCARD\r\n");
    w.message({1, 0, false, 4, 0, false, kZhang, QStringLiteral("Erika <i>Mustermann</i>"), 0,
               card});
    w.message({1, 0, true, 0, 0, false, QString(), QStringLiteral("Nice photo!"), pictureMessage,
               {}});
    w.message({1, 0, false, 14, 0, false, kZhang, QString(), 0, {}});
    Item sticker = file(sample, folder + QStringLiteral("aa11-sticker.webp"), Medium::Webp);
    w.message({1, 0, false, 15, 0, false, kZhang, QString(), 0, sticker});
    // The row still names this path, but the bytes go only into missingFiles.
    const Item lost = file(sample, folder + QStringLiteral("dead-lost.jpg"), Medium::Jpeg, false);
    w.message({1, 0, false, 1, 0, false, kZhang, QString(), 0, lost});
    // The star is written only in the newer vintage.
    w.message({1, 0, true, 0, 0, true, QString(), QStringLiteral("Remember this"), 0, {}});

    // Chat 2: a group.
    w.message({2, 0, true, 6, 11, false, QString(),
               QStringLiteral("<img src=x onerror=alert(1)> Family"), 0, {}});
    // Group messages carry the group's id as ZFROMJID and name the sender through the member Z_PK.
    w.message({2, 3, false, 6, 2, false, kGroup, QString(), 0, {}});
    const int zhangSaid =
        w.message({2, 1, false, 0, 0, false, kGroup, QStringLiteral("Hello group"), 0, {}});
    w.message({2, 2, false, 0, 0, false, kGroup, QStringLiteral("Hallo aus Berlin"), 0, {}});
    w.message({2, 3, false, 0, 0, false, kGroup, QStringLiteral("</div><script>bob()</script>"),
               zhangSaid, {}});
    w.message({2, 4, false, 0, 0, false, kGroup, QStringLiteral("Bye all"), 0, {}});
    w.message({2, 4, false, 6, 3, false, kGroup, QString(), 0, {}});

    // Chat 3: someone who is in no address book.
    w.message({3, 0, false, 0, 0, false, kBob, QStringLiteral("Hey, it's Bob"), 0, {}});
    w.message({3, 0, true, 0, 0, false, QString(), QStringLiteral("Hi Bob"), 0, {}});

    // Finished before the write-ahead-log step, which starts from these bytes.
    sample.db = w.finish();
    if (withWal) {
        // Z_PK 1000 lies far past the rows above, so it cannot clash, and its date follows the
        // same 60-second formula. The values are spliced as text, which works because kBob and
        // walOnlyText contain no quotes. Only base columns are named, so the insert fits both
        // vintages.
        const auto pair = PhoneDatabases::withRowsInWal(
            sample.db,
            {QStringLiteral("INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZISFROMME, "
                            "ZMESSAGETYPE, ZMESSAGEDATE, ZFROMJID, ZTEXT) VALUES (1000, 9, 1, 3, "
                            "0, 0, %1, '%2', '%3')")
                 .arg(kStart + 60.0 * 1000, 0, 'f', 1)
                 .arg(kBob, walOnlyText())});
        sample.db = pair.db;
        sample.wal = pair.wal;
    }
    return sample;
}

// Z_PKs equal i here, so setting parent to i - 1 always names an earlier row. Every third message
// is the owner's and has no ZFROMJID. i = 100 is both a picture and a reply to 99.
Sample longChat(int count)
{
    Sample sample;
    Writer w(Vintage::Newer);
    w.session(1, 0, kZhang, QStringLiteral("Wei WA"));
    const QString path = QStringLiteral("Media/%1/l/o/long.jpg").arg(kZhang);
    // One file serves every 50th message, so the backup holds it once.
    const Item picture = file(sample, path, Medium::Jpeg);
    for (int i = 1; i <= count; ++i) {
        Row row{1, 0, i % 3 == 0, 0, 0, false, i % 3 == 0 ? QString() : kZhang,
                QStringLiteral("Message %1 of a long chat, see https://example.com/%1").arg(i),
                i % 100 == 0 ? i - 1 : 0, {}};
        if (i % 50 == 0) {
            row.type = 1;
            row.text = QString();
            row.item = picture;
        }
        w.message(row);
    }
    sample.db = w.finish();
    return sample;
}

// The -wal and the -shm of 32768 zero bytes are written only when the sample has a log. Media are
// deduplicated by path and the first copy wins, so items naming one path yield one backup file.
void addSample(SampleBackup& backup, const Sample& sample)
{
    const QString domain = QLatin1String(kDomain);
    const QString db = QLatin1String(kDatabase);
    backup.addFile(domain, db, sample.db);
    if (!sample.wal.isEmpty()) {
        backup.addFile(domain, db + QStringLiteral("-wal"), sample.wal);
        backup.addFile(domain, db + QStringLiteral("-shm"), QByteArray(32768, '\0'));
    }
    QStringList added;
    for (const File& f : sample.files) {
        if (added.contains(f.path))
            continue;
        added << f.path;
        backup.addFile(domain, f.path, f.content);
    }
}

// Always the newer vintage with its write-ahead log.
void addWhatsAppAccount(SampleBackup& backup)
{
    addSample(backup, chatStorage(Vintage::Newer, true));
}

} // namespace whatsapp
