// The record tables of current iPhones: CallHistory.storedata, NoteStore.sqlite (the real iOS 15
// file and the generated one), the contacts as vCard read back by an independent parser, and
// the Voice Memos database with its title fallbacks.
#include "CurrentDatabases.h"
#include "PhoneBackupFixture.h"
#include "PhoneDatabases.h"
#include "app/DmGlobal.h"
#include "app/Language.h"
#include "media/VoiceMemos.h"
#include "tables/NoteStore.h"
#include "tables/PersonalDataQueries.h"
#include "tables/QueryResult.h"
#include "tables/VCard.h"
#include "util/Error.h"
#include "util/Sqlite.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using Rows = QList<QStringList>;
// Registering Rows as a metatype lets QTest::addColumn<Rows> and QFETCH carry a whole expected
// table as one data column.
Q_DECLARE_METATYPE(Rows)

namespace {

// The path is fixed when the file is compiled, from FERROWICK_SOURCE_DIR. realNoteStore skips
// itself when nothing is there.
const QString kRealNotes =
    QStringLiteral(FERROWICK_SOURCE_DIR "/../shared/real-data/notes-ios15/NoteStore.sqlite");

// Flattens a QueryResult into one string list per row, with the cells in column order, so that a
// whole table compares with a single QCOMPARE. The width of each row comes from columns.size() and
// the number of rows from rowCount().
Rows rowsOf(const QueryResult& result)
{
    Rows rows;
    for (qsizetype r = 0; r < result.rowCount(); ++r) {
        QStringList row;
        for (qsizetype c = 0; c < result.columns.size(); ++c)
            row << result.cell(r, c);
        rows << row;
    }
    return rows;
}

// Writes bytes to name inside dir and returns the full path, replacing any earlier file of that
// name. Slots that write the same name into m_dir therefore overwrite each other's file on every
// data row. An open that fails or a short write aborts the whole run through qFatal rather than
// failing one test.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Decodes a UTF-8 literal, so the non-ASCII names and texts in the expectations are read as UTF-8
// and not as Latin-1.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray varint(quint64 v)
{
    QByteArray out;
    do {
        out += char((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
        v >>= 7;
    } while (v);
    return out;
}

QByteArray field(quint64 number, const QByteArray& value)
{
    return varint(number << 3 | 2) + varint(quint64(value.size())) + value;
}

} // namespace

// A Qt Test case whose private slots QTest runs in declaration order. initTestCase prepares the
// shared directory and address book that the later slots read.
class TestCurrentRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void callKinds_data();
    void callKinds();
    void callNamesFromTheAddressBook_data();
    void callNamesFromTheAddressBook();
    void tableWordsTranslated();
    void callTableWithoutItsColumns();
    void noteBodies_data();
    void noteBodies();
    void inflateStopsAtItsLimit();
    void realNoteStore();
    void generatedNoteStore();
    void vCardReadBackByAnIndependentParser();
    void vCardLines();
    void voiceMemoTitles();
    void mp4TitleTag_data();
    void mp4TitleTag();
    void memoSaveNames_data();
    void memoSaveNames();

private:
    // Lives as long as the test object, so every file written by the slots stays until the object
    // is destroyed.
    QTemporaryDir m_dir;
    // Path of the generated address book. Slots use it to resolve call names, as the source of the
    // vCards, and as a database that is not a voice-memo store.
    QString m_addressBook;
};

void TestCurrentRecords::initTestCase()
{
    // Every expected date in this file is a local time eight hours ahead of UTC, so this call must
    // come before any row is formatted.
    useFixedTimeZone(); // UTC+8
    QVERIFY(m_dir.isValid());
    // Written once here; the later slots only read it.
    m_addressBook = writeFile(m_dir, "AddressBook.sqlitedb", PhoneDatabases::addressBook());
}

// Each row becomes one ZCALLRECORD row. The inputs are QVariants so that NULL, BLOB, text and
// integer values can all be bound. "shown" leaves out the Name column, because ZNAME is always
// NULL and no address book is used.
void TestCurrentRecords::callKinds_data()
{
    QTest::addColumn<QVariant>("originated");
    QTest::addColumn<QVariant>("answered");
    QTest::addColumn<QVariant>("callType");
    QTest::addColumn<QVariant>("provider");
    QTest::addColumn<QVariant>("address");
    QTest::addColumn<QVariant>("duration");
    QTest::addColumn<QVariant>("date");
    QTest::addColumn<QStringList>("shown"); // date, number, direction, duration, service

    // A null QString variant binds SQL NULL. An invalid QVariant is also turned into NULL by
    // callKinds before binding.
    const QVariant none(QMetaType::fromType<QString>());
    const QVariant tel("com.apple.Telephony");
    const QVariant ft("com.apple.FaceTime");
    // The address as a BLOB. The number still appears as text in the output.
    const QVariant blob(QByteArray("+14155550123"));
    // 700000000 s after 2001 is 2023-03-08 20:26:40 UTC, 2023-03-09 04:26:40 here.
    const QVariant when(700000000.0);
    const QString shown = QStringLiteral("2023-03-09 04:26:40");
    // Duration 62.4 is shown as 0:01:02 and 59.6 further down as 0:01:00, so durations round to
    // the nearest second. 3725 s splits into 1 h 2 min 5 s.
    QTest::newRow("outgoing phone call")
        << QVariant(1) << QVariant(1) << QVariant(1) << tel << blob << QVariant(62.4) << when
        << QStringList{shown, "+14155550123", "Outgoing", "0:01:02", "Phone"};
    QTest::newRow("incoming, over an hour")
        << QVariant(0) << QVariant(1) << QVariant(1) << tel << blob << QVariant(3725.0) << when
        << QStringList{shown, "+14155550123", "Incoming", "1:02:05", "Phone"};
    // With neither originated nor answered set, the call is Missed.
    QTest::newRow("missed") << QVariant(0) << QVariant(0) << QVariant(1) << tel << blob
                            << QVariant(0.0) << when
                            << QStringList{shown, "+14155550123", "Missed", "0:00:00", "Phone"};
    // Originated wins over answered: an unanswered outgoing call is still Outgoing, not Missed.
    QTest::newRow("outgoing nobody answered")
        << QVariant(1) << QVariant(0) << QVariant(1) << tel << blob << QVariant(0.0) << when
        << QStringList{shown, "+14155550123", "Outgoing", "0:00:00", "Phone"};
    // With the FaceTime provider, call type 8 shows as "FaceTime Video" here and 16 as "FaceTime
    // Audio" below. The address can be an e-mail address.
    QTest::newRow("FaceTime video")
        << QVariant(1) << QVariant(1) << QVariant(8) << ft << QVariant(QByteArray("a@b.example"))
        << QVariant(305.0) << when
        << QStringList{shown, "a@b.example", "Outgoing", "0:05:05", "FaceTime Video"};
    QTest::newRow("FaceTime audio")
        << QVariant(0) << QVariant(1) << QVariant(16) << ft << blob << QVariant(59.6) << when
        << QStringList{shown, "+14155550123", "Incoming", "0:01:00", "FaceTime Audio"};
    // A provider that is neither of the two shows its bundle identifier verbatim as the service.
    QTest::newRow("another app's call")
        << QVariant(0) << QVariant(1) << QVariant(1) << QVariant("net.whatsapp.WhatsApp") << blob
        << QVariant(90.0) << when
        << QStringList{shown, "+14155550123", "Incoming", "0:01:30", "net.whatsapp.WhatsApp"};
    // A NULL provider falls back to Phone.
    QTest::newRow("no provider") << QVariant(1) << QVariant(1) << QVariant(1) << none << blob
                                 << QVariant(1.0) << when
                                 << QStringList{shown, "+14155550123", "Outgoing", "0:00:01",
                                                "Phone"};
    // Addresses stored as text or as an integer come out as the same digits as a BLOB would.
    QTest::newRow("number kept as text")
        << QVariant(1) << QVariant(1) << QVariant(1) << tel << QVariant("13900139000")
        << QVariant(1.0) << when
        << QStringList{shown, "13900139000", "Outgoing", "0:00:01", "Phone"};
    QTest::newRow("number kept as an integer")
        << QVariant(1) << QVariant(1) << QVariant(1) << tel << QVariant(qint64(5551234))
        << QVariant(1.0) << when << QStringList{shown, "5551234", "Outgoing", "0:00:01", "Phone"};
    // Invalid duration and date bind as NULL. Date, number and duration then come out empty while
    // direction and service are still derived.
    QTest::newRow("no duration, no date, no number")
        << QVariant(0) << QVariant(0) << QVariant(1) << tel << none << QVariant() << QVariant()
        << QStringList{QString(), QString(), "Missed", QString(), "Phone"};
    // 700000000.75 still shows :40, so the date drops the fraction instead of rounding, unlike the
    // duration.
    QTest::newRow("fraction of a second")
        << QVariant(1) << QVariant(1) << QVariant(1) << tel << blob << QVariant(1.0)
        << QVariant(700000000.75)
        << QStringList{shown, "+14155550123", "Outgoing", "0:00:01", "Phone"};
    // -86400 is one day before 2001-01-01 00:00 UTC, which is 2000-12-31 00:00 UTC and 08:00 at
    // UTC+8. Negative dates are not clamped.
    QTest::newRow("before 2001") << QVariant(1) << QVariant(1) << QVariant(1) << tel << blob
                                 << QVariant(1.0) << QVariant(-86400.0)
                                 << QStringList{"2000-12-31 08:00:00", "+14155550123", "Outgoing",
                                                "0:00:01", "Phone"};
}

// Builds a one-row CallHistory.storedata in a fresh directory, then reads it through the same
// statement builder and runner the application uses.
void TestCurrentRecords::callKinds()
{
    QFETCH(QVariant, originated);
    QFETCH(QVariant, answered);
    QFETCH(QVariant, callType);
    QFETCH(QVariant, provider);
    QFETCH(QVariant, address);
    QFETCH(QVariant, duration);
    QFETCH(QVariant, date);
    QFETCH(QStringList, shown);
    QTemporaryDir dir;
    const QString path = dir.filePath("CallHistory.storedata");
    {
        // A named connection keeps this writer apart from any other connection. The enclosing
        // block destroys db and q before removeDatabase, which must not run while a handle to the
        // connection is alive.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maker");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, ZANSWERED INTEGER, "
                       "ZCALLTYPE INTEGER, ZORIGINATED INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, "
                       "ZADDRESS BLOB, ZNAME VARCHAR, ZSERVICE_PROVIDER VARCHAR)"));
        // Z_PK is 1 and ZNAME is always NULL. The seven placeholders follow the column order after
        // ZPK, skipping ZNAME.
        QVERIFY(q.prepare("INSERT INTO ZCALLRECORD VALUES (1, ?, ?, ?, ?, ?, ?, NULL, ?)"));
        // The order of this list must match the placeholders: answered, call type, originated,
        // date, duration, address, provider.
        for (const QVariant& v :
             {answered, callType, originated, date, duration, address, provider})
            q.addBindValue(v.isValid() ? v : QVariant(QMetaType::fromType<double>()));
        QVERIFY(q.exec());
        db.close();
    }
    // Runs only after the block has closed, when no QSqlDatabase copy of "maker" remains.
    QSqlDatabase::removeDatabase("maker");
    TdmGlobal dm;
    QueryResult result;
    // The statements are built from the columns the file really has. An empty address-book path
    // means no name lookup.
    runStatements(dm, path, callRecordStatements(tableColumns(path, "ZCALLRECORD"), QString()),
                  result);
    QCOMPARE(result.columns,
             (QStringList{"Date", "Number", "Name", "Direction", "Duration", "Service"}));
    QCOMPARE(result.rowCount(), 1);
    const QStringList row = rowsOf(result).constFirst();
    // Name (row[2]) is skipped, since every row here leaves it empty.
    QCOMPARE((QStringList{row[0], row[1], row[3], row[4], row[5]}), shown);
}

