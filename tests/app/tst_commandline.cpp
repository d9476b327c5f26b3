// The program's command line, run as a user runs it: the ferrowick executable in a process of
// its own, its exit code, stdout and stderr; what it writes compared with what the window's
// export writes from the same backup.
#include "FolderSnapshot.h"
#include "ModalTestSupport.h"
#include "PhoneDatabases.h"
#include "SampleBackup.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "backup/BackupFileManager.h"
#include "tables/FormSQL.h"

#include <QComboBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// The build passes FERROWICK_BINARY_DIR as a string literal, so it joins with "/src/ferrowick" at
// compile time to name the executable under test.
const QString kProgram = QStringLiteral(FERROWICK_BINARY_DIR "/src/ferrowick");

// The outcome of one child process. Its output is decoded as UTF-8.
struct Run
{
    // Stays -1 when the process did not finish within the wait or did not exit normally, so it
    // never equals a real exit code a test expects.
    int code = -1;
    QString out;
    QString err;
};

// Returns the whole content of the file, or an empty array when it cannot be opened. A missing
// file and an empty one read the same, so callers compare contents, not existence.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below folder with its content's digest and its modification time.
QMap<QString, QString> filesWithDates(const QString& folder)
{
    QMap<QString, QString> files;
    // The snapshot is keyed by path relative to folder. Each digest gets the file's modification
    // time in seconds appended after a space, e.g. "<digest> 1262304000". Two trees then compare
    // equal only if their paths, contents and dates all agree.
    const auto digests = folderSnapshot(folder);
    for (auto it = digests.cbegin(); it != digests.cend(); ++it)
        files.insert(
            it.key(),
            QString::fromLatin1(it.value()) + QLatin1Char(' ') +
                QString::number(
                    QFileInfo(QDir(folder).filePath(it.key())).lastModified().toSecsSinceEpoch()));
    return files;
}

} // namespace

// What is in the temporary folder the program and its processes put their private folders in.
QStringList temporaryFiles()
{
    // Lists whatever TMPDIR points at. initTestCase sets it to m_dir/tmp for this process, and
    // children started by run inherit it through the system environment. A list taken before a
    // command is compared with one taken after it, to see what the command left behind.
    return QDir(qEnvironmentVariable("TMPDIR")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// Each slot runs the real executable, or creates TFormMain in this process, against sample backups
// written under one temporary folder.
class TestCommandLine final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listJsonParses();
    void extractEqualsTheWindowsExport_data();
    void extractEqualsTheWindowsExport();
    void pickedFilesByDomainAndGlob();
    void exitCodesAndMessages_data();
    void exitCodesAndMessages();
    void filesWithoutKeysArePartlyDone();
    void neverWritesIntoTheBackup();
    void tablesEqualTheTableWindows_data();
    void tablesEqualTheTableWindows();
    void passwordFromTheTerminalWithoutEcho();
    void interruptLeavesNothingBehind_data();
    void interruptLeavesNothingBehind();
    void windowOpensTheFolderGiven();

private:
    // Starts the program with arguments and waits for it to finish. A non-empty password is handed
    // over in FERROWICK_PASSWORD.
    Run run(const QStringList& arguments, const QByteArray& password = {});
    // Writes backup under m_root/name after removing any earlier contents there, and returns the
    // folder.
    QString writeBackup(const QString& name, const SampleBackup& backup);
    static SampleBackup sample();

    // Holds the backups, the outputs, tmp and data for the whole test case. It is removed when the
    // test object is destroyed.
    QTemporaryDir m_dir;
    QString m_root; // the backups folder the commands are pointed at
    // Texts passed to the message sink by windows created in this process. Checks that count them
    // clear the list first.
    QStringList m_messages;
};

void TestCommandLine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFileInfo(kProgram).isExecutable());
    // `list --root` and `info --root` scan this folder, so every backup written through
    // writeBackup is listed there.
    m_root = m_dir.filePath("backups");
    // The folder must exist before TMPDIR names it.
    QDir().mkpath(m_dir.filePath("tmp"));
    // The private working folder of the program and of its processes goes here, to be looked at.
    qputenv("TMPDIR", m_dir.filePath("tmp").toUtf8());
    // Keeps anything the program or its windows store in their data folder inside the temporary
    // folder.
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    // run starts from the system environment, so removing the variable here means a child only
    // sees a password when run is given one.
    qunsetenv("FERROWICK_PASSWORD");
    // Captures messages from windows created in this process. Whether a message is an error is
    // ignored here.
    setMessageSink([this](const QString& text, bool) { m_messages << text; });
}

