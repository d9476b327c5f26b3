/*
 * Checks how backup folders are read: the display name and last-backup date from Info.plist, the
 * encryption flag, the folder scan that lists backups, and the texts shown for them. SampleBackup
 * writes ordinary fixture folders, while the helpers in the anonymous namespace write Info.plist
 * files byte by byte for cases that SampleBackup cannot make. Each folder is read back through
 * TBackupInfo or LoadBackupInfos and compared with expected strings. Functions ending in _data
 * supply rows to the test of the same name. initTestCase fixes the locale before any test runs, so
 * dates come out as yyyy-MM-dd text.
 */
#include "backup/BackupInfo.h"
#include "util/Error.h"
#include "FolderSnapshot.h"
#include "SampleBackup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <ctime>

// QtTest runs the private slots in declaration order, each against its own temporary folder, so
// the tests share no files.
class TestBackupInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readsNameAndDate_data();
    void readsNameAndDate();
    void dateIgnoresTimeZone();
    void folderWithoutInfoPlist();
    void discoverySkipsNonBackups();
    void missingDefaultFolderGivesEmptyList();
    void defaultFolderUnderDataHome();
    void realBackup();
    void hostileValues_data();
    void hostileValues();
    void hostileFolderIsSkippedOthersListed();
    void encryptedIsMarked();
    void sameNamesToldApart();
};

namespace {

// A binary property list of one dictionary {"Display Name": name as UTF-16, "Last Backup
// Date": date}, written byte by byte: the library's writer cannot make a string with a NUL.
QByteArray binaryInfoPlist(const QString& name, double datePlistSeconds)
{
    // Every binary property list starts with this eight-byte magic.
    QByteArray out("bplist00");
    QList<int> offsets;
    // Each object's start is recorded in order, so the offset table can refer to objects by index
    // 0 to 4.
    offsets << int(out.size()); // 0: the dictionary, keys 1 and 2, values 3 and 4
    // 0xD2 marks a dictionary of two pairs, and the four one-byte references that follow name key
    // objects 1 and 2, then value objects 3 and 4.
    out.append(char(0xD2)).append(char(1)).append(char(2)).append(char(3)).append(char(4));
    offsets << int(out.size());
    // 0x5C is an ASCII string whose length, 12, sits in the low nibble and matches "Display Name".
    out.append(char(0x5C)).append("Display Name");
    offsets << int(out.size());
    // 0x5F says the length follows as an integer object, and 0x10 marks a one-byte integer, here
    // 16 for "Last Backup Date".
    out.append(char(0x5F)).append(char(0x10)).append(char(16)).append("Last Backup Date");
    offsets << int(out.size());
    // The name is kept as UTF-16 code units, so a NUL inside it is written like any other unit.
    const QList<char16_t> units(name.utf16(), name.utf16() + name.size());
    // Up to 14 units fit in the low nibble of 0x60; longer names use 0x6F plus a one-byte integer,
    // so a name must stay under 256 units.
    if (units.size() < 15) {
        out.append(char(0x60 | units.size()));
    } else {
        out.append(char(0x6F)).append(char(0x10)).append(char(units.size()));
    }
    // Each unit is written high byte first, as the format is big-endian.
    for (char16_t u : units)
        out.append(char(u >> 8)).append(char(u & 0xff));
    offsets << int(out.size());
    // 0x33 marks a date: an eight-byte big-endian double counting seconds since 2001.
    out.append(char(0x33));
    quint64 bits = 0;
    // memcpy copies the double's bit pattern into an integer so it can be shifted out byte by
    // byte.
    std::memcpy(&bits, &datePlistSeconds, 8);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((bits >> shift) & 0xff));
    const int tableOffset = int(out.size());
    // One byte per offset, matching the offset size of 1 in the trailer, so every object must
    // start before byte 256.
    for (int o : offsets)
        out.append(char(o));
    // The trailer is 32 bytes: six unused zero bytes, the two size bytes, then the object count,
    // the top object index 0 (the dictionary) and the position of the offset table.
    QByteArray trailer(6, '\0');
    trailer.append(char(1)).append(char(1)); // offset size, reference size
    auto put64 = [&trailer](quint64 v) {
        for (int shift = 56; shift >= 0; shift -= 8)
            trailer.append(char((v >> shift) & 0xff));
    };
    put64(quint64(offsets.size()));
    put64(0);
    put64(quint64(tableOffset));
    return out + trailer;
}

QByteArray xmlInfoPlist(const QString& name, const QString& isoDate)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                          "<dict><key>Display Name</key><string>%1</string>"
                          "<key>Last Backup Date</key><date>%2</date></dict></plist>\n")
        .arg(name, isoDate)
        .toUtf8();
}