// The same generated call store, read once with the address book and once without.
void TestCurrentRecords::callNamesFromTheAddressBook_data()
{
    QTest::addColumn<bool>("withAddressBook");
    QTest::addColumn<Rows>("rows");
    // The generated store: a day apart from 2023-03-09 04:26:40 here; numbers written otherwise
    // than in the cards ("+86 138 0013 8000" for +8613800138000, an e-mail in capitals) still
    // find their names; a number in nobody's card has none; the app's call keeps its own.
    const QString zhang = u("张伟"), zoe = u("Zoë Müller-Lüdenscheid");
    // The durations 62, 3725 and 305 s reappear here as 0:01:02, 1:02:05 and 0:05:05.
    const Rows rows{
        {"2023-03-09 04:26:40", "+86 138 0013 8000", zhang, "Outgoing", "0:01:02", "Phone"},
        {"2023-03-10 04:26:40", "+14155550199", QString(), "Incoming", "1:02:05", "Phone"},
        {"2023-03-11 04:26:40", "13900139000", zhang, "Missed", "0:00:00", "Phone"},
        {"2023-03-12 04:26:40", "Zoe.Mueller@example.de", zoe, "Outgoing", "0:05:05",
         "FaceTime Video"},
        {"2023-03-13 04:26:40", "+49301234567", zoe, "Incoming", "0:00:45", "FaceTime Audio"},
        {"2023-03-14 04:26:40", "+447700900123", "Ada Lovelace", "Incoming", "0:01:30",
         "net.whatsapp.WhatsApp"},
        {"2023-03-15 04:26:40", "+14155550199", QString(), "Missed", "0:00:00", "FaceTime Audio"}};
    QTest::newRow("with the address book") << true << rows;
    // Without the address book only "Ada Lovelace" remains, the one name stored in the call record
    // itself.
    Rows anonymous = rows;
    for (QStringList& row : anonymous)
        if (row[2] != QLatin1String("Ada Lovelace"))
            row[2] = QString();
    QTest::newRow("without") << false << anonymous;
}

