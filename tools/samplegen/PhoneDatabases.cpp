/*
 * Builds small SQLite databases like those of a phone backup (messages, address book, call
 * history, notes and calendar) and returns each as the bytes of a database file, which
 * addPhoneDatabases stores in a SampleBackup under HomeDomain or WirelessDomain paths. The rows in
 * different tables point at each other by fixed ROWIDs, so one table's numbers must be kept in
 * step with another's. withRowsInWal takes a finished database and a list of SQL statements and
 * returns a main file plus a write-ahead log that holds the statements' rows only.
 * addPhoneDatabases uses this when smsInWal is set, so the newest messages exist only in
 * sms.db-wal.
 */
#include "PhoneDatabases.h"

#include "SampleBackup.h"
#include "SampleDatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <stdexcept>

namespace {

// Every builder calls this on the first failed statement, so a caller gets an exception carrying
// the SQL error text and never a partly built database.
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// A string-typed QVariant with no value, which binds as SQL NULL. Rows use it where a column must
// be absent rather than hold empty text.
const QVariant kNull = QVariant(QMetaType::fromType<QString>());

} // namespace

namespace PhoneDatabases {

// Seven fixed messages in four chats, plus extraMessages generated ones when it is above zero.
// Chats 1 to 3 are one-to-one chats whose ROWIDs equal the ROWIDs of their handles. That lets the
// join rows use handle_id directly as chat_id. Chat 4 is the group, joined to handles 1 and 3.
QByteArray sms(int extraMessages)
{
    DatabaseBuilder b(true);
    b.exec(QStringLiteral(
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, "
        "country TEXT, service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service))"));
    b.exec(QStringLiteral(
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
        "text TEXT, replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, "
        "subject TEXT, country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, "
        "type INTEGER DEFAULT 0, service TEXT, account TEXT, error INTEGER DEFAULT 0, "
        "date INTEGER, date_read INTEGER, date_delivered INTEGER, is_delivered INTEGER DEFAULT 0, "
        "is_finished INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
        "cache_has_attachments INTEGER DEFAULT 0)"));
    // Lets messages be looked up by correspondent in date order.
    b.exec(QStringLiteral("CREATE INDEX message_idx_handle ON message(handle_id, date)"));
    // The conversations: one chat per correspondent and a group without a name.
    b.exec(QStringLiteral(
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
        "style INTEGER, state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, "
        "service_name TEXT, room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, "
        "last_addressed_handle TEXT, display_name TEXT, group_id TEXT)"));
    b.exec(QStringLiteral("CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, "
                          "UNIQUE(chat_id, handle_id))"));
    b.exec(QStringLiteral("CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, "
                          "PRIMARY KEY (chat_id, message_id))"));
    b.insert(QStringLiteral("INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name) "
                            "VALUES (?, ?, ?, ?, ?)"),
             {{1, QStringLiteral("SMS;-;+8613800138000"), 45, QStringLiteral("+8613800138000"),
               QStringLiteral("SMS")},
              {2, QStringLiteral("SMS;-;+14155550123"), 45, QStringLiteral("+14155550123"),
               QStringLiteral("SMS")},
              {3, QStringLiteral("iMessage;-;zoe.mueller@example.de"), 45,
               QStringLiteral("zoe.mueller@example.de"), QStringLiteral("iMessage")},
              {4, QStringLiteral("iMessage;+;chat480313"), 43, QStringLiteral("chat480313"),
               QStringLiteral("iMessage")}});
    // Each one-to-one chat gets the handle with its own number, and the group gets two members.
    // Keep these pairs in step with the chat and handle ROWIDs below.
    b.exec(QStringLiteral("INSERT INTO chat_handle_join VALUES (1, 1), (2, 2), (3, 3), (4, 1), "
                          "(4, 3)"));
    b.insert(QStringLiteral("INSERT INTO handle (ROWID, id, country, service) VALUES (?, ?, ?, ?)"),
             {{1, QStringLiteral("+8613800138000"), QStringLiteral("cn"), QStringLiteral("SMS")},
              {2, QStringLiteral("+14155550123"), QStringLiteral("us"), QStringLiteral("SMS")},
              {3, QStringLiteral("zoe.mueller@example.de"), QStringLiteral("de"),
               QStringLiteral("iMessage")}});
    // Shared by the fixed rows and the generated loop, so each row's values must follow this
    // column order: guid, text, handle_id, service, date, is_from_me, cache_has_attachments.
    // Message 5 has NULL text and cache_has_attachments set to 1.
    const QString insert =
        QStringLiteral("INSERT INTO message (guid, text, handle_id, service, date, is_from_me, "
                       "cache_has_attachments) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // Dates count seconds from 2001-01-01, as iOS 6 to 10 store them.
    b.insert(insert,
             {{QStringLiteral("A1F0C3E2-0001"), QStringLiteral("Happy new millennium!"), 2,
               QStringLiteral("SMS"), 0, 0, 0},
              {QStringLiteral("A1F0C3E2-0002"), QStringLiteral("晚上一起吃饭吗？"), 1,
               QStringLiteral("SMS"), 409000000, 0, 0},
              {QStringLiteral("A1F0C3E2-0003"), QStringLiteral("好的，七点见 😊"), 1,
               QStringLiteral("SMS"), 409000310, 1, 0},
              {QStringLiteral("A1F0C3E2-0004"), QStringLiteral("Milk, eggs, bread\nand coffee"), 3,
               QStringLiteral("iMessage"), 420000000, 0, 0},
              {QStringLiteral("A1F0C3E2-0005"), kNull, 1, QStringLiteral("SMS"), 430000000, 0, 1},
              {QStringLiteral("A1F0C3E2-0006"), QStringLiteral("She said \"on my way\""), 2,
               QStringLiteral("SMS"), 440000000, 0, 0},
              // Sent to a group chat: no handle, so no row in the table.
              {QStringLiteral("A1F0C3E2-0007"), QStringLiteral("See you all tomorrow"), 0,
               QStringLiteral("iMessage"), 450000000, 1, 0}});
    // Each message in its handle's chat, the one without a handle in the group.
    b.exec(QStringLiteral("INSERT INTO chat_message_join SELECT CASE WHEN handle_id = 0 THEN 4 "
                          "ELSE handle_id END, ROWID FROM message"));
    // Zero or a negative count leaves the database with the seven fixed messages only.
    if (extraMessages > 0) {
        // Prepared once on the builder's own connection and executed once per row. The bind values
        // are added again before every exec.
        QSqlQuery q(b.database());
        if (!q.prepare(insert))
            fail(q.lastError().text());
        // Example for i = 4: guid "B2E1D4F3-4", text "...in 4 minutes", handle 1 + 4 % 3 = 2, date
        // 460000000 + 244 = 460000244, and is_from_me 0 (received).
        for (int i = 0; i < extraMessages; ++i) {
            q.addBindValue(QStringLiteral("B2E1D4F3-%1").arg(i));
            q.addBindValue(QStringLiteral("Message %1: running late, be there in %2 minutes")
                               .arg(i)
                               .arg(i % 60));
            // Cycles 1, 2, 3, so generated messages go round the three one-to-one chats and never
            // into the group.
            q.addBindValue(1 + i % 3);
            q.addBindValue(QStringLiteral("SMS"));
            // Dates are 61 seconds apart and start after the latest fixed message (450000000), so
            // the generated rows sort after the fixed ones.
            q.addBindValue(460000000 + i * 61);
            // Even rows are received and odd rows are sent.
            q.addBindValue(i % 2);
            q.addBindValue(0);
            if (!q.exec())
                fail(q.lastError().text());
        }
        // Maps handle_id to chat_id, as the fixed rows do. The LIKE filter limits this to the
        // generated rows, because inserting the fixed rows' pairs again would break the (chat_id,
        // message_id) primary key.
        b.exec(QStringLiteral("INSERT INTO chat_message_join SELECT handle_id, ROWID FROM "
                              "message WHERE guid LIKE 'B2E1D4F3-%'"));
    }
    // The builder's result is what callers store as sms.db.
    return b.finish();
}

// Three people. Person 1 has two phone numbers (identifiers 0 and 1). Person 2 has one phone
// number and one e-mail address, and the phone number is written with spaces. Person 3 has no
// multi-value rows at all. The label column of ABMultiValue refers to ABMultiValueLabel rowids 1
// to 3.
QByteArray addressBook()
{
    DatabaseBuilder b(true);
    b.exec(QStringLiteral(
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, "
        "Middle TEXT, FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, "
        "Organization TEXT, Department TEXT, Note TEXT, Kind INTEGER, Birthday TEXT, "
        "JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, FirstSort TEXT, LastSort TEXT, "
        "CreationDate INTEGER, ModificationDate INTEGER, CompositeNameFallback TEXT)"));
    b.exec(QStringLiteral("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, "
                          "property INTEGER, identifier INTEGER, label INTEGER, value TEXT)"));
    b.exec(QStringLiteral("CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value))"));
    // The rowids are given explicitly because ABMultiValue.label stores these numbers.
    b.insert(QStringLiteral("INSERT INTO ABMultiValueLabel (rowid, value) VALUES (?, ?)"),
             {{1, QStringLiteral("_$!<Mobile>!$_")},
              {2, QStringLiteral("_$!<Home>!$_")},
              {3, QStringLiteral("_$!<Work>!$_")}});
    // There are twelve placeholders, then Kind fixed at 0 in the SQL, then two placeholders for
    // the dates. Each row therefore has fourteen values in this column order, not the table's
    // order.
    b.insert(
        QStringLiteral(
            "INSERT INTO ABPerson (ROWID, Prefix, Suffix, First, Middle, Last, Note, Nickname, "
            "Organization, Department, JobTitle, Birthday, Kind, CreationDate, "
            "ModificationDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)"),
        {{1, kNull, kNull, QStringLiteral("伟"), kNull, QStringLiteral("张"), kNull,
          QStringLiteral("小张"), QStringLiteral("深圳星河科技有限公司"), kNull,
          QStringLiteral("工程师"), QStringLiteral("-599616000"), 400000000, 400000000},
         {2, QStringLiteral("Dr."), QStringLiteral("Jr."), QStringLiteral("Zoë"),
          QStringLiteral("Anne"), QStringLiteral("Müller-Lüdenscheid"),
          QStringLiteral("Met at the fair, hall 3\nLikes green tea"), kNull,
          QStringLiteral("Acme, Inc."), QStringLiteral("R&D"),
          QStringLiteral("Head of \"Research\""), kNull, 410000000, 415000000},
         // Nobody to call: no multi-value entry, so no row in the contacts table.
         {3, kNull, kNull, QStringLiteral("Olaf"), kNull, QStringLiteral("Ohnenummer"), kNull,
          kNull, kNull, kNull, kNull, kNull, 420000000, 420000000}});
    // property 3 is a phone number, 4 an e-mail address.
    b.insert(QStringLiteral("INSERT INTO ABMultiValue (UID, record_id, property, identifier, "
                            "label, value) VALUES (?, ?, ?, ?, ?, ?)"),
             {{1, 1, 3, 0, 1, QStringLiteral("+8613800138000")},
              {2, 1, 3, 1, 2, QStringLiteral("13900139000")},
              {3, 2, 3, 0, 3, QStringLiteral("+49 30 1234567")},
              {4, 2, 4, 0, 3, QStringLiteral("zoe.mueller@example.de")}});
    // Returns the finished address book. Its ROWIDs 1 and 2 are the ids that callHistory uses for
    // known callers.
    return b.finish();
}

// Four calls. Two are to or from person 1's two numbers, one comes from person 2's spaced number,
// and one comes from a number with id -1 that matches no address-book entry. Every call is
// inserted with read fixed at 1.
QByteArray callHistory()
{
    DatabaseBuilder b(false);
    b.exec(QStringLiteral(
        "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, "
        "duration INTEGER, flags INTEGER, id INTEGER, name TEXT, country_code TEXT, "
        "network_code TEXT, read INTEGER, assisted INTEGER, face_time_data BLOB, "
        "originalAddress TEXT)"));
    // Dates are Unix time; id is the caller's address-book ROWID or -1; flags 5 outgoing, 4
    // incoming.
    b.insert(QStringLiteral("INSERT INTO call (ROWID, address, date, duration, flags, id, "
                            "country_code, read) VALUES (?, ?, ?, ?, ?, ?, ?, 1)"),
             {{1, QStringLiteral("+8613800138000"), 1000000000, 62, 5, 1, QStringLiteral("460")},
              {2, QStringLiteral("+14155550199"), 1400000000, 0, 4, -1, QStringLiteral("310")},
              {3, QStringLiteral("+49 30 1234567"), 1390000000, 305, 4, 2, QStringLiteral("262")},
              {4, QStringLiteral("13900139000"), 1395000000, 17, 5, 1, QStringLiteral("460")}});
    // Returns the finished call history.
    return b.finish();
}

// Each ZNOTE row's ZBODY holds the Z_PK of its ZNOTEBODY row, and that body's ZOWNER points back
// to the note. Both run 1 to 3, so adding a note needs a matching pair. Z_ENT and Z_OPT are
// constants written into the SQL.
QByteArray notes()
{
    DatabaseBuilder b(false);
    b.exec(QStringLiteral(
        "CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZCONTAINSCJK INTEGER, ZCONTENTTYPE INTEGER, ZDELETEDFLAG INTEGER, ZBODY INTEGER, "
        "ZSTORE INTEGER, ZINTEGERID INTEGER, ZCREATIONDATE TIMESTAMP, ZMODIFICATIONDATE TIMESTAMP, "
        "ZAUTHOR VARCHAR, ZTITLE VARCHAR, ZSUMMARY VARCHAR, ZGUID VARCHAR)"));
    b.exec(QStringLiteral(
        "CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZOWNER INTEGER, ZCONTENT VARCHAR, ZEXTERNALCONTENTREF VARCHAR)"));
    // Bound order: Z_PK, ZCONTAINSCJK, ZBODY, creation date, modification date, author, title,
    // summary, guid. Only note 2, whose text is CJK, has ZCONTAINSCJK 1. Note 1's creation date
    // has a fractional part (.5). Note 3 has no summary.
    b.insert(
        QStringLiteral("INSERT INTO ZNOTE (Z_PK, Z_ENT, Z_OPT, ZCONTAINSCJK, ZCONTENTTYPE, "
                       "ZDELETEDFLAG, ZBODY, ZCREATIONDATE, ZMODIFICATIONDATE, ZAUTHOR, "
                       "ZTITLE, ZSUMMARY, ZGUID) VALUES (?, 7, 1, ?, 0, 0, ?, ?, ?, ?, ?, ?, ?)"),
        {{1, 0, 1, 400000000.5, 400000100.0, kNull, QStringLiteral("Shopping"),
          QStringLiteral("Milk, eggs\nbread"), QStringLiteral("8C1A-0001")},
         {2, 1, 2, 410000000.0, 410000200.0, QStringLiteral("张伟"), QStringLiteral("会议记录"),
          QStringLiteral("周一上午十点，三楼会议室"), QStringLiteral("8C1A-0002")},
         {3, 0, 3, 420000000.0, 420000000.0, QStringLiteral("zoe.mueller@example.de"),
          QStringLiteral("Empty note"), kNull, QStringLiteral("8C1A-0003")}});
    // Bodies are HTML: the title first, then one div per further line. Note 3's body is only its
    // title.
    b.insert(QStringLiteral("INSERT INTO ZNOTEBODY (Z_PK, Z_ENT, Z_OPT, ZOWNER, ZCONTENT) "
                            "VALUES (?, 8, 1, ?, ?)"),
             {{1, 1, QStringLiteral("Shopping<div>Milk, eggs</div><div>bread</div>")},
              {2, 2, QStringLiteral("会议记录<div>周一上午十点，三楼会议室</div>")},
              {3, 3, QStringLiteral("Empty note")}});
    // Returns the finished notes database.
    return b.finish();
}

// Two calendars and three events. Only event 1 has a location: its location_id is 1, and the
// Location row's item_owner_id points back to event 1. Events 2 and 3 use location_id 0.
QByteArray calendar()
{
    DatabaseBuilder b(true);
    b.exec(QStringLiteral("CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "title TEXT, color TEXT, type TEXT, flags INTEGER)"));
    b.exec(QStringLiteral(
        "CREATE TABLE Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, "
        "title TEXT, address TEXT, latitude REAL, longitude REAL, item_owner_id INTEGER)"));
    b.exec(QStringLiteral(
        "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, "
        "location_id INTEGER, description TEXT, start_date REAL, start_tz TEXT, end_date REAL, "
        "all_day INTEGER, calendar_id INTEGER, orig_item_id INTEGER DEFAULT 0, "
        "orig_date REAL DEFAULT 0, organizer_id INTEGER DEFAULT 0, status INTEGER DEFAULT 0, "
        "url TEXT, unique_identifier TEXT)"));
    // Colour is left NULL and flags are fixed at 0 for both calendars.
    b.insert(QStringLiteral("INSERT INTO Calendar (ROWID, title, type, flags) VALUES (?, ?, ?, 0)"),
             {{1, QStringLiteral("Home"), QStringLiteral("Local")},
              {2, QStringLiteral("工作"), QStringLiteral("Local")}});
    // The one location row, which belongs to event 1.
    b.insert(QStringLiteral("INSERT INTO Location (ROWID, title, address, item_owner_id) "
                            "VALUES (?, ?, ?, ?)"),
             {{1, QStringLiteral("Praxis Dr. Weiß"), QStringLiteral("Hauptstraße 5, Berlin"), 1}});
    // Times count seconds from 2001-01-01 UTC.
    b.insert(QStringLiteral("INSERT INTO CalendarItem (ROWID, summary, location_id, description, "
                            "start_date, start_tz, end_date, all_day, calendar_id, "
                            "unique_identifier) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {{1, QStringLiteral("Dentist"), 1, kNull, 500000000.0, QStringLiteral("Europe/Berlin"),
               500003600.0, 0, 1, QStringLiteral("E1-0001")},
              {2, QStringLiteral("家庭聚餐"), 0, QStringLiteral("Bring wine, cake\nand flowers"),
               510000000.0, QStringLiteral("Asia/Shanghai"), 510007200.0, 0, 2,
               QStringLiteral("E1-0002")},
              {3, QStringLiteral("Quarterly review"), 0, kNull, 520000000.0, QStringLiteral("UTC"),
               520001800.0, 0, 2, QStringLiteral("E1-0003")}});
    // Each event ends a fixed span after it starts: 3600, 7200 and 1800 seconds.
    return b.finish();
}

// Writes db to a file in a temporary folder and opens it through its own Qt SQLite connection. It
// switches to WAL and turns off automatic checkpoints, runs the statements, and then copies the
// main file and the -wal file while the connection is still open. The temporary folder and its
// files go away when dir leaves scope.
WalPair withRowsInWal(const QByteArray& db, const QStringList& statements)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    const QString file = QDir(dir.path()).filePath(QStringLiteral("db.sqlite"));
    {
        QFile out(file);
        // A short write also fails, so a truncated copy never reaches SQLite.
        if (!out.open(QIODevice::WriteOnly) || out.write(db) != db.size())
            fail(QStringLiteral("cannot write %1").arg(file));
    }
    // A UUID in the connection name keeps this connection apart from any other registered Qt
    // connection, including ones from earlier calls.
    const QString name = QStringLiteral("walpair-%1").arg(QUuid::createUuid().toString());
    WalPair pair;
    {
        QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        conn.setDatabaseName(file);
        if (!conn.open())
            fail(conn.lastError().text());
        QSqlQuery q(conn);
        for (const QString& sql : QStringList{QStringLiteral("PRAGMA journal_mode=WAL"),
                                              QStringLiteral("PRAGMA wal_autocheckpoint=0")} +
                                      statements)
            if (!q.exec(sql))
                fail(QStringLiteral("%1: %2").arg(sql, q.lastError().text()));
        // Ends the last statement before the files are read.
        q.finish();
        // Read both while the connection is open: closing would checkpoint the rows across.
        for (auto [path, bytes] :
             {std::pair{file, &pair.db}, std::pair{file + QStringLiteral("-wal"), &pair.wal}}) {
            // pair.db receives the main file and pair.wal the log, in the order of the list above.
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly))
                fail(QStringLiteral("cannot read %1").arg(path));
            *bytes = in.readAll();
        }
        // Closing here may checkpoint the log into the file on disk. The bytes already copied into
        // pair keep the rows in the log only.
        conn.close();
    }
    // Unregisters the uniquely named connection, so repeated calls do not pile up connections.
    QSqlDatabase::removeDatabase(name);
    // An empty log means the statements wrote nothing, for example when the list was empty, so the
    // pair would not show rows held in a log.
    if (pair.wal.isEmpty())
        fail(QStringLiteral("no rows went into the -wal"));
    return pair;
}