// Parent folders are made first so nested paths like "a/Info.plist" can be written. A failing
// QVERIFY or QCOMPARE here returns only from this helper, but the test is still marked failed.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

void TestBackupInfo::initTestCase()
{
    // A locale whose short date is ISO-like keeps the expected texts readable.
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
}

void TestBackupInfo::readsNameAndDate_data()
{
    // form holds a SampleBackup::InfoForm as an int, and the two flags decide whether a name and a
    // date are written at all.
    QTest::addColumn<int>("form");
    QTest::addColumn<bool>("withName");
    QTest::addColumn<bool>("withDate");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("date");
    const int xml = int(SampleBackup::InfoForm::Xml);
    const int bin = int(SampleBackup::InfoForm::Binary);
    const int garbage = int(SampleBackup::InfoForm::Garbage);
    const QString chinese = QStringLiteral("张伟的 iPhone");
    const QString apostrophe = QStringLiteral("Zoë’s iPhone");
    QTest::newRow("xml, chinese") << xml << true << true << chinese << "2016-12-29 10:20:30";
    QTest::newRow("xml, apostrophe") << xml << true << true << apostrophe << "2016-12-29 10:20:30";
    QTest::newRow("binary, chinese") << bin << true << true << chinese << "2016-12-29 10:20:30";
    QTest::newRow("no name") << xml << false << true << QString() << "2016-12-29 10:20:30";
    QTest::newRow("no date") << bin << true << false << apostrophe << QString();
    QTest::newRow("not a plist") << garbage << true << true << QString() << QString();
}

void TestBackupInfo::readsNameAndDate()
{
    QFETCH(int, form);
    QFETCH(bool, withName);
    QFETCH(bool, withDate);
    QFETCH(QString, name);
    QFETCH(QString, date);
    QTemporaryDir dir;
    SampleBackup backup;
    backup.infoForm = SampleBackup::InfoForm(form);
    // The "not a plist" row has an empty expected name, so the placeholder "x" is written instead,
    // and it must not come back out of the garbage file.
    backup.deviceName = withName ? std::optional(name.isEmpty() ? QStringLiteral("x") : name) : std::nullopt;
    if (!withDate)
        backup.lastBackup.reset();
    backup.write(dir.path());

    // The expected name and date are empty when the value is absent or the file cannot be parsed,
    // and no exception is thrown.
    const TBackupInfo info(dir.path());
    QCOMPARE(info.FDisplayName, name);
    QCOMPARE(info.FBackupDate, date);
    QCOMPARE(info.FBackupPath, dir.path());
    QVERIFY(info.FPhoneNumber.isEmpty());
}

void TestBackupInfo::dateIgnoresTimeZone()
{
    QTemporaryDir dir;
    SampleBackup backup;
    backup.write(dir.path());
    const QByteArray savedTz = qgetenv("TZ");
    // These zones span from behind UTC to UTC+14. The stored time must come out the same in each,
    // so the date cannot be converted to local time.
    for (const char* zone : {"UTC", "Asia/Shanghai", "America/Los_Angeles", "Pacific/Kiritimati"}) {
        qputenv("TZ", zone);
        // tzset makes the C library read the changed TZ before the next conversion.
        tzset();
        QCOMPARE(TBackupInfo(dir.path()).FBackupDate, QStringLiteral("2016-12-29 10:20:30"));
    }
    qputenv("TZ", savedTz);
    tzset();
}

void TestBackupInfo::folderWithoutInfoPlist()
{
    QTemporaryDir dir;
    // The constructor must throw an Error when Info.plist is missing. If it returns, QFAIL ends
    // the test.
    try {
        TBackupInfo info(dir.path());
        QFAIL("a folder without Info.plist was taken for a backup");
    } catch (const Error& e) {
        QCOMPARE(e.message(), QStringLiteral("no backup found!"));
    }
}

void TestBackupInfo::discoverySkipsNonBackups()
{
    QTemporaryDir root;
    const QDir dir(root.path());
    SampleBackup first;
    first.deviceName = QStringLiteral("Alpha");
    first.write(dir.filePath("b-first"));
    SampleBackup second;
    second.deviceName = QStringLiteral("Beta");
    second.catalog = SampleBackup::Catalog::Mbdb;
    second.write(dir.filePath("a-second"));
    dir.mkpath("c-not-a-backup/inner");
    QFile stray(dir.filePath("stray-file"));
    QVERIFY(stray.open(QIODevice::WriteOnly));

    // Only the two folders holding backups are listed, and both the default and the Mbdb catalog
    // count. The expected order follows the folder names ("a-second" before "b-first"), not the
    // order of writing.
    const auto infos = LoadBackupInfos(root.path());
    QCOMPARE(infos.size(), size_t(2));
    QCOMPARE(infos[0]->FDisplayName, QStringLiteral("Beta"));
    QCOMPARE(infos[1]->FDisplayName, QStringLiteral("Alpha"));
    QCOMPARE(QDir(infos[1]->FBackupPath), QDir(dir.filePath("b-first")));
}