void TestCurrentRecords::callNamesFromTheAddressBook()
{
    QFETCH(bool, withAddressBook);
    QFETCH(Rows, rows);
    // Rewritten into m_dir for each data row, replacing the previous copy.
    const QString store =
        writeFile(m_dir, "CallHistory.storedata", CurrentDatabases::callHistoryStore());
    const QStringList statements = callRecordStatements(
        tableColumns(store, "ZCALLRECORD"), withAddressBook ? m_addressBook : QString());
    TdmGlobal dm;
    QueryResult result;
    runStatements(dm, store, statements, result);
    QCOMPARE(rowsOf(result), rows);
    // Opening the same file again (a second window) finds no table left from the first.
    QueryResult again;
    // The same TdmGlobal and statement list are used, so whatever the first run leaves behind in
    // that object must not change the second result.
    runStatements(dm, store, statements, again);
    QCOMPARE(rowsOf(again), rows);
}

void TestCurrentRecords::tableWordsTranslated()
{
    // The words a table shows as values come from the translation table like every other text.
    const TLanguageTable zh = TLanguageTable::load(QStringLiteral(FERROWICK_SOURCE_DIR "/Lang/zh.txt"));
    // The translator is installed only while callRecordStatements builds the SQL and is removed
    // before runStatements. The translated words are therefore fixed into the statements when they
    // are built, not looked up when they run.
    TTableTranslator translator(zh);
    QCoreApplication::installTranslator(&translator);
    const QString store =
        writeFile(m_dir, "CallHistory.storedata", CurrentDatabases::callHistoryStore());
    const QStringList statements = callRecordStatements(tableColumns(store, "ZCALLRECORD"), QString());
    QCoreApplication::removeTranslator(&translator);
    TdmGlobal dm;
    QueryResult result;
    runStatements(dm, store, statements, result);
    QStringList directions;
    for (const QStringList& row : rowsOf(result))
        directions << row[3];
    // The seven directions follow the row order of the generated store, as in
    // callNamesFromTheAddressBook.
    QCOMPARE(directions, (QStringList{zh.lookup("Outgoing"), zh.lookup("Incoming"), zh.lookup("Missed"),
                                      zh.lookup("Outgoing"), zh.lookup("Incoming"), zh.lookup("Incoming"),
                                      zh.lookup("Missed")}));
    // Pins one entry. If the table had loaded empty and lookup returned its key, both sides of the
    // comparison above would be English and would pass without any translation.
    QCOMPARE(zh.lookup("Outgoing"), QStringLiteral("呼出"));
    // The table must also have a word for "Locked", the text that locked notes show.
    QVERIFY(!zh.lookup("Locked").isEmpty());
}