void TestCommandLine::cleanupTestCase()
{
    // The sink captures this, so it is reset before the test object and m_messages go away.
    setMessageSink({});
}

Run TestCommandLine::run(const QStringList& arguments, const QByteArray& password)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty password adds nothing, so the variable stays unset, as initTestCase left it.
    if (!password.isEmpty())
        env.insert("FERROWICK_PASSWORD", QString::fromUtf8(password));
    process.setProcessEnvironment(env);
    // A session of its own: no controlling terminal to ask a password on.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(kProgram, arguments);
    Run result;
    // After 120 s the result is returned with code -1 and no output. The QProcess destructor then
    // kills the child.
    if (!process.waitForFinished(120000))
        return result;
    // exitCode has no meaning after a crash or a signal, so those map to -1.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString TestCommandLine::writeBackup(const QString& name, const SampleBackup& backup)
{
    const QString folder = QDir(m_root).filePath(name);
    // Removing the folder first keeps files of an earlier backup with the same name from mixing
    // into this one.
    QDir(folder).removeRecursively();
    backup.write(folder);
    return folder;
}

// The shared backup. Besides the phone databases, each added file targets one export rule: files
// without an extension, deep application folders, one path in two domains, an entry without a
// stored copy, and a fixed modification time.
SampleBackup TestCommandLine::sample()
{
    SampleBackup b;
    addPhoneDatabases(b);
    b.addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "jpeg one");
    b.addFile("HomeDomain", "Library/Notes/readme", "no extension");
    b.addFile("AppDomain-com.example.app", "Documents/a.db", "app file");
    b.addFile("AppDomain-com.example.app", "Documents/deep/er/b.txt", "deeper");
    // The same path in two domains: the first one is exported.
    b.addFile("MediaDomain", "Library/Shared/same.txt", "first");
    b.addFile("RootDomain", "Library/Shared/same.txt", "second");
    // A catalog entry with no stored file. An export reports it as skipped, and a command finishes
    // with code 1 because of it.
    b.addMissingFile("HomeDomain", "Library/Missing/gone.txt");
    // Built by hand to set lastModified, which the written file must carry over.
    SampleBackup::Entry dated;
    dated.domain = "HomeDomain";
    dated.path = "Library/Dated/old.txt";
    dated.content = "dated";
    dated.lastModified = 1262304000; // 2010-01-01
    b.addEntry(dated);
    return b;
}