void TestBackupInfo::missingDefaultFolderGivesEmptyList()
{
    QTemporaryDir root;
    // A missing folder yields an empty list rather than an exception.
    QVERIFY(LoadBackupInfos(QDir(root.path()).filePath("does/not/exist")).empty());
}

void TestBackupInfo::defaultFolderUnderDataHome()
{
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // The default location is built under XDG_DATA_HOME, which is set to the temporary folder just
    // above.
    QCOMPARE(GetDefaultBackupDir(), home.path() + QStringLiteral("/Apple Computer/MobileSync/Backup"));
    qputenv("XDG_DATA_HOME", saved);
}

void TestBackupInfo::realBackup()
{
    // FERROWICK_REAL_BACKUPS comes from the build. The test is skipped when no real backup lies
    // there.
    const QString folder = QStringLiteral(FERROWICK_REAL_BACKUPS "/ios14-manifest-db");
    if (!QFileInfo::exists(folder + "/Info.plist"))
        QSKIP("the real backups are not beside this clone");
    // Snapshots taken before and after reading must match, so reading leaves the folder as it was.
    const auto before = folderSnapshot(folder);
    const TBackupInfo info(folder);
    QCOMPARE(info.FDisplayName, QStringLiteral("iPhone"));
    QCOMPARE(info.FBackupDate, QStringLiteral("2021-12-03 19:33:13"));
    QCOMPARE(folderSnapshot(folder), before);
}


void TestBackupInfo::hostileValues_data()
{
    QTest::addColumn<QByteArray>("plist");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("date");
    const double y2016 = 504699630.0; // 2016-12-29 10:20:30 UTC, seconds since 2001
    QTest::newRow("binary, UTF-16 name with a NUL")
        << binaryInfoPlist(QStringLiteral("Bob\u0000s iPhone \u00e9"), y2016)
        << QStringLiteral("Bob\u0000s iPhone \u00e9") << "2016-12-29 10:20:30";
    // 1900-01-01 is 36890 days before 2001-01-01 (101 years with 25 leap days), and 36890 × 86400
    // = 3187296000 seconds.
    QTest::newRow("binary, date of 1900") << binaryInfoPlist(QStringLiteral("Old \u00e9"), -3187296000.0)
                                          << QStringLiteral("Old \u00e9") << "1900-01-01 00:00:00";
    // 2100-01-01 is 36159 days after 2001 (99 years with 24 leap days), which gives 3124137600
    // seconds. Adding 151 days (31+28+31+30+31, as 2100 is not a leap year) reaches June 1.
    QTest::newRow("binary, date of 2100")
        << binaryInfoPlist(QStringLiteral("New \u00e9"), 3124137600.0 + 86400.0 * 151)
        << QStringLiteral("New \u00e9") << "2100-06-01 00:00:00";
    QTest::newRow("xml, date of 1920") << xmlInfoPlist("Alpha", "1920-05-06T07:08:09Z")
                                       << "Alpha" << "1920-05-06 07:08:09";
    QTest::newRow("xml, date of 2080") << xmlInfoPlist("Alpha", "2080-05-06T07:08:09Z")
                                       << "Alpha" << "2080-05-06 07:08:09";
    // The UTF-8 byte-order mark must be skipped before the XML is parsed.
    QTest::newRow("xml after a byte-order mark")
        << QByteArray("\xEF\xBB\xBF") + xmlInfoPlist("Zo\u00eb", "2016-12-29T10:20:30Z")
        << QStringLiteral("Zo\u00eb") << "2016-12-29 10:20:30";
}

// No value of an Info.plist may end the program or come out other than the file holds it.
void TestBackupInfo::hostileValues()
{
    QFETCH(QByteArray, plist);
    QFETCH(QString, name);
    QFETCH(QString, date);
    QTemporaryDir dir;
    writeBytes(dir.filePath("Info.plist"), plist);
    const TBackupInfo info(dir.path());
    QCOMPARE(info.FDisplayName, name);
    QCOMPARE(info.FBackupDate, date);
}