void TestCurrentRecords::callTableWithoutItsColumns()
{
    // A model without the service and the call type: those read as a phone call.
    QTemporaryDir dir;
    // Only Z_PK, ZDATE, ZADDRESS and ZORIGINATED exist, so there is no duration, answered flag,
    // call type, name or provider.
    const QString path = dir.filePath("CallHistory.storedata");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maker");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, ZDATE TIMESTAMP, "
                       "ZADDRESS BLOB, ZORIGINATED INTEGER)"));
        // ZDATE 0 is 2001-01-01 00:00 UTC, shown as 08:00. The address "110" is in no card, so
        // Name stays empty even with the address book. The missing duration shows empty.
        QVERIFY(q.exec("INSERT INTO ZCALLRECORD VALUES (1, 0, CAST('110' AS BLOB), 1)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("maker");
    TdmGlobal dm;
    QueryResult result;
    // The address book is passed even though the table has no name column, so the name lookup must
    // cope with the reduced model.
    runStatements(dm, path, callRecordStatements(tableColumns(path, "ZCALLRECORD"), m_addressBook),
                  result);
    QCOMPARE(rowsOf(result),
             (Rows{{"2001-01-01 08:00:00", "110", QString(), "Outgoing", QString(), "Phone"}}));
}

// Each row is a ZDATA body as stored in the note table, paired with the text expected from it.
void TestCurrentRecords::noteBodies_data()
{
    QTest::addColumn<QByteArray>("zdata");
    QTest::addColumn<QVariant>("text"); // invalid: no text
    QTest::newRow("text") << CurrentDatabases::noteBody(u("Hello\nwörld ☕"))
                          << QVariant(u("Hello\nwörld ☕"));
    QTest::newRow("fields of every wire type around it")
        << CurrentDatabases::noteBody(CurrentDatabases::longNoteText())
        << QVariant(CurrentDatabases::longNoteText());
    // Bytes that are not a gzip stream give no text instead of an error.
    QTest::newRow("ciphertext of a locked note")
        << QByteArray("\x71\x3d\xcd\x2d\x00\x01", 6) << QVariant();
    // An empty body gives no text, not an empty string.
    QTest::newRow("empty") << QByteArray() << QVariant();
    // Gzip of a hand-made protobuf, then that gzip cut short.
    const QByteArray good = CurrentDatabases::noteBody(QStringLiteral("cut"));
    // Dropping the last six bytes cuts into the 8-byte gzip trailer (CRC-32 and size). Reading
    // must still fail, so the trailer is checked rather than ignored.
    QTest::newRow("gzip cut short") << good.left(good.size() - 6) << QVariant();
    // Ten bytes are exactly the fixed gzip header, with no compressed data after it.
    QTest::newRow("gzip header only") << good.left(10) << QVariant();
}

// Presence of a result must match the validity of the expectation. The text is compared only when
// one was read.
void TestCurrentRecords::noteBodies()
{
    QFETCH(QByteArray, zdata);
    QFETCH(QVariant, text);
    const std::optional<QString> read = noteStoreText(zdata);
    QCOMPARE(read.has_value(), text.isValid());
    if (read)
        QCOMPARE(*read, text.toString());
}

void TestCurrentRecords::inflateStopsAtItsLimit()
{
    // A megabyte of zeros packs into a few hundred bytes; past its limit nothing is made.
    const QByteArray body = CurrentDatabases::noteBody(QString(1 << 20, QLatin1Char('0')));
    // The text is 1<<20 = 1048576 ASCII zeros, one octet each in UTF-8, so inflating it yields
    // about 1 MiB.
    QVERIFY(body.size() < 10000);
    // Without a limit argument the full megabyte inflates, so the default limit is at least that
    // size.
    QVERIFY(inflateGzip(body).has_value());
    // A limit of 1<<19 = 524288, half the output, makes inflation give nothing at all rather than
    // a truncated prefix.
    QVERIFY(!inflateGzip(body, 1 << 19).has_value());

    // Malformed protobufs: a length past the end, a varint without end, an unknown wire type.
    QCOMPARE(protobufField(QByteArray("\x12\x05"
                                      "ab",
                                      4),
                           2)
                 .has_value(),
             false);
    // The first case above is key 0x12, field 2 length-delimited (2<<3|2), declaring 5 bytes of
    // which only "ab" follow. Here twelve 0xff bytes all carry the continuation bit, so the first
    // varint never ends.
    QCOMPARE(protobufField(QByteArray(12, '\xff'), 2).has_value(), false);
    // 0x0f is field 1 with wire type 7 (0x0f & 7), a type protobuf does not define.
    QCOMPARE(protobufField(QByteArray("\x0f\x00", 2), 2).has_value(), false);
    // 0x09 is field 1 with wire type 1, a fixed 64-bit value that needs 8 bytes, but only 7
    // follow.
    QCOMPARE(protobufField(QByteArray("\x09"
                                      "1234567",
                                      8),
                           2)
                 .has_value(),
             false);
    // 0x08 0x96 0x01 is field 1 as varint 150 (0x16 + 1<<7). 0x0d is field 1 as fixed32 "abcd".
    // 0x12 0x02 "hi" is field 2 with length 2. The lookup must skip the first two fields by their
    // wire types to reach field 2. The total is 3 + 5 + 4 = 12 bytes.
    const std::optional<QByteArrayView> found = protobufField(QByteArray("\x08\x96\x01\x0d"
                                                                         "abcd"
                                                                         "\x12\x02"
                                                                         "hi",
                                                                         12),
                                                              2);
    QVERIFY(found.has_value());
    // The result is a view into the input, so it is copied into a QByteArray for the comparison.
    QCOMPARE(QByteArray(found->data(), found->size()), QByteArray("hi"));
}

// The real iOS 15 NoteStore: three notes decode to their texts (as an independent reader
// decoded them), four locked ones show as locked, the one marked for deletion is left out.
void TestCurrentRecords::realNoteStore()
{
    // Skipped rather than failed when the real file is absent, so a checkout without it still
    // passes.
    if (!QFile::exists(kRealNotes))
        QSKIP("the real data is not beside the clone");
    // Statement building needs the columns of both the object table and the note-data table.
    const QStringList statements = noteStoreStatements(
        tableColumns(kRealNotes, "ZICCLOUDSYNCINGOBJECT"), tableColumns(kRealNotes, "ZICNOTEDATA"));
    TdmGlobal dm;
    QueryResult result;
    runStatements(dm, kRealNotes, statements, result);
    QCOMPARE(result.columns, (QStringList{"Title", "Folder", "Created", "Modified", "Text"}));
    // Rows keyed by title. With rowCount and byTitle.size both 7, no two titles collide, so every
    // lookup below finds a distinct note: three decoded and four locked.
    QMap<QString, QStringList> byTitle;
    for (const QStringList& row : rowsOf(result))
        byTitle.insert(row[0], row);
    QCOMPARE(result.rowCount(), 7);
    QCOMPARE(byTitle.size(), 7);
    QCOMPARE(byTitle["My First Note"][4],
             QStringLiteral("My First Note\n\nThis is my first note.  Nothing special. \n"));
    QCOMPARE(byTitle["iOS 14 Note"][4],
             QStringLiteral("iOS 14 Note\n\nThis is a note created for iOS 14.  It is created on "
                            "iPhone. "));
    QCOMPARE(byTitle["iOS 15 Note"][4],
             QStringLiteral("iOS 15 Note\n\nHere is the test iOS 15 note. "));
    for (const char* locked :
         {"My Secret Note", "iOS 14 Locked Note", "My Super Secret Note", "Secure iOS 15 Note"})
        QCOMPARE(byTitle[locked][4], QStringLiteral("Locked"));
    QCOMPARE(byTitle["My Super Secret Note"][1], QStringLiteral("My New Folder"));
    QCOMPARE(byTitle["My First Note"][1], QStringLiteral("Notes"));
    // 607048608.77 s after 2001 is 2020-03-28 00:36:48 UTC.
    QCOMPARE(byTitle["My First Note"][2], QStringLiteral("2020-03-28 08:36:48"));
    // Modified is 55 s after Created.
    QCOMPARE(byTitle["My First Note"][3], QStringLiteral("2020-03-28 08:37:43"));
    dm.closeDatabase();
}

void TestCurrentRecords::generatedNoteStore()
{
    // The generated store is written beside the other fixtures in m_dir.
    const QString store = writeFile(m_dir, "NoteStore.sqlite", CurrentDatabases::noteStore());
    const QStringList statements = noteStoreStatements(tableColumns(store, "ZICCLOUDSYNCINGOBJECT"),
                                                       tableColumns(store, "ZICNOTEDATA"));
    TdmGlobal dm;
    QueryResult result;
    runStatements(dm, store, statements, result);
    // Newest first; the note marked for deletion is absent, the one in the trash folder is
    // there with its folder, the one whose body is not on the device has no text.
    const Rows expected{
        {"Ideas", "Notes", "2023-11-02 14:40:00", "2023-11-02 14:41:40", QString()},
        {"Packing list", "Recently Deleted", "2023-11-01 10:53:20", "2023-11-01 10:55:00",
         u("Packing list\n护照, charger, 雨伞")},
        {"Bank PINs", "Notes", "2023-10-30 03:20:00", "2023-10-30 03:28:20", "Locked"},
        {"Trip diary", "Travel", "2023-10-27 19:46:40", "2023-10-28 23:33:20",
         CurrentDatabases::longNoteText()},
        {"Shopping", "Notes", "2023-10-26 16:00:00", "2023-10-26 17:00:00",
         "Shopping\nMilk, eggs, bread\n\"Organic\" if they have it"}};
    // The whole table, order included, must match.
    QCOMPARE(rowsOf(result), expected);
}

// The vCard file of the generated address book, parsed by Python's vobject (Debian's
// python3-vobject), which knows nothing of our writer.
void TestCurrentRecords::vCardReadBackByAnIndependentParser()
{
    // Debian's package installs for Debian's Python, which another python3 on PATH may hide.
    const QString python =
        QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : "python3";
    // QProcess::execute returns the exit code, or a negative value when the interpreter cannot be
    // started. Anything but 0 skips the test.
    if (QProcess::execute(python, {"-c", "import vobject"}) != 0)
        QSKIP("python3-vobject is not installed (scripts/setup.sh installs it)");
    // The vCards generated from the shared address book are written to disk for the external
    // parser.
    const QString file = writeFile(m_dir, "contacts.vcf", addressBookVCards(m_addressBook));
    // newline="" keeps the CR LF line ends as written. validate=True makes vobject reject cards
    // that break its rules. Each card becomes a JSON object whose missing properties are null and
    // whose TYPE parameters are lists.
    const char* script = R"(
import json, sys, vobject
out = []
with open(sys.argv[1], encoding="utf-8", newline="") as f:
    for card in vobject.readComponents(f.read(), validate=True):
        c = card.contents
        n = card.n.value
        out.append({
            "version": card.version.value,
            "fn": card.fn.value,
            "n": [n.family, n.given, n.additional, n.prefix, n.suffix],
            "tel": [[t.value, t.params.get("TYPE", [])] for t in c.get("tel", [])],
            "email": [[e.value, e.params.get("TYPE", [])] for e in c.get("email", [])],
            "org": c["org"][0].value if "org" in c else None,
            "title": c["title"][0].value if "title" in c else None,
            "nickname": c["nickname"][0].value if "nickname" in c else None,
            "bday": c["bday"][0].value if "bday" in c else None,
            "note": c["note"][0].value if "note" in c else None,
        })
print(json.dumps(out, ensure_ascii=False))
)";
    QProcess p;
    p.start(python, {"-c", script, file});
    // The test waits up to 60 s for the interpreter.
    QVERIFY(p.waitForFinished(60000));
    // On failure the parser's stderr becomes the message.
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    // Output that is not a JSON array reads as an empty array and fails the count check below.
    const QJsonArray cards = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    QCOMPARE(cards.size(), 3); // Olaf has no number and still has his card
    const QJsonObject zhang = cards[0].toObject();
    QCOMPARE(zhang["version"].toString(), "3.0");
    // FN is given name then family name, while N starts with the family name.
    QCOMPARE(zhang["fn"].toString(), u("伟 张"));
    QCOMPARE(zhang["n"].toArray().toVariantList(), (QVariantList{u("张"), u("伟"), "", "", ""}));
    // Each number keeps its own TYPE parameter, in card order.
    QCOMPARE(zhang["tel"].toArray().toVariantList(),
             (QVariantList{QVariantList{"+8613800138000", QVariantList{"CELL"}},
                           QVariantList{"13900139000", QVariantList{"HOME"}}}));
    QCOMPARE(zhang["bday"].toString(), "1982-01-01");
    // ORG comes back as a list of units, a single one here.
    QCOMPARE(zhang["org"].toArray().toVariantList(), (QVariantList{u("深圳星河科技有限公司")}));
    QCOMPARE(zhang["nickname"].toString(), u("小张"));
    QCOMPARE(zhang["title"].toString(), u("工程师"));
    const QJsonObject zoe = cards[1].toObject();
    QCOMPARE(zoe["fn"].toString(), u("Dr. Zoë Anne Müller-Lüdenscheid Jr."));
    // All five N components are filled for this card, with prefix and suffix also appearing in FN.
    // The ORG check below has two units, and the comma inside "Acme, Inc." must not split it.
    QCOMPARE(zoe["n"].toArray().toVariantList(),
             (QVariantList{u("Müller-Lüdenscheid"), u("Zoë"), "Anne", "Dr.", "Jr."}));
    // Commas, quotes and line breaks come back as they were.
    QCOMPARE(zoe["org"].toArray().toVariantList(), (QVariantList{"Acme, Inc.", "R&D"}));
    // Double quotes inside TITLE come back unescaped.
    QCOMPARE(zoe["title"].toString(), "Head of \"Research\"");
    QCOMPARE(zoe["note"].toString(), "Met at the fair, hall 3\nLikes green tea");
    QCOMPARE(
        zoe["email"].toArray().toVariantList(),
        (QVariantList{QVariantList{"zoe.mueller@example.de", QVariantList{"INTERNET", "WORK"}}}));
    // No birthday means no BDAY property at all, read back as null.
    QVERIFY(zoe["bday"].isNull());
    const QJsonObject olaf = cards[2].toObject();
    QCOMPARE(olaf["fn"].toString(), "Olaf Ohnenummer");
    // A card is still written for a person without a number, just with no TEL lines.
    QCOMPARE(olaf["tel"].toArray().size(), 0);
}

