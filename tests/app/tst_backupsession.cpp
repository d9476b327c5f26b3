// A backup session is loaded with no GUI platform at all: this test runs under a bare
// QCoreApplication and links only the core library.
#include "app/BackupSession.h"
#include "app/DmGlobal.h"
#include "backup/BackupCrypto.h"
#include "backup/BackupFileManager.h"
#include "backup/ManifestInfo.h"
#include "backup/StoredCopies.h"
#include "util/Error.h"
#include "util/WorkFolder.h"

#include "PhoneDatabases.h"
#include "SampleBackup.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

// Returns the file's bytes, or the marker text "unreadable" when it cannot be opened, so a missing
// file does not compare equal to an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

} // namespace

// Loads sample backups, written below a temporary folder, into TBackupSession under a bare core
// application. Covers both catalog kinds, cancelling mid-load, the look-ahead build, encrypted
// backups with unload, and a folder that is no backup.
class TestBackupSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void loadsWithoutAGuiPlatform_data();
    void loadsWithoutAGuiPlatform();
    void cancelStopsAtTheNextRecord_data();
    void cancelStopsAtTheNextRecord();
    void treeAndIndexAsPlacedOneByOne();
    void encryptedNeedsItsKeysAndUnloadRemovesCopies();
    void brokenBackupThrows();

private:
    static SampleBackup sample();
    QString write(const SampleBackup& backup, const QString& name);
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Phone databases, two camera-roll media files plus a non-media file below Media/DCIM, a
// recording, an application file and a record whose file is absent; the checks below count on
// exactly these.
SampleBackup TestBackupSession::sample()
{
    SampleBackup b;
    addPhoneDatabases(b);
    b.addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "jpeg one");
    b.addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.MOV", "movie");
    b.addFile("CameraRollDomain", "Media/DCIM/100APPLE/notes.txt", "not a picture");
    b.addFile("MediaDomain", "Media/Recordings/20170101 090000.m4a", "old recording");
    b.addFile("AppDomain-com.example.app", "Documents/a.db", "app file");
    b.addMissingFile("HomeDomain", "Library/Missing/gone.txt");
    return b;
}

QString TestBackupSession::write(const SampleBackup& backup, const QString& name)
{
    const QString folder = m_dir->filePath(name);
    backup.write(folder);
    return folder;
}

void TestBackupSession::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBackupSession::loadsWithoutAGuiPlatform_data()
{
    QTest::addColumn<int>("catalog");
    QTest::newRow("Manifest.db") << int(SampleBackup::Catalog::Db);
    QTest::newRow("Manifest.mbdb") << int(SampleBackup::Catalog::Mbdb);
}

void TestBackupSession::loadsWithoutAGuiPlatform()
{
    QFETCH(int, catalog);
    // No QGuiApplication: nothing here may need a display or a platform plugin.
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));

    SampleBackup b = sample();
    // The catalog kind comes from the data row, and the folder name includes it, so the two rows
    // write separate backups.
    b.catalog = SampleBackup::Catalog(catalog);
    const QString folder = write(b, QStringLiteral("plain-%1").arg(catalog));
    TdmGlobal dm;
    TBackupSession session(dm);
    int events = 0;
    TBackupSession::LoadHooks hooks;
    hooks.event = [&] { ++events; };
    QVERIFY(session.load(folder, hooks));
    QVERIFY(session.isLoaded());
    QCOMPARE(session.backupPath(), folder);
    QCOMPARE(session.treeProgress(), 100.0);
    QVERIFY(session.progress() > 95.0);
    // Once per record while reading and once while building the tree.
    QCOMPARE(events, int(2 * b.entries().size()));

    const TRecordIndex& index = session.index();
    // The index must find the SMS database under the key the sample gives that domain and path.
    QCOMPARE(index.FsmsDbFile, SampleBackup::keyOf("HomeDomain", "Library/SMS/sms.db"));
    QVERIFY(index.FHasCamera);
    QVERIFY(session.hasReadable(index.FsmsDbFile));
    // This backup is not encrypted, so the readable database and the backup's own file for that
    // record must have the same bytes.
    QCOMPARE(readFile(session.readableDatabase(index.FsmsDbFile)),
             readFile(session.RealFileName(index.FsmsDbFile)));

    // The tree's files: proper names only, each once, with its tree path.
    QStringList treePaths;
    for (const int record : session.treeFileRecords())
        treePaths << session.treePathOfRecord(record);
    QVERIFY(treePaths.contains("Applications/com.example.app/Documents/a.db"));
    QVERIFY(treePaths.contains("Media/DCIM/100APPLE/IMG_0001.JPG"));
    QVERIFY(treePaths.contains("Library/Missing/gone.txt"));
    // removeDuplicates returns how many entries it removed, so 0 means each path was listed once.
    QCOMPARE(treePaths.removeDuplicates(), 0);

    // The camera roll: pictures and videos below Media/DCIM, the other file left out.
    std::vector<TExportFile> photos;
    int keyless = 0;
    QVERIFY(session.collectCameraRoll("/out/", photos, keyless));
    QStringList names;
    for (const TExportFile& file : photos) {
        names << QFileInfo(file.dstFile).fileName();
        QCOMPARE(file.parentFolder, QStringLiteral("100APPLE"));
        QVERIFY(QFileInfo(file.srcFile).isFile());
    }
    // Only the JPG and the MOV come back, in this order, and notes.txt is left out.
    QCOMPARE(names, (QStringList{"IMG_0001.JPG", "IMG_0002.MOV"}));
    QCOMPARE(keyless, 0);

    std::vector<TExportFile> recordings;
    QStringList captions;
    // found.folder must be set, and the one recording is captioned by its file name.
    const auto found = session.collectRecordings("/out/", recordings, captions, keyless, {});
    QVERIFY(found.folder);
    QCOMPARE(captions, QStringList{"20170101 090000.m4a"});
}