void TestBackupInfo::hostileFolderIsSkippedOthersListed()
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("a/Info.plist"), binaryInfoPlist(QStringLiteral("A\u0000"), 0));
    // A binary list whose trailer points past its end, and one cut in the middle.
    QByteArray broken = binaryInfoPlist(QStringLiteral("B"), 0);
    // This is the low byte of the offset-table position, the last field of the trailer.
    broken[broken.size() - 1] = char(0x7f);
    writeBytes(dir.filePath("b/Info.plist"), broken);
    // Twenty bytes hold the header and part of the objects but no trailer.
    writeBytes(dir.filePath("c/Info.plist"), binaryInfoPlist(QStringLiteral("C"), 0).left(20));
    SampleBackup good;
    good.deviceName = QStringLiteral("Good");
    good.write(dir.filePath("d"));
    const auto infos = LoadBackupInfos(dir.path());
    QStringList names;
    for (const auto& info : infos)
        names << info->FDisplayName;
    // Unreadable folders are still listed, with empty names, and do not stop the scan. The order
    // again follows the folder names a to d.
    QCOMPARE(names, (QStringList{QStringLiteral("A\u0000"), QString(), QString(), "Good"}));
}

void TestBackupInfo::encryptedIsMarked()
{
    QTemporaryDir dir;
    SampleBackup plain;
    plain.deviceName = QStringLiteral("Phone");
    plain.write(dir.filePath("plain"));
    // A Manifest.db that is no SQLite file is encrypted whatever Manifest.plist says.
    SampleBackup other = plain;
    other.write(dir.filePath("scrambled"));
    // The 4096 repeated bytes overwrite the copied Manifest.db and do not start with an SQLite
    // header.
    writeBytes(dir.filePath("scrambled/Manifest.db"), QByteArray(4096, char(0x5a)));
    writeBytes(dir.filePath("flagged/Manifest.plist"),
               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>IsEncrypted</key>"
               "<true/></dict></plist>");
    plain.write(dir.filePath("flagged"));
    QVERIFY(!TBackupInfo(dir.filePath("plain")).FIsEncrypted);
    QVERIFY(TBackupInfo(dir.filePath("scrambled")).FIsEncrypted);
    QVERIFY(TBackupInfo(dir.filePath("flagged")).FIsEncrypted);
    // The date text comes from the same formatter the code uses, so the expected strings follow
    // whatever the locale makes of it.
    const QString date = FormatBackupDate(*plain.lastBackup);
    QCOMPARE(backupListText(TBackupInfo(dir.filePath("plain"))),
             QStringLiteral("Phone \u2014 ") + date);
    QCOMPARE(backupListText(TBackupInfo(dir.filePath("flagged"))),
             QStringLiteral("Phone \u2014 ") + date + QStringLiteral(" (encrypted)"));
}

// Two backups that would read alike name their folders (the phone's id), or their paths where
// those share a name too; entries that differ stay as they are.
void TestBackupInfo::sameNamesToldApart()
{
    QTemporaryDir dir;
    SampleBackup phone;
    phone.deviceName = QStringLiteral("iPhone");
    SampleBackup other = phone;
    other.deviceName = QStringLiteral("Other");
    const QStringList folders{"a/00008030-aaaa", "a/00008030-bbbb", "b/00008030-aaaa", "a/other"};
    for (const QString& f : folders)
        (f.endsWith("other") ? other : phone).write(dir.filePath(f));
    // owned keeps each TBackupInfo alive while backupListTexts gets only raw pointers.
    std::vector<std::unique_ptr<TBackupInfo>> owned;
    std::vector<const TBackupInfo*> infos;
    for (const QString& f : folders) {
        owned.push_back(std::make_unique<TBackupInfo>(dir.filePath(f)));
        infos.push_back(owned.back().get());
    }
    const QString date = FormatBackupDate(*phone.lastBackup);
    const QString same = QStringLiteral("iPhone \u2014 ") + date;
    // Entries 0 and 2 share both their text and their last folder name, so they show full native
    // paths. Entry 1 shares the text but its folder name is unique, so it shows that name. Entry 3
    // reads differently and stays plain.
    QCOMPARE(backupListTexts(infos),
             (QStringList{same + " [" + QDir::toNativeSeparators(dir.filePath(folders[0])) + "]",
                          same + " [00008030-bbbb]",
                          same + " [" + QDir::toNativeSeparators(dir.filePath(folders[2])) + "]",
                          QStringLiteral("Other \u2014 ") + date}));
    // Alone, or beside a backup that reads otherwise, an entry is its plain text.
    QCOMPARE(backupListTexts({infos[0], infos[3]}), (QStringList{same, "Other \u2014 " + date}));
}

// This expands to a main that runs the tests without a GUI application, and the moc include
// supplies the Q_OBJECT code for this class.
QTEST_GUILESS_MAIN(TestBackupInfo)
#include "tst_backupinfo.moc"
