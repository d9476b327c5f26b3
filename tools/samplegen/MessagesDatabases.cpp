/*
 * Generates message-store SQLite databases for sample backups in several schema eras, together
 * with the attachment files their rows point to. A Builder opens a fresh SQLite file in a
 * temporary folder inside one transaction. The schema function and prepared Insert objects fill
 * it, and finish() commits and returns the file's bytes. Fixed tables of handles, chats,
 * attachments and messages feed modernSms, which filters and reshapes them per era. ios5Sms writes
 * an older schema by hand, and longConversation generates many rows. Media comes from external
 * tools through runTool, cached per process by media::madeOnce.
 */
#include "MessagesDatabases.h"

#include "AttributedBody.h"
#include "MediaData.h"
#include "SampleBackup.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <optional>
#include <stdexcept>

namespace MessagesDatabases {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Null QVariants that still carry a type, one textual and one binary. They are bound wherever a
// column must hold SQL NULL instead of a value.
const QVariant kNull = QVariant(QMetaType::fromType<QString>());
const QVariant kNullBlob = QVariant(QMetaType::fromType<QByteArray>());
const QString kSmsPath = QStringLiteral("Library/SMS/sms.db");
const QString kAttachments = QStringLiteral("Library/SMS/Attachments/");

// Runs program with args, where "%in" stands for a file holding input and "%out" for the file
// it writes (appended when no argument names it), and returns what it wrote.
QByteArray runTool(const QString& program, const QStringList& args, const QString& suffix,
                   const QByteArray& input = QByteArray(), const QString& inputSuffix = QString())
{
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    // The input path only matters when input is non-empty. An empty input writes no file, so a
    // "%in" argument then names a file that does not exist.
    const QString in = dir.filePath(QStringLiteral("in.") + inputSuffix);
    const QString out = dir.filePath(QStringLiteral("out.") + suffix);
    if (!input.isEmpty()) {
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            fail(QStringLiteral("cannot write %1").arg(in));
    }
    QStringList all;
    // Substitution matches whole arguments only; "%in" inside a longer argument is left as it is.
    // For example, the HEIC call's "-q 60 -o %out %in" becomes "-q 60 -o <dir>/out.heic
    // <dir>/in.jpg".
    for (const QString& arg : args)
        all << (arg == QLatin1String("%in") ? in : arg == QLatin1String("%out") ? out : arg);
    // Without an explicit "%out", the output path is appended last, which is where ffmpeg expects
    // it.
    if (!args.contains(QStringLiteral("%out")))
        all << out;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, all);
    if (!p.waitForStarted(-1))
        fail(QStringLiteral("cannot run %1: %2").arg(program, p.errorString()));
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll())));
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(out));
    return file.readAll();
}

QByteArray ffmpeg(const QStringList& args, const QString& suffix)
{
    // Same leading flags as media::runFfmpeg, but routed through runTool.
    return runTool(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args,
        suffix);
}

enum class Media
{
    Heic,
    Jpeg,
    Mp4,
    Caf,
    Pdf
};

// Each medium is made once per process: the tools take a while.
QByteArray medium(Media kind)
{
    // One 640x480 frame of the testsrc pattern, saved as JPEG at quality 4. It is cached under
    // "messages-jpeg" and reused as the HEIC source, by ios5Sms and by longConversation.
    const auto jpeg = [] {
        return media::madeOnce(QStringLiteral("messages-jpeg"), [] {
            return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=640x480:rate=1"),
                           QStringLiteral("-frames:v"), QStringLiteral("1"),
                           QStringLiteral("-q:v"), QStringLiteral("4")},
                          QStringLiteral("jpg"));
        });
    };
    switch (kind) {
    case Media::Jpeg:
        return jpeg();
    case Media::Heic: {
        // Made outside the cache's lock, which is not recursive.
        const QByteArray source = jpeg();
        // Capturing by reference is fine because madeOnce runs the lambda before this call
        // returns, while source is still alive.
        return media::madeOnce(QStringLiteral("messages-heic"), [&] {
            return runTool(QStringLiteral("heif-enc"),
                           {QStringLiteral("-q"), QStringLiteral("60"), QStringLiteral("-o"),
                            QStringLiteral("%out"), QStringLiteral("%in")},
                           QStringLiteral("heic"), source, QStringLiteral("jpg"));
        });
    }
    case Media::Mp4:
        return media::madeOnce(QStringLiteral("messages-mp4"),
                               [] { return media::clip(1.0, QStringLiteral("mp4")); });
    case Media::Caf:
        // Apple's Core Audio Format; ffmpeg writes it with ALAC.
        return media::madeOnce(QStringLiteral("messages-caf"), [] {
            return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=523:duration=1.5"),
                           QStringLiteral("-c:a"), QStringLiteral("alac"), QStringLiteral("-f"),
                           QStringLiteral("caf")},
                          QStringLiteral("caf"));
        });
    // PDF bytes are built directly with no tool, so they skip the cache.
    case Media::Pdf:
        break;
    }
    return media::tinyPdf();
}