void TestBackupSession::cancelStopsAtTheNextRecord_data()
{
    QTest::addColumn<int>("at"); // the event (counting from 1) during which Cancel comes
    QTest::addColumn<bool>("whileReading");
    const int records = int(sample().entries().size());
    QTest::newRow("reading, first record") << 1 << true;
    // Reading fires one event per record, so event records + 3 is the third event of the tree
    // build; with, say, 20 records, that is event 23.
    QTest::newRow("building, third record") << records + 3 << false;
}

void TestBackupSession::cancelStopsAtTheNextRecord()
{
    QFETCH(int, at);
    QFETCH(bool, whileReading);
    const QString folder = write(sample(), QStringLiteral("cancel-%1").arg(at));
    TdmGlobal dm;
    TBackupSession session(dm);
    int events = 0;
    TBackupSession::LoadHooks hooks;
    // Cancel is called from inside the hook, during event number at.
    hooks.event = [&] {
        if (++events == at)
            session.cancel();
    };
    // A cancelled load returns false, and no event follows the one in which Cancel came.
    QVERIFY(!session.load(folder, hooks));
    QVERIFY(session.isCancelled());
    QCOMPARE(events, at);
    if (whileReading) {
        // Cancelled while reading: fewer records than the sample holds were read, and nothing was
        // indexed.
        QVERIFY(session.catalog()->Records().size() < sample().entries().size());
        QCOMPARE(session.index().FRecordDict.size(), 0);
    } else {
        // The record during whose event Cancel came is still indexed.
        const int records = int(sample().entries().size());
        // With 20 records and at = 23, Cancel comes in the third build event, so 3 records are
        // indexed.
        QCOMPARE(session.index().FRecordDict.size(), qsizetype(at - records));
    }
    // A new load starts from scratch.
    QVERIFY(session.load(folder, {}));
    // A second load on the same session, without hooks, indexes every record exactly once, not
    // leftovers plus new ones.
    QCOMPARE(session.index().FRecordDict.size(), qsizetype(sample().entries().size()));
}