void TestCommandLine::listJsonParses()
{
    SampleBackup plain = sample();
    // A name with characters outside ASCII checks that both the JSON and the plain lines come out
    // as UTF-8.
    plain.deviceName = QStringLiteral("Zoë’s iPhone");
    writeBackup("plain", plain);
    SampleBackup old = sample();
    // The older Manifest.mbdb catalog, listed side by side with the Manifest.db ones.
    old.catalog = SampleBackup::Catalog::Mbdb;
    writeBackup("old", old);
    SampleBackup locked = sample();
    locked.encryption = SampleEncryption{"pw", 10, 10, 1};
    writeBackup("locked", locked);
    // A folder without a backup in it must not be listed: exactly three ids are expected.
    QDir().mkpath(QDir(m_root).filePath("not-a-backup"));

    const Run listed = run({"list", "--root", m_root, "--json"});
    QCOMPARE(listed.code, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(listed.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QMap<QString, QJsonObject> byId;
    // Keyed by id so the check does not depend on listing order. QMap keys come back sorted, hence
    // the alphabetical list.
    for (const QJsonValue& value : document.array())
        byId.insert(value["id"].toString(), value.toObject());
    QCOMPARE(byId.keys(), (QStringList{"locked", "old", "plain"}));
    QCOMPARE(byId["plain"]["name"].toString(), QStringLiteral("Zoë’s iPhone"));
    QCOMPARE(byId["plain"]["date"].toString(), QStringLiteral("2016-12-29T10:20:30Z"));
    QCOMPARE(byId["plain"]["path"].toString(), QDir(m_root).filePath("plain"));
    QCOMPARE(byId["plain"]["encrypted"].toBool(), false);
    QCOMPARE(byId["locked"]["encrypted"].toBool(), true);

    // The same as lines of tab-separated fields.
    const Run lines = run({"list", "--root", m_root});
    QCOMPARE(lines.code, 0);
    // Fields are separated by tabs. The locked backup's line ends with its date and the word
    // "encrypted".
    QVERIFY(lines.out.contains("plain\tZoë’s iPhone\t"));
    QVERIFY(lines.out.contains("\t2016-12-29T10:20:30Z\tencrypted\n"));

    // info names the backup by its id under --root, not by its path.
    const Run info = run({"info", "locked", "--root", m_root, "--json"});
    QCOMPARE(info.code, 0);
    const QJsonObject described = QJsonDocument::fromJson(info.out.toUtf8()).object();
    QCOMPARE(described["catalog"].toString(), QStringLiteral("Manifest.db"));
    QCOMPARE(described["encrypted"].toBool(), true);
}

void TestCommandLine::extractEqualsTheWindowsExport_data()
{
    // The catalog enum is carried as an int and cast back in the test function.
    QTest::addColumn<int>("catalog");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("Manifest.db") << int(SampleBackup::Catalog::Db) << false;
    QTest::newRow("Manifest.mbdb") << int(SampleBackup::Catalog::Mbdb) << false;
    QTest::newRow("encrypted Manifest.db") << int(SampleBackup::Catalog::Db) << true;
    QTest::newRow("encrypted Manifest.mbdb") << int(SampleBackup::Catalog::Mbdb) << true;
}

void TestCommandLine::extractEqualsTheWindowsExport()
{
    QFETCH(int, catalog);
    QFETCH(bool, encrypted);
    SampleBackup b = sample();
    b.catalog = SampleBackup::Catalog(catalog);
    if (encrypted)
        b.encryption = SampleEncryption{"pw", 10, 10, 1};
    const QString backup = writeBackup("extract", b);
    // Taken before either the window or the command reads the backup, and compared at the end.
    const auto before = folderSnapshot(backup);

    // The window: every file checked and exported.
    const QString byWindow = m_dir.filePath("by-window");
    QDir(byWindow).removeRecursively();
    QDir().mkpath(byWindow);
    {
        // Scoped so that the window and its TdmGlobal are destroyed before the command runs.
        TdmGlobal dm;
        TFormMain form(dm);
        // The answer is given for the encrypted rows. The same backup name is reused by every row.
        form.askPassword = [] { return std::optional<QString>(QStringLiteral("pw")); };
        form.openBackupFolder(backup);
        // Waits until the main tab is current, meaning the backup has been opened.
        QTRY_COMPARE(form.tbcMain->currentWidget(), form.tabMain);
        // Checking each top node recursively checks every file in the tree.
        for (const QModelIndex& node : form.childNodes())
            form.SetCheckedRecursive(node, Qt::Checked);
        // Replaces the folder dialog, so the export writes into byWindow.
        form.chooseExportFolder = [byWindow] { return byWindow; };
        m_messages.clear();
        form.actExportExecute();
        // The one checked file without a stored copy is named, not passed over.
        QCOMPARE(m_messages.size(), 1);
        // Of 13 checked files, 12 are written. The entry without a stored copy is the only failure
        // reported.
        QVERIFY2(m_messages.first().startsWith("12 of 13 checked files were exported; 1 were not:"),
                 qPrintable(m_messages.first()));
        QVERIFY(m_messages.first().contains("Library/Missing/gone.txt: no stored copy"));
    }

    // The same password file is passed on every row, encrypted or not.
    QFile passwordFile(m_dir.filePath("password"));
    QVERIFY(passwordFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    passwordFile.write("pw\n");
    passwordFile.close();
    // Snapshot of TMPDIR before the command, compared after it to catch private copies left
    // behind.
    const QStringList tmpBefore = temporaryFiles();
    const QString byCommand = m_dir.filePath("by-command");
    QDir(byCommand).removeRecursively();
    const Run extracted =
        run({"extract", backup, byCommand, "--password-file", passwordFile.fileName()});
    // Code 1 means partly done. The missing file alone causes it, since everything else is
    // written.
    QCOMPARE(extracted.code, 1); // partly done: the missing file is listed
    QVERIFY2(extracted.err.contains("skipped: Library/Missing/gone.txt: no stored copy"),
             qPrintable(extracted.err));
    QVERIFY2(extracted.err.contains("files written to " + byCommand), qPrintable(extracted.err));

    // The window's output is the reference. Spot checks confirm it holds the SMS database, the
    // application file under Applications/<bundle id>/ and the dated file with its set time.
    const auto window = filesWithDates(byWindow);
    QVERIFY(window.contains("Library/SMS/sms.db"));
    QVERIFY(window.contains("Applications/com.example.app/Documents/deep/er/b.txt"));
    QVERIFY(window.value("Library/Dated/old.txt").endsWith(" 1262304000"));
    // Both trees hold the same relative paths, contents and modification times.
    QCOMPARE(filesWithDates(byCommand), window);
    // The file of the first domain takes the plain tree path.
    QCOMPARE(readFile(byCommand + "/Library/Shared/same.txt"), QByteArray("first"));
    // The second domain's file of the same path goes to its domain's folder.
    QCOMPARE(readFile(byCommand + "/RootDomain/Library/Shared/same.txt"), QByteArray("second"));
    // Nothing written into the backup.
    QCOMPARE(folderSnapshot(backup), before);
    // No private copy outlives the command.
    QCOMPARE(temporaryFiles(), tmpBefore);
}

void TestCommandLine::pickedFilesByDomainAndGlob()
{
    // In each case, ls and extract get the same options. The extracted file count must equal the
    // number of listed lines.
    const QString backup = writeBackup("picked", sample());
    struct Case
    {
        QStringList options;
        QStringList listed; // domain TAB path
    };
    const Case cases[] = {
        {{"--domain", "HomeDomain", "Library/SMS/*"}, {"HomeDomain\tLibrary/SMS/sms.db"}},
        // A glob also matches the tree path of an application's files; "*" crosses folders.
        {{"Applications/com.example.app/*.txt"},
         {"AppDomain-com.example.app\tDocuments/deep/er/b.txt"}},
        {{"*/IMG_000?.JPG", "*.nothing"}, {"CameraRollDomain\tMedia/DCIM/100APPLE/IMG_0001.JPG"}},
        // Its file's tree path was taken by another domain: it is listed all the same.
        {{"--domain", "RootDomain"}, {"RootDomain\tLibrary/Shared/same.txt"}},
    };
    for (const Case& c : cases) {
        // Options follow the backup path: --domain with its value, then the globs.
        const Run listed = run(QStringList{"ls", backup} + c.options);
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.out.split('\n', Qt::SkipEmptyParts), c.listed);

        // Cleared before each case so the count reflects this case only.
        const QString out = m_dir.filePath("picked-out");
        QDir(out).removeRecursively();
        const Run extracted = run(QStringList{"extract", backup, out} + c.options);
        QCOMPARE(extracted.code, 0);
        // Each line listed by ls is one file written by extract, no more and no fewer.
        QCOMPARE(qsizetype(folderSnapshot(out).size()), c.listed.size());
    }

    // The JSON listing of files matching "*.db". It must not be empty, and every entry must end in
    // .db, carry a 40-character key and report a positive stored size.
    const Run json = run({"ls", backup, "--json", "*.db"});
    QCOMPARE(json.code, 0);
    const QJsonArray files = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QVERIFY(!files.isEmpty());
    for (const QJsonValue& file : files) {
        QVERIFY(file["path"].toString().endsWith(".db"));
        QCOMPARE(file["key"].toString().size(), 40);
        QVERIFY(file["storedSize"].toInteger() > 0);
    }
}

void TestCommandLine::exitCodesAndMessages_data()
{
    // One row per case: the arguments, a password handed over through the environment, the exit
    // code, and a text that must appear in the output.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says"); // on stdout for 0, else on stderr

    // These are paths only. The backups are written by the test function when its first row runs.
    const QString plain = QDir(m_root).filePath("codes-plain");
    const QString locked = QDir(m_root).filePath("codes-locked");
    const QString out = m_dir.filePath("codes-out");
    QTest::newRow("version") << QStringList{"--version"} << QByteArray() << 0
                             << QStringLiteral("ferrowick ");
    QTest::newRow("help") << QStringList{"--help"} << QByteArray() << 0
                          << QStringLiteral("Exit codes: 0 done");
    QTest::newRow("command help") << QStringList{"extract", "--help"} << QByteArray() << 0
                                  << QStringLiteral("--password-file <FILE>");
    QTest::newRow("missing backup") << QStringList{"ls", m_dir.filePath("nowhere")} << QByteArray()
                                    << 2 << QStringLiteral("no such backup folder");
    // tmp exists, as initTestCase made it, but holds no Info.plist.
    QTest::newRow("folder without Info.plist")
        << QStringList{"ls", m_dir.filePath("tmp")} << QByteArray() << 2
        << QStringLiteral("no backup found!");
    QTest::newRow("unknown option") << QStringList{"ls", plain, "--bogus"} << QByteArray() << 2
                                    << QStringLiteral("Unknown option 'bogus'");
    QTest::newRow("missing argument") << QStringList{"extract", plain} << QByteArray() << 2
                                      << QStringLiteral("wrong number of arguments");
    // A password given but wrong gives code 3, not 2.
    QTest::newRow("wrong password")
        << QStringList{"ls", locked} << QByteArray("wrong") << 3
        << QStringLiteral("The password is not correct for this backup");
    // Without a password, and with no controlling terminal after setsid, the program has no way to
    // ask and stops with code 2.
    QTest::newRow("no password, no terminal")
        << QStringList{"ls", locked} << QByteArray() << 2
        << QStringLiteral("give its password with --password-file");
    // An output folder inside the backup is refused before anything is written.
    QTest::newRow("into the backup")
        << QStringList{"extract", plain, plain + "/out"} << QByteArray() << 2
        << QStringLiteral("cannot write into the backup folder");
    QTest::newRow("unknown kind") << QStringList{"export", plain, "videos", out} << QByteArray()
                                  << 2 << QStringLiteral("videos: not a kind of data");
    QTest::newRow("format not offered")
        << QStringList{"export", plain, "notes", out, "--format", "txt"} << QByteArray() << 2
        << QStringLiteral("notes are written as csv, not txt");
    QTest::newRow("no such conversation")
        << QStringList{"export", plain, "messages", out, "--conversation", "9999"} << QByteArray()
        << 2 << QStringLiteral("no conversation 9999");
    QTest::newRow("bad date") << QStringList{"export", plain, "messages", out, "--since", "May"}
                              << QByteArray() << 2 << QStringLiteral("May: not a date");
    QTest::newRow("nothing of the kind")
        << QStringList{"export", plain, "wechat", out} << QByteArray() << 2
        << QStringLiteral("This backup does not contain WeChat.");
    // With no command, a bad option gets the window's usage text, with exit code 2.
    QTest::newRow("window with a bad option") << QStringList{"--bogus"} << QByteArray() << 2
                                              << QStringLiteral("Usage: ferrowick [FOLDER]");
}

void TestCommandLine::exitCodesAndMessages()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, password);
    QFETCH(int, code);
    QFETCH(QString, says);
    // The backups are written once, by whichever row runs first; later rows reuse them.
    if (!QFileInfo::exists(QDir(m_root).filePath("codes-plain"))) {
        writeBackup("codes-plain", sample());
        SampleBackup locked = sample();
        locked.encryption = SampleEncryption{"pw", 10, 10, 1};
        writeBackup("codes-locked", locked);
    }
    // Every row, failing ones included, must leave codes-plain unchanged.
    const auto before = folderSnapshot(QDir(m_root).filePath("codes-plain"));
    const Run result = run(arguments, password);
    QCOMPARE(result.code, code);
    // The stream is chosen by the expected code. Both streams are printed when the text is not
    // found.
    QVERIFY2((code == 0 ? result.out : result.err).contains(says),
             qPrintable(result.out + result.err));
    QCOMPARE(folderSnapshot(QDir(m_root).filePath("codes-plain")), before);
}