// RFC 2426 line rules, checked on a card with long and multibyte values.
void TestCurrentRecords::vCardLines()
{
    // Builds one person directly, without a database, to inspect the raw bytes of the card.
    TVCardPerson p;
    // Each U+4F1F takes three UTF-8 octets, so the N line must be folded, and a fold at 75 octets
    // could fall inside a character.
    p.first = QString(30, QChar(0x4F1F)); // 90 octets of UTF-8
    // The note mixes every character that needs escaping, CR LF and a lone LF, and ends in 200 x's
    // so that it also folds.
    p.note = QStringLiteral("a;b,c\\d\r\ne\n") + QString(200, QLatin1Char('x'));
    p.entries.push_back({"TEL", {"CELL"}, "+1 555 0100"});
    const QByteArray card = vCardOf(p);
    QVERIFY(card.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    QVERIFY(card.endsWith("END:VCARD\r\n"));
    QByteArray unfolded;
    // Splitting on LF leaves an empty piece after the final CR LF, which is skipped.
    for (const QByteArray& line : card.split('\n')) {
        if (line.isEmpty())
            continue;
        QVERIFY2(line.endsWith('\r'), line.constData()); // CR LF only
        // The 75-octet limit excludes the CR.
        QVERIFY2(line.size() - 1 <= 75, line.constData());
        // fromUtf8 replaces broken sequences, so the round trip equals the line only if the line
        // is valid UTF-8 on its own.
        QVERIFY(QString::fromUtf8(line).toUtf8() == line); // no fold inside a character
        // A continuation line begins with one space. The "\r\n" added after the previous line is
        // chopped and the rest is appended without the space.
        if (line.startsWith(' '))
            unfolded.chop(2), unfolded += line.mid(1) + '\n';
        else
            unfolded += line + '\n';
    }
    // Traced: "a;b,c\d" CR LF "e" LF becomes a\;b\,c\\d\ne\n, with both CR LF and a lone LF turned
    // into \n.
    QVERIFY(unfolded.contains("NOTE:a\\;b\\,c\\\\d\\ne\\n" + QByteArray(200, 'x') + "\r\n"));
    // N has an empty family name, the 30 characters as given name, and three empty trailing
    // components.
    QVERIFY(unfolded.contains("N:;" + QString(30, QChar(0x4F1F)).toUtf8() + ";;;\r\n"));
    QVERIFY(unfolded.contains("TEL;TYPE=CELL:+1 555 0100\r\n"));
}

void TestCurrentRecords::voiceMemoTitles()
{
    const QString db = writeFile(m_dir, "CloudRecordings.db", CurrentDatabases::cloudRecordings());
    // Reads the generated CloudRecordings.db written into m_dir.
    const std::vector<TVoiceMemo> memos = readVoiceMemos(db);
    QCOMPARE(memos.size(), size_t(6));
    // The label; the plain sorting label where the title is encrypted; none.
    QCOMPARE(memos[0].label, u("Interview: Zoë / part 1"));
    QCOMPARE(memos[0].fileName, QStringLiteral("20231105 101500-1A2B3C4D.m4a"));
    QCOMPARE(memos[0].date, QStringLiteral("2023-11-05 18:15:00"));
    QCOMPARE(memos[0].duration, 1.0);
    QCOMPARE(memos[1].label, QStringLiteral("Band practice"));
    QCOMPARE(memos[2].label, QString());
    QCOMPARE(memos[3].label, QString());
    // A full path of the phone gives its file name; the eviction date marks it deleted.
    QCOMPARE(memos[4].fileName, QStringLiteral("20240320 070000-7B8C9D0E.m4a"));
    QVERIFY(memos[4].recentlyDeleted);
    QVERIFY(!memos[0].recentlyDeleted);
    // Fallbacks: label, then the file's title tag, then the file name.
    QCOMPARE(memoTitle(memos[1], QStringLiteral("tag")), QStringLiteral("Band practice"));
    QCOMPARE(memoTitle(memos[2], QStringLiteral("Kitchen idea")), QStringLiteral("Kitchen idea"));
    // With neither label nor tag, the title is the file name without its .m4a extension.
    QCOMPARE(memoTitle(memos[3], std::nullopt), QStringLiteral("20240315 120000-3A4B5C6D"));
    // A file that is no such database is an error, not an empty list.
    QVERIFY_THROWS_EXCEPTION(Error, readVoiceMemos(m_addressBook));
}

void TestCurrentRecords::mp4TitleTag_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("title");
    // One recording with a title tag, reused below as the base for the cut and corrupted cases.
    const QByteArray titled = CurrentDatabases::titledRecording(0.3, 440, u("Küchen-Idee 厨房"));
    QTest::newRow("title tag") << titled << QVariant(u("Küchen-Idee 厨房"));
    QTest::newRow("no tag") << CurrentDatabases::titledRecording(0.3, 440, QString()) << QVariant();
    // Cut 40 bytes past the atom type, so the moov atom is incomplete and no title is found.
    QTest::newRow("cut inside the moov atom")
        << titled.left(titled.indexOf("moov") + 40) << QVariant();
    // The first size field reads as 0xffffffff, far past 64 bytes.
    QTest::newRow("not a file of atoms") << QByteArray(64, '\xff') << QVariant();
    // An empty file gives no title rather than an error.
    QTest::newRow("empty") << QByteArray() << QVariant();
    // An atom claiming more than the file holds.
    QByteArray lying = titled;
    // An MP4 atom begins with a 4-byte big-endian size followed by the 4-byte type, so the size of
    // moov starts 4 bytes before its name.
    const qsizetype moov = lying.indexOf("moov") - 4;
    // Setting the top size byte to 0x7f makes the size at least 0x7f000000, about 2 GiB, far more
    // than the file holds.
    lying[moov] = '\x7f';
    QTest::newRow("atom size past the end") << lying << QVariant();
}