void TestBackupSession::treeAndIndexAsPlacedOneByOne()
{
    // The load looks a few records ahead; what it builds must be what placing and indexing the
    // records one at a time gives: many folders, runs shorter and longer than its look-ahead,
    // the same paths in two domains, application domains, folders coming back later.
    SampleBackup b;
    b.addFiller(3000, 7);
    // Forty runs spread over seven folders F0 to F6, so folders come back; run i holds i % 11 + 1
    // files, from 1 to 11. For example, i = 12 goes to F5 with 2 files.
    for (int i = 0; i < 40; ++i) {
        const QString folder = QStringLiteral("Library/F%1/").arg(i % 7);
        for (int k = 0; k <= i % 11; ++k) {
            const QString path = folder + QStringLiteral("f%1-%2.txt").arg(i).arg(k);
            b.addFile(QStringLiteral("HomeDomain"), path, "x");
            // Each path is added twice: once in HomeDomain, and once in RootDomain or an
            // application domain depending on the parity of i.
            b.addFile(i % 2 ? QStringLiteral("RootDomain") : QStringLiteral("AppDomain-app"),
                      path, "y");
        }
    }
    const QString folder = write(b, QStringLiteral("lookahead"));
    TdmGlobal dm;
    TBackupSession session(dm);
    QVERIFY(session.load(folder, {}));

    const TBackupFileRecords& records = session.catalog()->Records();
    QCOMPARE(records.size(), b.entries().size());
    // The expected tree and index come from placing each record in order, one at a time.
    TFileTreeShape expected;
    TRecordDict dict;
    for (size_t i = 0; i < records.size(); ++i) {
        const QString treePath = treePathOf(records.domain(i), records[i].Path);
        if (isTreeFile(records.kind(i), records[i].Path))
            expected.place(int(i), treePath, records.domain(i), records[i].Path);
        dict.insert(treePath, records.key(i));
    }
    const TFileTreeShape& shape = session.treeShape();
    QCOMPARE(shape.nodeCount(), expected.nodeCount());
    // Node ids must match as well, so the load has to create nodes in the same order as one-by-one
    // placement would.
    for (int id = 0; id < shape.nodeCount(); ++id) {
        QCOMPARE(shape.textOf(id), expected.textOf(id));
        QCOMPARE(shape.parentOf(id), expected.parentOf(id));
        QCOMPARE(shape.recordOf(id), expected.recordOf(id));
    }
    const TRecordDict& loaded = session.index().FRecordDict;
    QCOMPARE(loaded.size(), dict.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const QString treePath = treePathOf(records.domain(i), records[i].Path);
        QCOMPARE(loaded.value(treePath), dict.value(treePath));
    }
}

void TestBackupSession::encryptedNeedsItsKeysAndUnloadRemovesCopies()
{
    SampleBackup b = sample();
    b.encryption = SampleEncryption{"pw", 10, 10, 1};
    const QString folder = write(b, QStringLiteral("encrypted"));
    TdmGlobal dm;
    TBackupSession session(dm);

    // Giving up at the password loads nothing.
    TBackupSession::LoadHooks hooks;
    hooks.unlock = [](const TKeybag&) { return std::unique_ptr<TBackupKeys>(); };
    QVERIFY(!session.load(folder, hooks));
    QVERIFY(!session.isLoaded());
    // Without a loaded backup, copies() throws an Error.
    QVERIFY_THROWS_EXCEPTION(Error, session.copies());

    // unlockBackupKeys is checked directly against the keybag: a wrong password gives
    // urWrongPassword and no keys, and the right one gives urUnlocked with keys.
    for (const auto& [password, expected] :
         {std::pair{QByteArray("wrong"), TUnlockResult::urWrongPassword},
          std::pair{QByteArray("pw"), TUnlockResult::urUnlocked}}) {
        std::unique_ptr<TBackupKeys> keys;
        QCOMPARE(
            unlockBackupKeys(password, parseKeybag(ReadManifestInfo(folder).keybag), nullptr, keys),
            expected);
        QCOMPARE(keys != nullptr, expected == TUnlockResult::urUnlocked);
    }

    hooks.unlock = [](const TKeybag& keybag) {
        std::unique_ptr<TBackupKeys> keys;
        unlockBackupKeys("pw", keybag, nullptr, keys);
        return keys;
    };
    QVERIFY(session.load(folder, hooks));
    QVERIFY(session.storedCopies()->isEncrypted());
    const QString sms = session.readableDatabase(session.index().FsmsDbFile);
    // For this encrypted backup, the readable SMS database is a file inside the work folder.
    QVERIFY(TWorkFolder::contains(sms));
    QVERIFY(QFileInfo(sms).isFile());
    QVERIFY(QFile(sms).open(QIODevice::ReadOnly));

    // Unloading must delete that work-folder file; the next lines check that it is gone while the
    // index remains.
    session.unload();
    QVERIFY(!session.isLoaded());
    QVERIFY(!QFileInfo::exists(sms));
    // The catalog and the index stay for a window that goes back a page.
    QVERIFY(!session.index().FsmsDbFile.isEmpty());
}

void TestBackupSession::brokenBackupThrows()
{
    const QString folder = m_dir->filePath(QStringLiteral("broken"));
    QVERIFY(QDir().mkpath(folder));
    TdmGlobal dm;
    TBackupSession session(dm);
    // Any exception derived from std::exception passes; the test only requires that load throws.
    QVERIFY_THROWS_EXCEPTION(std::exception, session.load(folder, {}));
    // After the throw, the session must be left empty: not loaded, with no tree and no tree files.
    QVERIFY(!session.isLoaded());
    QVERIFY(!session.hasTree());
    QCOMPARE(session.treeFileRecords().size(), size_t(0));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which the check at the start of
// loadsWithoutAGuiPlatform depends on.
QTEST_GUILESS_MAIN(TestBackupSession)
#include "tst_backupsession.moc"