void TestCommandLine::filesWithoutKeysArePartlyDone()
{
    SampleBackup b = sample();
    // An encrypted Manifest.mbdb backup with one entry marked NoKey.
    b.catalog = SampleBackup::Catalog::Mbdb;
    b.encryption = SampleEncryption{"pw", 10, 10, 1};
    SampleBackup::Entry keyless;
    keyless.domain = "HomeDomain";
    keyless.path = "Library/Keyless/secret.txt";
    keyless.content = "no key for this";
    keyless.encryptionFault = SampleBackup::NoKey;
    b.addEntry(keyless);
    const QString backup = writeBackup("keyless", b);
    const QString out = m_dir.filePath("keyless-out");
    // The password is given through the environment.
    const Run extracted = run({"extract", backup, out}, "pw");
    QCOMPARE(extracted.code, 1);
    // The skip line names the file by its place in the output folder, followed by the reason.
    QVERIFY2(
        extracted.err.contains("skipped: " + out + "/Library/Keyless/secret.txt (no usable key)"),
        qPrintable(extracted.err));
    // The other files are still written, so this is partly done, not failed.
    QCOMPARE(readFile(out + "/Library/SMS/sms.db").isEmpty(), false);
    QVERIFY(!QFileInfo::exists(out + "/Library/Keyless/secret.txt"));
}