// Two more messages, in chats 2 and 3, with guids continuing the fixed sequence and dates after
// every fixed message. The third statement joins them to chats by handle_id, as sms() does. These
// rows are meant for withRowsInWal, so they appear only in the log.
QStringList smsWalStatements()
{
    return {QStringLiteral("INSERT INTO message (guid, text, handle_id, service, date, is_from_me) "
                           "VALUES ('A1F0C3E2-0008', 'Only in the write-ahead log', 2, 'SMS', "
                           "460000000, 0)"),
            QStringLiteral("INSERT INTO message (guid, text, handle_id, service, date, is_from_me) "
                           "VALUES ('A1F0C3E2-0009', 'Newest of all, also in the log', 3, "
                           "'iMessage', 460000100, 1)"),
            QStringLiteral("INSERT INTO chat_message_join SELECT handle_id, ROWID FROM message "
                           "WHERE guid IN ('A1F0C3E2-0008', 'A1F0C3E2-0009')")};
}

} // namespace PhoneDatabases

void addPhoneDatabases(SampleBackup& backup, bool smsInWal)
{
    const QString home = QStringLiteral("HomeDomain");
    if (smsInWal) {
        const auto pair = PhoneDatabases::withRowsInWal(PhoneDatabases::sms(),
                                                        PhoneDatabases::smsWalStatements());
        backup.addFile(home, QStringLiteral("Library/SMS/sms.db"), pair.db);
        backup.addFile(home, QStringLiteral("Library/SMS/sms.db-wal"), pair.wal);
        backup.addFile(home, QStringLiteral("Library/SMS/sms.db-shm"), QByteArray(32768, '\0'));
    } else {
        backup.addFile(home, QStringLiteral("Library/SMS/sms.db"), PhoneDatabases::sms());
    }
    // Call history alone goes under WirelessDomain. Every other database here uses HomeDomain.
    backup.addFile(QStringLiteral("WirelessDomain"),
                   QStringLiteral("Library/CallHistory/call_history.db"),
                   PhoneDatabases::callHistory());
    backup.addFile(home, QStringLiteral("Library/Notes/notes.sqlite"), PhoneDatabases::notes());
    backup.addFile(home, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                   PhoneDatabases::addressBook());
    backup.addFile(home, QStringLiteral("Library/Calendar/Calendar.sqlitedb"),
                   PhoneDatabases::calendar());
}