// One SQLite file built in a temporary folder; finish() hands back its bytes.
class Builder final
{
public:
    // Qt keeps named connections in one process-wide registry, so a unique name per builder lets
    // several builders exist at once.
    Builder() : m_name(QStringLiteral("messagesdb-%1").arg(QUuid::createUuid().toString()))
    {
        if (!m_dir.isValid())
            fail(QStringLiteral("cannot create a temporary folder"));
        m_file = QDir(m_dir.path()).filePath(QStringLiteral("sms.db"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(m_file);
        if (!db.open())
            fail(QStringLiteral("cannot create %1: %2").arg(m_file, db.lastError().text()));
        // Every statement until finish() lands in this single transaction, and nothing is
        // committed before finish() succeeds.
        db.transaction();
    }
    ~Builder()
    {
        // After finish() the name is already removed, so this only closes a connection left open
        // when building stopped early, for example by an exception. The destructor body runs
        // before m_dir is destroyed, so the database is closed before its folder is deleted.
        if (QSqlDatabase::contains(m_name)) {
            QSqlDatabase::database(m_name, false).close();
            QSqlDatabase::removeDatabase(m_name);
        }
    }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    void exec(const QString& sql)
    {
        QSqlQuery q(database());
        if (!q.exec(sql))
            fail(QStringLiteral("%1: %2").arg(sql, q.lastError().text()));
    }

    // A prepared insert, run once per row.
    class Insert
    {
    public:
        // Preparing in the constructor means a bad statement fails once, before any row is bound.
        Insert(const QSqlDatabase& db, const QString& sql) : m_query(db), m_sql(sql)
        {
            if (!m_query.prepare(sql))
                fail(QStringLiteral("%1: %2").arg(sql, m_query.lastError().text()));
        }
        void operator()(const QVariantList& row)
        {
            // Values bind by position in list order, so each row must supply exactly as many
            // values as the statement has "?" placeholders.
            for (const QVariant& value : row)
                m_query.addBindValue(value);
            if (!m_query.exec())
                fail(QStringLiteral("%1: %2").arg(m_sql, m_query.lastError().text()));
        }

    private:
        QSqlQuery m_query;
        QString m_sql;
    };
    Insert insert(const QString& sql) { return Insert(database(), sql); }

    // Passing false fetches the registered connection without trying to reopen it.
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

    QByteArray finish()
    {
        {
            QSqlDatabase db = database();
            if (!db.commit())
                fail(db.lastError().text());
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1: %2").arg(m_file, file.errorString()));
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_file;
};

// ---- iOS 6 to 18 -----------------------------------------------------------------------

void createModernSchema(Builder& b, Era era)
{
    // Only Ios17 gets the extra message columns and chat_message_join.message_date; every other
    // era shares the base schema. The inserts in modernSms add the matching columns under the same
    // condition.
    const bool current = era == Era::Ios17;
    b.exec(QStringLiteral(
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, "
        "country TEXT, service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, "
        "UNIQUE (id, service))"));
    b.exec(QStringLiteral(
               "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE "
               "NOT NULL, text TEXT, replace INTEGER DEFAULT 0, service_center TEXT, handle_id "
               "INTEGER DEFAULT 0, subject TEXT, country TEXT, attributedBody BLOB, version "
               "INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, "
               "account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, "
               "date_delivered INTEGER, is_delivered INTEGER DEFAULT 0, is_finished INTEGER "
               "DEFAULT 0, is_emote INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, is_empty "
               "INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, "
               "cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, is_audio_message "
               "INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, "
               "group_title TEXT, group_action_type INTEGER DEFAULT 0, "
               "associated_message_guid TEXT, associated_message_type INTEGER DEFAULT 0, "
               "balloon_bundle_id TEXT, payload_data BLOB, expressive_send_style_id TEXT, "
               "associated_message_range_location INTEGER DEFAULT 0, "
               "associated_message_range_length INTEGER DEFAULT 0%1)")
               .arg(current ? QStringLiteral(
                                  ", reply_to_guid TEXT, sort_id INTEGER, thread_originator_guid "
                                  "TEXT, date_edited INTEGER DEFAULT 0, date_retracted INTEGER "
                                  "DEFAULT 0, date_recovered INTEGER DEFAULT 0, "
                                  "associated_message_emoji TEXT")
                            : QString()));
    b.exec(QStringLiteral(
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
        "style INTEGER, state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, "
        "service_name TEXT, room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, "
        "last_addressed_handle TEXT, display_name TEXT, group_id TEXT, is_filtered INTEGER "
        "DEFAULT 0, successful_query INTEGER)"));
    b.exec(QStringLiteral(
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT "
        "NULL, created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti "
        "TEXT, mime_type TEXT, transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, "
        "user_info BLOB, transfer_name TEXT, total_bytes INTEGER DEFAULT 0, is_sticker INTEGER "
        "DEFAULT 0, hide_attachment INTEGER DEFAULT 0)"));
    b.exec(QStringLiteral(
        "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE "
        "CASCADE, handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, "
        "UNIQUE(chat_id, handle_id))"));
    b.exec(QStringLiteral("CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat "
                          "(ROWID) ON DELETE CASCADE, message_id INTEGER REFERENCES message "
                          "(ROWID) ON DELETE CASCADE%1, PRIMARY KEY (chat_id, message_id))")
               .arg(current ? QStringLiteral(", message_date INTEGER DEFAULT 0") : QString()));
    b.exec(QStringLiteral(
        "CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON "
        "DELETE CASCADE, attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, "
        "UNIQUE(message_id, attachment_id))"));
    b.exec(QStringLiteral(
        "CREATE INDEX chat_message_join_idx_message_date_id_chat_id ON chat_message_join "
        "(chat_id, message_id)"));
    b.exec(QStringLiteral("CREATE INDEX message_idx_handle ON message(handle_id, date)"));
}

struct Handle
{
    // Explicit ROWID, referenced by Chat::members and Message::handle.
    int id;
    QString address;
    QString service;
};

struct Chat
{
    int id;
    QString identifier;
    QString displayName;
    int style; // 45 one to one, 43 group
    QString service;
    // Handle ROWIDs written to chat_handle_join.
    QList<int> members;
};

struct Attachment
{
    int id;
    QString guid;
    QString name; // transfer_name, and the file's name
    QString mime;
    QString uti;
    Media media;
    // An attachment with present false still gets its database row, but its path goes to
    // missingFiles instead of files.
    bool present = true;
    bool current = false; // iOS 17 only (HEIC arrived with iOS 11)

    // Example: the guid "1A10F0E2-…" with name IMG_0001.HEIC gives
    // "Library/SMS/Attachments/1a/10/1A10F0E2-…/IMG_0001.HEIC". Only the first folder is
    // lower-cased.
    QString relativePath() const
    {
        return kAttachments + guid.left(2).toLower() + QLatin1Char('/') + guid.mid(2, 2) +
               QLatin1Char('/') + guid + QLatin1Char('/') + name;
    }
};

enum class Body
{
    Text,     // text only
    Both,     // text and attributedBody
    BodyOnly, // text NULL, attributedBody only
    None      // neither (an unsent message, an event)
};

struct Message
{
    // Chat ROWID; the message is joined to it in chat_message_join.
    int chat = 0;
    QString guid;
    QString text;
    Body body = Body::Text;
    // Handle ROWID of the sender; 0 where fromMe is true or for events.
    int handle = 0;
    bool fromMe = false;
    QString service;
    qint64 at = 0; // seconds after the era's first message
    int itemType = 0;
    int groupAction = 0;
    QString groupTitle;
    int otherHandle = 0;
    int associatedType = 0;
    QString associatedGuid;
    QString emoji;
    bool edited = false;
    bool unsent = false;
    // Attachment ROWIDs linked in message_attachment_join.
    QList<int> attachments;
    bool current = false; // iOS 17 only
};

// U+FFFC, the Unicode object replacement character. The message texts use one per attachment as
// its place in the text.
const QString kObject = QString(QChar(0xFFFC));
const QString kGroupName = QStringLiteral("<script>alert('name')</script> Family");

// Some addresses appear under two services with separate ROWIDs (1 and 6, 3 and 5), which
// UNIQUE(id, service) in the handle table allows.
std::vector<Handle> handles()
{
    return {{1, QStringLiteral("13800138000"), QStringLiteral("SMS")},
            {2, QStringLiteral("+49301234567"), QStringLiteral("iMessage")},
            {3, QStringLiteral("+14155550123"), QStringLiteral("SMS")},
            {4, QStringLiteral("ZOE.MUELLER@example.de"), QStringLiteral("iMessage")},
            {5, QStringLiteral("+14155550123"), QStringLiteral("iMessage")},
            {6, QStringLiteral("13800138000"), QStringLiteral("iMessage")}};
}

std::vector<Chat> chats()
{
    const QString sms = QStringLiteral("SMS");
    const QString im = QStringLiteral("iMessage");
    // Chat 6 has no members, so no chat_handle_join row names it.
    return {{1, QStringLiteral("13800138000"), QString(), 45, sms, {1}},
            {2, QStringLiteral("+49301234567"), QString(), 45, im, {2}},
            {3, QStringLiteral("chat748392015"), kGroupName, 43, im, {6, 2, 5}},
            {4, QStringLiteral("chat102938475"), QString(), 43, im, {4, 5}},
            {5, QStringLiteral("+14155550123"), QString(), 45, sms, {3}},
            {6, QStringLiteral("+8613900139000"), QString(), 45, sms, {}}};
}

std::vector<Attachment> attachments()
{
    return {
        {1, QStringLiteral("1A10F0E2-7C11-4B0D-9E55-000000000001"), QStringLiteral("IMG_0001.HEIC"),
         QStringLiteral("image/heic"), QStringLiteral("public.heic"), Media::Heic, true, true},
        {2, QStringLiteral("2B11A1C3-8D22-4C1E-8F66-000000000002"), QStringLiteral("IMG_0002.JPG"),
         QStringLiteral("image/jpeg"), QStringLiteral("public.jpeg"), Media::Jpeg},
        {3, QStringLiteral("3C12B2D4-9E33-4D2F-9077-000000000003"), QStringLiteral("Saturday.mp4"),
         QStringLiteral("video/mp4"), QStringLiteral("public.mpeg-4"), Media::Mp4},
        {4, QStringLiteral("4D13C3E5-AF44-4E30-A188-000000000004"),
         QStringLiteral("Audio Message.caf"), QStringLiteral("audio/x-caf"),
         QStringLiteral("com.apple.coreaudio-format"), Media::Caf},
        {5, QStringLiteral("5E14D4F6-B055-4F41-B299-000000000005"), QStringLiteral("Menu.pdf"),
         QStringLiteral("application/pdf"), QStringLiteral("com.adobe.pdf"), Media::Pdf},
        // Offloaded to iCloud: named in the database, absent from the backup.
        {6, QStringLiteral("6F15E507-C166-4052-C3AA-000000000006"), QStringLiteral("IMG_0006.JPG"),
         QStringLiteral("image/jpeg"), QStringLiteral("public.jpeg"), Media::Jpeg, false}};
}

// Insertion order fixes each message's ROWID in modernSms, so reordering this list changes which
// rows the join tables and reactions point at.
std::vector<Message> messages()
{
    const QString sms = QStringLiteral("SMS");
    const QString im = QStringLiteral("iMessage");
    std::vector<Message> m;
    const auto add = [&m](Message msg) { m.push_back(std::move(msg)); };
    // Chat 1, SMS.
    add({.chat = 1,
         .guid = "C1-0001",
         .text = QStringLiteral("晚上一起吃饭吗？"),
         .body = Body::Both,
         .handle = 1,
         .service = sms,
         .at = 0});
    add({.chat = 1,
         .guid = "C1-0002",
         .text = QStringLiteral("好的，七点见 😊"),
         .handle = 1,
         .fromMe = true,
         .service = sms,
         .at = 60});
    add({.chat = 1,
         .guid = "C1-0003",
         .text = kObject,
         .body = Body::BodyOnly,
         .handle = 1,
         .service = sms,
         .at = 120,
         .attachments = {1},
         .current = true});
    add({.chat = 1,
         .guid = "C1-0004",
         .text = QStringLiteral("Looks great! Where was that?"),
         .body = Body::BodyOnly,
         .handle = 1,
         .fromMe = true,
         .service = sms,
         .at = 180,
         .edited = true});
    add({.chat = 1,
         .guid = "C1-0005",
         .text = kObject,
         .body = Body::BodyOnly,
         .handle = 1,
         .fromMe = true,
         .service = sms,
         .at = 240,
         .attachments = {2}});
    add({.chat = 1,
         .guid = "C1-0006",
         .text = QStringLiteral("Loved an image"),
         .handle = 1,
         .service = sms,
         .at = 300,
         .associatedType = 2000,
         .associatedGuid = "p:0/C1-0005"});
    // Chat 2, iMessage.
    add({.chat = 2,
         .guid = "C2-0001",
         .text = kObject + QStringLiteral("Here is the video"),
         .body = Body::BodyOnly,
         .handle = 2,
         .service = im,
         .at = 1000,
         .attachments = {3}});
    add({.chat = 2,
         .guid = "C2-0002",
         .text = kObject,
         .body = Body::BodyOnly,
         .handle = 2,
         .fromMe = true,
         .service = im,
         .at = 1060,
         .attachments = {4}});
    // No body at all, unsent, and only written for Ios17.
    add({.chat = 2,
         .guid = "C2-0003",
         .body = Body::None,
         .handle = 2,
         .service = im,
         .at = 1120,
         .unsent = true,
         .current = true});
    add({.chat = 2,
         .guid = "C2-0004",
         .text = kObject + kObject,
         .body = Body::BodyOnly,
         .handle = 2,
         .service = im,
         .at = 1180,
         .attachments = {5, 6}});
    add({.chat = 2,
         .guid = "C2-0005",
         .text = QStringLiteral("Danke, bis morgen!"),
         .handle = 2,
         .fromMe = true,
         .service = im,
         .at = 1240});
    // Chat 3, a named group.
    add({.chat = 3,
         .guid = "C3-0001",
         .body = Body::None,
         .fromMe = true,
         .service = im,
         .at = 2000,
         .itemType = 1,
         .groupAction = 0,
         .otherHandle = 5});
    add({.chat = 3,
         .guid = "C3-0002",
         .body = Body::None,
         .fromMe = true,
         .service = im,
         .at = 2010,
         .itemType = 2,
         .groupTitle = kGroupName});
    add({.chat = 3,
         .guid = "C3-0003",
         .text = QStringLiteral("<script>alert('text')</script>"),
         .body = Body::Both,
         .handle = 6,
         .service = im,
         .at = 2020});
    add({.chat = 3,
         .guid = "C3-0004",
         .text = QStringLiteral("Wer bringt den Kuchen mit?"),
         .body = Body::BodyOnly,
         .handle = 2,
         .service = im,
         .at = 2030});
    add({.chat = 3,
         .guid = "C3-0005",
         .text = QStringLiteral("Liked “Wer bringt den Kuchen mit?”"),
         .handle = 5,
         .service = im,
         .at = 2040,
         .associatedType = 2001,
         .associatedGuid = "p:0/C3-0004"});
    add({.chat = 3,
         .guid = "C3-0006",
         .text = QStringLiteral("Laughed at “Wer bringt…”"),
         .handle = 6,
         .service = im,
         .at = 2050,
         .associatedType = 2003,
         .associatedGuid = "p:0/C3-0004"});
    add({.chat = 3,
         .guid = "C3-0007",
         .text = QStringLiteral("Removed a laugh from “Wer…”"),
         .handle = 6,
         .service = im,
         .at = 2060,
         .associatedType = 3003,
         .associatedGuid = "p:0/C3-0004"});
    add({.chat = 3,
         .guid = "C3-0008",
         .text = QStringLiteral("Reacted 🎂 to “Wer bringt…”"),
         .fromMe = true,
         .service = im,
         .at = 2070,
         .associatedType = 2006,
         .associatedGuid = "p:0/C3-0004",
         .emoji = QStringLiteral("🎂"),
         .current = true});
    // Aimed at a message of chat 1: dropped in this conversation.
    add({.chat = 3,
         .guid = "C3-0009",
         .text = QStringLiteral("Disliked a message"),
         .handle = 2,
         .service = im,
         .at = 2080,
         .associatedType = 2002,
         .associatedGuid = "bp:C1-0001"});
    add({.chat = 3,
         .guid = "C3-0010",
         .text = QStringLiteral("Ich!"),
         .fromMe = true,
         .service = im,
         .at = 2090});
    // Chat 4, a group without a name.
    add({.chat = 4,
         .guid = "C4-0001",
         .text = QStringLiteral("Are we still on for Friday?"),
         .body = Body::BodyOnly,
         .handle = 4,
         .service = im,
         .at = 3000});
    add({.chat = 4,
         .guid = "C4-0002",
         .text = QStringLiteral("Yes"),
         .fromMe = true,
         .service = im,
         .at = 3060});
    // Chat 5, SMS from someone in no address book.
    add({.chat = 5,
         .guid = "C5-0001",
         .text = QStringLiteral("Your code is 123456"),
         .handle = 3,
         .service = sms,
         .at = 4000});
    // Written last, dated between the first two of chat 1: order is by date, not by row.
    add({.chat = 1,
         .guid = "C1-0007",
         .text = QStringLiteral("Bring an umbrella"),
         .body = Body::Both,
         .handle = 1,
         .service = sms,
         .at = 30});
    return m;
}

// Ios17 stores nanoseconds and the other eras whole seconds. For example, 720000060 seconds
// becomes 720000060000000000 for Ios17, which is still within qint64.
qint64 storedDate(Era era, qint64 cocoaSeconds)
{
    return era == Era::Ios17 ? cocoaSeconds * 1000000000LL : cocoaSeconds;
}

Sample modernSms(Era era)
{
    const bool current = era == Era::Ios17;
    // 2023-10-26 and 2016-11-05, as seconds since 2001.
    const qint64 base = current ? 720000000 : 500000000;
    Builder b;
    createModernSchema(b, era);
    {
        auto insert = b.insert(
            QStringLiteral("INSERT INTO handle (ROWID, id, country, service) VALUES (?, ?, ?, ?)"));
        // Every handle is stored with country "us".
        for (const Handle& h : handles())
            insert({h.id, h.address, QStringLiteral("us"), h.service});
    }
    {
        auto insert = b.insert(QStringLiteral(
            "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, "
            "display_name) VALUES (?, ?, ?, 3, ?, ?, ?)"));
        auto member =
            b.insert(QStringLiteral("INSERT INTO chat_handle_join (chat_id, handle_id) VALUES "
                                    "(?, ?)"));
        for (const Chat& c : chats()) {
            // The guid is "service;-;identifier", for example "SMS;-;13800138000". An empty
            // display name is stored as NULL, and state is fixed at 3.
            insert({c.id, QStringLiteral("%1;-;%2").arg(c.service, c.identifier), c.style,
                    c.identifier, c.service, c.displayName.isEmpty() ? kNull : c.displayName});
            for (int h : c.members)
                member({c.id, h});
        }
    }
    Sample sample;
    {
        auto insert = b.insert(QStringLiteral(
            "INSERT INTO attachment (ROWID, guid, created_date, filename, uti, mime_type, "
            "transfer_state, is_outgoing, transfer_name, total_bytes) "
            "VALUES (?, ?, ?, ?, ?, ?, 5, 0, ?, ?)"));
        for (const Attachment& a : attachments()) {
            // Attachments marked current (only the HEIC, id 1) are left out before Ios17; the
            // message loop drops id 1 to match.
            if (a.current && !current)
                continue;
            // The first call for each kind runs an external tool, so it can be slow and can throw.
            const QByteArray content = medium(a.media);
            const QString path = a.relativePath();
            // created_date is the era's base time. The stored filename gets an era-dependent
            // prefix, while the backup path stays relative. total_bytes is the real size of the
            // content.
            insert({a.id, a.guid, storedDate(era, base),
                    QLatin1String(current ? "~/" : "/var/mobile/") + path, a.uti, a.mime, a.name,
                    content.size()});
            if (a.present)
                sample.files.push_back({path, content});
            else
                sample.missingFiles << path;
        }
    }
    // %1 and %2 add three columns and three placeholders only for Ios17, matching the extra
    // columns of createModernSchema.
    auto insert = b.insert(
        QStringLiteral("INSERT INTO message (guid, text, attributedBody, handle_id, service, "
                       "date, is_from_me, is_sent, is_read, cache_has_attachments, item_type, "
                       "other_handle, group_title, group_action_type, associated_message_guid, "
                       "associated_message_type%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?%2)")
            .arg(current ? QStringLiteral(", date_edited, date_retracted, "
                                          "associated_message_emoji")
                         : QString(),
                 current ? QStringLiteral(", ?, ?, ?") : QString()));
    auto join = b.insert(current ? QStringLiteral("INSERT INTO chat_message_join (chat_id, "
                                                  "message_id, message_date) VALUES (?, ?, ?)")
                                 : QStringLiteral("INSERT INTO chat_message_join (chat_id, "
                                                  "message_id) VALUES (?, ?)"));
    auto attach = b.insert(QStringLiteral(
        "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)"));
    // row mirrors the ROWID that AUTOINCREMENT assigns. The table is new and messages are inserted
    // one at a time, so ROWIDs run 1, 2, 3… and the join tables can use row without reading it
    // back. Skipped messages do not advance it.
    qint64 row = 0;
    for (const Message& m : messages()) {
        if (m.current && !current)
            continue;
        ++row;
        QList<int> files;
        // Drops attachment 1 before Ios17, because no attachment row exists for it there.
        for (int a : m.attachments)
            if (current || a != 1)
                files << a;
        // Before iOS 16 the text was always in `text`, the attributedBody beside it or not.
        const Body body = !current && m.body == Body::BodyOnly ? Body::Both : m.body;
        // For example, before Ios17 a BodyOnly message becomes Both, so it gets both a text and an
        // attributedBody. In Ios17 BodyOnly leaves text NULL.
        const bool text = body == Body::Text || body == Body::Both;
        const bool blob = body == Body::Both || body == Body::BodyOnly;
        const qint64 date = storedDate(era, base + m.at);
        // is_sent is 1 and is_read 0 for messages from me, and the reverse for received ones.
        // cache_has_attachments follows the filtered list, so a pre-Ios17 message whose only
        // attachment was dropped reports none.
        QVariantList values{m.guid,
                            text ? QVariant(m.text) : kNull,
                            blob ? QVariant(attributedBodyFor(m.text)) : kNullBlob,
                            m.handle,
                            m.service,
                            date,
                            m.fromMe ? 1 : 0,
                            m.fromMe ? 1 : 0,
                            m.fromMe ? 0 : 1,
                            files.isEmpty() ? 0 : 1,
                            m.itemType,
                            m.otherHandle,
                            m.groupTitle.isEmpty() ? kNull : QVariant(m.groupTitle),
                            m.groupAction,
                            m.associatedGuid.isEmpty() ? kNull : QVariant(m.associatedGuid),
                            m.associatedType};
        // An edited message gets date_edited 30 seconds after its date, and an unsent one gets
        // date_retracted 45 seconds after; 0 means neither happened.
        if (current)
            values << (m.edited ? storedDate(era, base + m.at + 30) : 0)
                   << (m.unsent ? storedDate(era, base + m.at + 45) : 0)
                   << (m.emoji.isEmpty() ? kNull : QVariant(m.emoji));
        insert(values);
        // For Ios17, message_date repeats the message's own date.
        if (current)
            join({m.chat, row, date});
        else
            join({m.chat, row});
        for (int a : files)
            attach({row, a});
    }
    sample.db = b.finish();
    return sample;
}

// ---- iOS 5 -------------------------------------------------------------------------------

Sample ios5Sms()
{
    Builder b;
    b.exec(QStringLiteral("CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "type INTEGER, newest_message INTEGER, unread_count INTEGER, "
                          "hash INTEGER)"));
    b.exec(QStringLiteral("CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "group_id INTEGER, address TEXT, country TEXT)"));
    b.exec(QStringLiteral(
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date "
        "INTEGER, text TEXT, flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, "
        "association_id INTEGER, height INTEGER, UIFlags INTEGER, version INTEGER, subject TEXT, "
        "country TEXT, headers BLOB, recipients BLOB, read INTEGER, madrid_attributedBody BLOB, "
        "madrid_handle TEXT, madrid_version INTEGER, madrid_guid TEXT, madrid_type INTEGER, "
        "madrid_roomname TEXT, madrid_service TEXT, madrid_account TEXT, madrid_account_guid "
        "TEXT, madrid_flags INTEGER, madrid_attachmentInfo BLOB, madrid_url TEXT, madrid_error "
        "INTEGER, is_madrid INTEGER, madrid_date_read INTEGER, madrid_date_delivered INTEGER)"));
    b.exec(QStringLiteral(
        "CREATE TABLE msg_pieces (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER, "
        "data BLOB, part_id INTEGER, content_id TEXT, content_loc TEXT, content_type TEXT, "
        "height INTEGER, version INTEGER, flags INTEGER, headers BLOB)"));
    {
        auto group = b.insert(QStringLiteral("INSERT INTO msg_group (ROWID, type, newest_message, "
                                             "unread_count) VALUES (?, ?, ?, 0)"));
        // Each group gets (ROWID, type, newest_message), and newest_message names the last message
        // ROWID in that group: 3, 5 and 7. Group 2, the only one with two members, has type 1.
        group({1, 0, 3});
        group({2, 1, 5});
        group({3, 0, 7});
        auto member = b.insert(QStringLiteral(
            "INSERT INTO group_member (group_id, address, country) VALUES (?, ?, ?)"));
        member({1, QStringLiteral("13800138000"), QStringLiteral("cn")});
        // This phone number is stored with spaces, unlike the unspaced form used in the modern
        // handle table.
        member({2, QStringLiteral("+49 30 1234567"), QStringLiteral("de")});
        member({2, QStringLiteral("+14155550123"), QStringLiteral("us")});
        member({3, QStringLiteral("zoe.mueller@example.de"), QStringLiteral("de")});
    }
    // 2012-01-01 00:00:00 UTC, in Unix seconds as iOS 5 counts.
    const qint64 base = 1325376000;
    // read is fixed at 1 for every row.
    auto insert = b.insert(QStringLiteral(
        "INSERT INTO message (ROWID, address, date, text, flags, group_id, read, madrid_handle, "
        "madrid_guid, madrid_service, madrid_flags, is_madrid) "
        "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?)"));
    // SMS flags 2 received, 3 sent; iMessage madrid_flags 12289 received, 36869 sent.
    insert({1, QStringLiteral("13800138000"), base, QStringLiteral("新年快乐！"), 2, 1, kNull,
            kNull, kNull, 0, 0});
    insert({2, QStringLiteral("13800138000"), base + 120, QStringLiteral("Happy new year!"), 3, 1,
            kNull, kNull, kNull, 0, 0});
    // Message 3 has NULL text; its content lives in the three msg_pieces rows below.
    insert({3, QStringLiteral("13800138000"), base + 600, kNull, 2, 1, kNull, kNull, kNull, 0, 0});
    insert({4, QStringLiteral("+49 30 1234567"), base + 3600, QStringLiteral("Wer kommt heute?"), 2,
            2, kNull, kNull, kNull, 0, 0});
    // A sent message in group 2 with a NULL address, so only group_id ties it to the recipients.
    insert({5, kNull, base + 3700, QStringLiteral("Ich komme um acht"), 3, 2, kNull, kNull, kNull,
            0, 0});
    // These rows carry flags 0 and a NULL address. The peer goes in madrid_handle, with is_madrid
    // 1 and the madrid_flags values listed above.
    insert({6, kNull, base + 7200, QStringLiteral("Hi from iMessage"), 0, 3,
            QStringLiteral("zoe.mueller@example.de"), QStringLiteral("5A5E0001-0000-4000-8000-1"),
            QStringLiteral("iMessage"), 12289, 1});
    insert({7, kNull, base + 7260, QStringLiteral("Hi Zoë"), 0, 3,
            QStringLiteral("zoe.mueller@example.de"), QStringLiteral("5A5E0001-0000-4000-8000-2"),
            QStringLiteral("iMessage"), 36869, 1});
    auto piece = b.insert(QStringLiteral(
        "INSERT INTO msg_pieces (message_id, data, part_id, content_id, content_loc, "
        "content_type, flags) VALUES (?, ?, ?, ?, ?, ?, 0)"));
    // part_id 0 to 2 orders the pieces: the SMIL layout that names IMG_0100.jpg, a text part and
    // the JPEG bytes themselves. The JPEG bytes live in the database, so sample.files stays empty.
    piece({3, QByteArray("<smil><body><par><img src=\"IMG_0100.jpg\"/></par></body></smil>"), 0,
           QStringLiteral("<smil>"), QStringLiteral("smil.xml"),
           QStringLiteral("application/smil")});
    piece({3, QByteArray("Look at this"), 1, QStringLiteral("<text0>"),
           QStringLiteral("text_0.txt"), QStringLiteral("text/plain")});
    piece({3, medium(Media::Jpeg), 2, QStringLiteral("<img0>"), QStringLiteral("IMG_0100.jpg"),
           QStringLiteral("image/jpeg")});
    Sample sample;
    sample.db = b.finish();
    return sample;
}

} // namespace

Sample sms(Era era)
{
    // Ios5 uses its own schema; every other era goes through modernSms.
    return era == Era::Ios5 ? ios5Sms() : modernSms(era);
}

Sample longConversation(int count, int secondsApart)
{
    // One chat with one handle, always in the Ios17 schema, so dates are nanoseconds.
    Builder b;
    createModernSchema(b, Era::Ios17);
    b.exec(QStringLiteral("INSERT INTO handle (ROWID, id, country, service) "
                          "VALUES (1, '+8613800138000', 'cn', 'iMessage')"));
    b.exec(QStringLiteral("INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name) "
                          "VALUES (1, 'iMessage;-;+8613800138000', 45, '+8613800138000', "
                          "'iMessage')"));
    b.exec(QStringLiteral("INSERT INTO chat_handle_join VALUES (1, 1)"));
    auto insert = b.insert(QStringLiteral(
        "INSERT INTO message (ROWID, guid, text, attributedBody, handle_id, service, date, "
        "is_from_me, cache_has_attachments, associated_message_guid, associated_message_type) "
        "VALUES (?, ?, ?, ?, 1, 'iMessage', ?, ?, ?, ?, ?)"));
    auto join = b.insert(QStringLiteral(
        "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (1, ?, ?)"));
    auto attachment = b.insert(QStringLiteral(
        "INSERT INTO attachment (ROWID, guid, filename, uti, mime_type, transfer_name, "
        "total_bytes) VALUES (?, ?, ?, 'public.jpeg', 'image/jpeg', ?, ?)"));
    auto attach = b.insert(QStringLiteral(
        "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)"));
    const QByteArray jpeg = medium(Media::Jpeg);
    const qint64 base = 700000000; // 2023-03-07, seconds since 2001
    Sample sample;
    qint64 row = 0;
    for (int i = 1; i <= count; ++i) {
        // Every 50th message carries a picture and is body-only. Every third message also has NULL
        // text, while attributedBody is always written. For example, i = 3 has only the blob, i =
        // 50 has an attachment, and i = 1 has both.
        const bool withFile = i % 50 == 0;
        const QString guid = QStringLiteral("L-%1").arg(i);
        const QString text =
            withFile
                ? kObject
                : QStringLiteral("Message %1: the quick brown fox jumps over the lazy dog").arg(i);
        const bool bodyOnly = i % 3 == 0 || withFile;
        // For example, i = 1 with secondsApart 60 gives (700000000 + 60) × 10^9 =
        // 700000060000000000.
        const qint64 date = (base + qint64(i) * secondsApart) * 1000000000LL;
        // is_from_me is i % 2, so odd messages are mine. row is incremented here and for each
        // reaction, so after the first reaction row no longer equals i.
        insert({++row, guid, bodyOnly ? kNull : QVariant(text), QVariant(attributedBodyFor(text)),
                date, i % 2, withFile ? 1 : 0, kNull, 0});
        join({row, date});
        if (withFile) {
            // Zero-padded to six digits, so i = 50 gives IMG_000050.JPG.
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0'));
            // For i = 50 the folders are "50/02/L-50/": 50 % 100 as two decimal digits, and 50 %
            // 16 = 2 as two hex digits.
            const QString path = kAttachments +
                                 QStringLiteral("%1/%2/L-%3/")
                                     .arg(i % 100, 2, 10, QLatin1Char('0'))
                                     .arg(i % 16, 2, 16, QLatin1Char('0'))
                                     .arg(i) +
                                 name;
            // Only multiples of 50 get here, so i / 50 gives distinct attachment ROWIDs 1, 2, 3….
            // With count below 50 there are no attachments or files.
            attachment({i / 50, QStringLiteral("LA-%1").arg(i), QStringLiteral("~/") + path, name,
                        jpeg.size()});
            attach({row, i / 50});
            sample.files.push_back({path, jpeg});
        }
        // Every 20th message gets a reaction half a second later (500000000 ns) pointing at its
        // guid, with no attributedBody. The reaction is from me when i is a multiple of 40.
        if (i % 20 == 0) {
            const qint64 reactionDate = date + 500000000LL;
            insert({++row, QStringLiteral("LR-%1").arg(i), QStringLiteral("Loved a message"),
                    kNullBlob, reactionDate, i % 40 == 0 ? 1 : 0, 0, QStringLiteral("p:0/") + guid,
                    2000});
            join({row, reactionDate});
        }
    }
    sample.db = b.finish();
    return sample;
}

void addMessages(SampleBackup& backup, Era era)
{
    const Sample sample = sms(era);
    // The database goes under HomeDomain, while the attachment files go under the media domain at
    // their relative paths.
    backup.addFile(QStringLiteral("HomeDomain"), kSmsPath, sample.db);
    for (const File& file : sample.files)
        backup.addFile(QLatin1String(media::kMediaDomain), file.path, file.content);
}

void addLongConversation(SampleBackup& backup, int count, int secondsApart)
{
    // Stored the same way as addMessages; it uses the same database path, so adding both to one
    // backup writes two entries for that path.
    const Sample sample = longConversation(count, secondsApart);
    backup.addFile(QStringLiteral("HomeDomain"), kSmsPath, sample.db);
    for (const File& file : sample.files)
        backup.addFile(QLatin1String(media::kMediaDomain), file.path, file.content);
}

} // namespace MessagesDatabases