// A backup inside the output folder: a catalog path that names a place in the backup is not
// written there.
void TestCommandLine::neverWritesIntoTheBackup()
{
    SampleBackup b;
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    // Under outer, this catalog path resolves into outer/inner, the backup itself.
    b.addFile("HomeDomain", "inner/planted.txt", "would land inside the backup");
    const QString outer = m_dir.filePath("outer");
    const QString backup = outer + "/inner";
    QDir(outer).removeRecursively();
    b.write(backup);
    const auto before = folderSnapshot(backup);
    // The output folder is the backup's parent, so the check on the output path does not catch
    // this. The per-file check must.
    const Run extracted = run({"extract", backup, outer});
    // The refused file counts as skipped, so the code is 1 and the other file is written.
    QCOMPARE(extracted.code, 1);
    QVERIFY2(extracted.err.contains("inner/planted.txt (it would be written into the backup)"),
             qPrintable(extracted.err));
    QCOMPARE(readFile(outer + "/Library/SMS/sms.db"), QByteArray("sms"));
    QCOMPARE(folderSnapshot(backup), before);
}

void TestCommandLine::tablesEqualTheTableWindows_data()
{
    // The first element is the kind. Any further elements are options appended after the output
    // folder.
    QTest::addColumn<QStringList>("kind"); // and options
    QTest::addColumn<QString>("file");     // what the command writes
    QTest::addColumn<QString>("database"); // the window's database, by its catalog path
    QTest::addColumn<QString>("format");
    QTest::newRow("notes") << QStringList{"notes"} << "notes.csv"
                           << "Library/Notes/notes.sqlite"
                           << "csv";
    QTest::newRow("contacts") << QStringList{"contacts", "--format", "csv"} << "contacts.csv"
                              << "Library/AddressBook/AddressBook.sqlitedb"
                              << "csv";
    QTest::newRow("contacts as vCard") << QStringList{"contacts"} << "contacts.vcf"
                                       << "Library/AddressBook/AddressBook.sqlitedb"
                                       << "vcf";
    QTest::newRow("calls") << QStringList{"calls"} << "calls.csv"
                           << "Library/CallHistory/call_history.db"
                           << "csv";
}