void TestCurrentRecords::mp4TitleTag()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, title);
    // Each data row overwrites the same memo.m4a.
    const QString file = writeFile(m_dir, "memo.m4a", bytes);
    // Qualified with :: because the slot of the same name would otherwise hide the free function.
    const std::optional<QString> tag = ::mp4TitleTag(file);
    QCOMPARE(tag.has_value(), title.isValid());
    if (tag)
        QCOMPARE(*tag, title.toString());
}

void TestCurrentRecords::memoSaveNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    // The expected name is the cleaned title plus ".m4a".
    QTest::newRow("plain") << "Band practice"
                           << "Band practice.m4a";
    // Both ':' and '/' become '_', while the spaces around them stay.
    QTest::newRow("separators and colons")
        << u("Interview: Zoë / part 1") << u("Interview_ Zoë _ part 1.m4a");
    // Leading dots are removed, so the name cannot start with a dot.
    QTest::newRow("hidden-file dots") << "..secret"
                                      << "secret.m4a";
    // A title of separators only still yields underscores, not the fallback.
    QTest::newRow("only separators") << "//"
                                     << "__.m4a";
    // An empty title falls back to the file name given as the second argument, kept whole.
    QTest::newRow("empty") << ""
                           << "20240315 120000-3A4B5C6D.m4a";
    // A line break becomes '_' like the other separators.
    QTest::newRow("line break") << "a\nb"
                                << "a_b.m4a";
    // 300 characters are cut to 120 before the extension is added.
    QTest::newRow("very long") << QString(300, QLatin1Char('y'))
                               << QString(120, QLatin1Char('y')) + ".m4a";
}

void TestCurrentRecords::memoSaveNames()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    // The second argument is the fallback name used when the title leaves nothing.
    QCOMPARE(memoSaveName(title, QStringLiteral("20240315 120000-3A4B5C6D.m4a")), name);
}

// The main function comes with a QCoreApplication and no GUI, which
// QCoreApplication::installTranslator needs. The .moc include is required because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCurrentRecords)
#include "tst_currentrecords.moc"