// What the command writes for a kind of record equals what its table window saves.
void TestCommandLine::tablesEqualTheTableWindows()
{
    QFETCH(QStringList, kind);
    QFETCH(QString, file);
    QFETCH(QString, database);
    QFETCH(QString, format);
    const QString backup = writeBackup("tables", sample());
    const QString out = m_dir.filePath("tables-out");
    QDir(out).removeRecursively();
    // Only the kind comes before the output folder, so the options go after it.
    const Run exported = run(QStringList{"export", backup, kind.first(), out} + kind.mid(1));
    QCOMPARE(exported.code, 0);

    // Named by format so the CSV and vCard rows write different files.
    const QString byWindow = m_dir.filePath("by-table-window." + format);
    QFile::remove(byWindow);
    {
        TdmGlobal dm;
        TFormMain form(dm);
        form.openBackupFolder(backup);
        QTRY_COMPARE(form.tbcMain->currentWidget(), form.tabMain);
        // The catalog index must list the database under this path for the window to have records
        // to open.
        QVERIFY(form.session().index().FRecordDict.contains(database));
        bool saved = false;
        // The handler saves the table window's records as vCard or CSV. saved shows afterwards
        // that it ran.
        whenShown<TFormSQL>([&](TFormSQL& table) {
            if (format == "vcf")
                table.saveVCard(byWindow);
            else
                table.saveCsv(byWindow);
            saved = true;
        });
        // Any kind other than notes or calls opens contacts, which covers both contacts rows.
        if (kind.first() == "notes")
            form.actNotes->trigger();
        else if (kind.first() == "calls")
            form.actCallHis->trigger();
        else
            form.actContact->trigger();
        QVERIFY(saved);
    }
    const QByteArray expected = readFile(byWindow);
    // Over 10 bytes, so two empty files cannot pass as equal.
    QVERIFY(expected.size() > 10);
    QCOMPARE(readFile(QDir(out).filePath(file)), expected);
}

// On a terminal the password is asked for without echo, three times at most.
void TestCommandLine::passwordFromTheTerminalWithoutEcho()
{
    SampleBackup b = sample();
    // A password of its own, so the echo check below can look for its exact text.
    b.encryption = SampleEncryption{"s3cret", 10, 10, 1};
    const QString backup = writeBackup("terminal", b);
    // The first session succeeds on the third try and ends with code 0. The second fails three
    // times and ends with code 3.
    for (const auto& [typed, code] : {std::pair{QByteArray("wrong1\nwrong2\ns3cret\n"), 0},
                                      std::pair{QByteArray("wrong1\nwrong2\nwrong3\n"), 3}}) {
        QProcess terminal;
        terminal.setChildProcessModifier([] { ::setsid(); });
        // script gives the command a terminal of its own and types what it reads.
        terminal.start("script",
                       {"-qec", kProgram + " ls '" + backup + "' 'Library/SMS/*'", "/dev/null"});
        QVERIFY(terminal.waitForStarted());
        QString shown;
        int prompts = 0;
        for (const QByteArray& line : typed.split('\n')) {
            if (line.isEmpty())
                continue;
            // Each answer once its prompt is there: typed ahead, it would be flushed.
            ++prompts;
            // Each answer gets 30 s for its prompt to show. If time runs out, the answer is
            // written anyway and the prompt count fails later.
            QDeadlineTimer deadline(30000);
            // Waits until the prompts shown reach the number of answers given so far, counting
            // this one.
            while (shown.count("Password for this backup:") < prompts && !deadline.hasExpired()) {
                terminal.waitForReadyRead(100);
                shown += QString::fromUtf8(terminal.readAll());
            }
            terminal.write(line + "\n");
        }
        QVERIFY(terminal.waitForFinished(60000));
        shown += QString::fromUtf8(terminal.readAll());
        QCOMPARE(terminal.exitCode(), code);
        // Three prompts in both sessions: success comes on the third, and failure stops after
        // three.
        QCOMPARE(shown.count("Password for this backup:"), 3);
        // None of the typed text, right or wrong, appears in what the terminal showed, so nothing
        // was echoed.
        QVERIFY2(!shown.contains("s3cret") && !shown.contains("wrong"), qPrintable(shown));
        if (code == 0)
            QVERIFY2(shown.contains("HomeDomain\tLibrary/SMS/sms.db"), qPrintable(shown));
    }
}

void TestCommandLine::interruptLeavesNothingBehind_data()
{
    // Text on stderr marking the phase in which SIGINT is sent.
    QTest::addColumn<QString>("during");
    QTest::newRow("key derivation") << QStringLiteral("Checking the password");
    QTest::newRow("copying a large file") << QStringLiteral("Copying");
}

void TestCommandLine::interruptLeavesNothingBehind()
{
    QFETCH(QString, during);
    SampleBackup b;
    b.addFile("HomeDomain", "Library/Large/huge.bin", "replaced by a large file below");
    if (during.startsWith("Checking"))
        b.encryption = SampleEncryption{"pw", 10000000, 10, 1}; // seconds of work
    const QString backup = writeBackup("interrupt", b);
    // Only the copying row needs the large file.
    if (!b.encryption) {
        // Sparse: gigabytes to copy without gigabytes to write here.
        QFile huge(GetRealFileName(backup, SampleBackup::keyOf(b.entries().front())));
        // 4 << 30 bytes, that is 4 GiB.
        QVERIFY(huge.resize(qint64(4) << 30));
    }
    const QString out = m_dir.filePath("interrupt-out");
    QDir(out).removeRecursively();

    const QStringList tmpBefore = temporaryFiles();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FERROWICK_PASSWORD", "pw");
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(kProgram, {"extract", backup, out});
    QVERIFY(process.waitForStarted());
    QByteArray err;
    QDeadlineTimer deadline(60000);
    // Reads stderr until the phase text shows, the deadline passes, or the process ends by itself.
    while (!err.contains(during.toUtf8()) && !deadline.hasExpired() &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    // If the process ended or the time ran out first, the test fails here, printing what was read.
    QVERIFY2(err.contains(during.toUtf8()), err.constData());
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(60000));
    err += process.readAllStandardError();
    // 130 is 128 plus the signal number 2 of SIGINT, the shell's convention for a command ended by
    // Ctrl-C.
    QCOMPARE(process.exitCode(), 130);
    QVERIFY2(err.contains("interrupted"), err.constData());
    // No partial file, no private copy.
    QDirIterator written(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!written.hasNext(), qPrintable(written.hasNext() ? written.next() : QString()));
    QCOMPARE(temporaryFiles(), tmpBefore);
}

void TestCommandLine::windowOpensTheFolderGiven()
{
    const QString backup = writeBackup("opened", sample());
    TdmGlobal dm;
    TFormMain form(dm);
    m_messages.clear();
    // A folder without a backup shows one message and adds nothing to the backup list.
    form.openBackupFolder(m_dir.filePath("tmp")); // no backup there
    QCOMPARE(m_messages, QStringList{"no backup found!"});
    QCOMPARE(form.cbbBackup->count(), 0);

    // The folder, or a file in it, such as its Info.plist.
    for (const QString& given : {backup, backup + "/Info.plist"}) {
        form.actPrevExecute();
        form.openBackupFolder(given);
        // The opened backup is the last entry of the list and the selected one.
        QCOMPARE(form.cbbBackup->currentIndex(), form.cbbBackup->count() - 1);
        QTRY_COMPARE(form.tbcMain->currentWidget(), form.tabMain);
        // The session keeps the folder, even when the file inside it was given.
        QCOMPARE(form.session().backupPath(), backup);
        QVERIFY(!form.session().index().FsmsDbFile.isEmpty());
    }
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
