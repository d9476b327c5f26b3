/*
 * Tests TStoredCopies, which turns a stored copy's key into a path that can be read, and the
 * private work folder it copies files into. LoadedBackup follows the main window's load order:
 * create the copies, let them choose the catalog from the manifest info, parse it with
 * TBackupFileManager, then hand that manager back to the copies. The tests check when a file is
 * read in place, when a database is copied together with its write-ahead log into a private
 * folder, how encrypted content is written out with progress reports, and that the backup folder
 * itself never changes.
 */
#include "FolderSnapshot.h"
#include "PhoneDatabases.h"
#include "SampleBackup.h"
#include "app/DmGlobal.h"
#include "backup/BackupCrypto.h"
#include "backup/BackupFileManager.h"
#include "backup/ManifestInfo.h"
#include "backup/StoredCopies.h"
#include "util/Error.h"
#include "util/Sqlite.h"
#include "util/WorkFolder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// lstat rather than stat, so a symbolic link reports its own mode; only the permission bits
// (07777) are kept, and -1 means the path could not be examined.
int modeOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Opens the database read-only through the URI from readOnlyUri and returns every message text in
// ROWID order, or an empty list if opening fails; the inner scope releases the connection before
// removeDatabase.
QStringList smsTexts(const QString& db)
{
    QStringList texts;
    {
        QSqlDatabase conn = QSqlDatabase::addDatabase("QSQLITE", "reader");
        conn.setConnectOptions("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY");
        conn.setDatabaseName(readOnlyUri(db));
        if (conn.open()) {
            QSqlQuery q(conn);
            q.exec("select text from message order by ROWID");
            while (q.next())
                texts << q.value(0).toString();
        }
        conn.close();
    }
    QSqlDatabase::removeDatabase("reader");
    return texts;
}

} // namespace

// A loaded backup as the main window holds it: the readable files and the catalog reader.
struct LoadedBackup
{
    explicit LoadedBackup(const QString& folder) : copies(std::make_unique<TStoredCopies>(folder))
    {
        // The manifest info lets the copies choose which catalog file the manager reads, before
        // the manager exists to be set back on them.
        const TManifestInfo info = ReadManifestInfo(folder);
        mgr = std::make_unique<TBackupFileManager>(folder, dm, TBackupFileManager::EventHook{},
                                                   copies->readableCatalog(info));
        mgr->ParseDb();
        // The parsed manager goes back to the copies only after ParseDb has filled its records.
        copies->setCatalog(mgr.get());
    }
    ~LoadedBackup()
    {
        // Resets the copies and closes dm's database explicitly, so both happen before mgr is
        // destroyed by the members' reverse destruction order.
        copies.reset();
        dm.closeDatabase();
    }
    // A linear search by path alone, ignoring the domain; it returns the first match, or an empty
    // key when nothing matches.
    QString keyOf(const QString& path) const
    {
        for (const TBackupFileRecord& r : mgr->Records())
            if (r.Path == path)
                return r.Key;
        return {};
    }

    TdmGlobal dm;
    std::unique_ptr<TBackupFileManager> mgr;
    std::unique_ptr<TStoredCopies> copies;
};

class TestStoredCopies : public QObject
{
    Q_OBJECT
private slots:
    void workFolderIsPrivate();
    void plainCopiesAreReadInPlace();
    void databaseWithWalComesWithIt_data();
    void databaseWithWalComesWithIt();
    void encryptedContentReportsChunks_data();
    void encryptedContentReportsChunks();
};

void TestStoredCopies::workFolderIsPrivate()
{
    // The root lies under the system temp folder with mode 0700, and each TWorkFolder makes a 0700
    // sub-folder that is removed when it goes out of scope.
    const QString root = TWorkFolder::root();
    QCOMPARE(modeOf(root), 0700);
    QVERIFY(root.startsWith(QDir::tempPath() + "/"));
    QString sub;
    {
        TWorkFolder folder("probe");
        sub = folder.path();
        QCOMPARE(modeOf(sub), 0700);
        QVERIFY(TWorkFolder::contains(folder.filePath("x")));
        // contains rejects a path that leaves the root through "..".
        QVERIFY(!TWorkFolder::contains(root + "/../elsewhere"));
        QFile f;
        createPrivateFile(f, folder.filePath("secret"));
        f.write("x");
        f.close();
        QCOMPARE(modeOf(folder.filePath("secret")), 0600);
        // A name that exists already, or a link planted under it, is never opened.
        QVERIFY(QFile::link(QDir::tempPath() + "/planted-target", folder.filePath("link")));
        for (const char* name : {"secret", "link"}) {
            QFile again;
            QVERIFY_THROWS_EXCEPTION(Error, createPrivateFile(again, folder.filePath(name)));
        }
        // The link's target must not have been created, showing the link was never followed.
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/planted-target"));
    }
    QVERIFY(!QFileInfo::exists(sub));
    // removeAll deletes the root, and the next root() call makes a new one at a different path.
    TWorkFolder::removeAll();
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(TWorkFolder::root() != root); // a fresh one
}

void TestStoredCopies::plainCopiesAreReadInPlace()
{
    QTemporaryDir dir;
    SampleBackup b;
    b.addFile("HomeDomain", "Library/Notes/a.txt", "note a");
    // A catalog entry whose stored copy is never written, for the missing-file checks below.
    b.addMissingFile("HomeDomain", "Library/Notes/gone.txt");
    b.write(dir.filePath("b"));
    const auto before = folderSnapshot(dir.filePath("b"));
    LoadedBackup loaded(dir.filePath("b"));
    TStoredCopies& copies = *loaded.copies;
    const QString key = loaded.keyOf("Library/Notes/a.txt");
    QCOMPARE(copies.readable(key), copies.storedPath(key)); // no copy made
    QCOMPARE(copies.readableDatabase(key), copies.storedPath(key));
    QCOMPARE(copies.readableFile(copies.storedPath(key)), copies.storedPath(key));
    // A path outside the backup comes back unchanged.
    QCOMPARE(copies.readableFile("/elsewhere/x.jpg"), QString("/elsewhere/x.jpg"));
    QVERIFY(copies.hasReadableCopy(key));
    QVERIFY(!copies.hasReadableCopy(loaded.keyOf("Library/Notes/gone.txt")));
    // readable throws for a missing copy, whereas hasReadableCopy just answers false.
    QVERIFY_THROWS_EXCEPTION(Error, copies.readable(loaded.keyOf("Library/Notes/gone.txt")));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    copies.writeContent(copies.storedPath(key), out);
    QCOMPARE(out.data(), QByteArray("note a"));
    QCOMPARE(folderSnapshot(dir.filePath("b")), before);
}

void TestStoredCopies::databaseWithWalComesWithIt_data()
{
    QTest::addColumn<int>("catalog");
    QTest::newRow("Manifest.db") << int(SampleBackup::Catalog::Db);
    QTest::newRow("Manifest.mbdb") << int(SampleBackup::Catalog::Mbdb);
}

void TestStoredCopies::databaseWithWalComesWithIt()
{
    QFETCH(int, catalog);
    QTemporaryDir dir;
    SampleBackup b;
    b.catalog = SampleBackup::Catalog(catalog);
    addPhoneDatabases(b, true);
    b.write(dir.filePath("b"));
    const auto before = folderSnapshot(dir.filePath("b"));
    QString copy;
    {
        LoadedBackup loaded(dir.filePath("b"));
        const QString key = loaded.keyOf("Library/SMS/sms.db");
        // Read in place, the rows of the -wal are missing; through the layer they show.
        const QStringList inPlace = smsTexts(loaded.copies->storedPath(key));
        QVERIFY(!inPlace.contains("Only in the write-ahead log"));
        copy = loaded.copies->readableDatabase(key);
        QCOMPARE(loaded.copies->readableDatabase(key), copy); // once per session
        // The copy keeps the stored file's name, sms.db, and is private: the file is 0600 in a
        // 0700 folder.
        QCOMPARE(QFileInfo(copy).fileName(), QString("sms.db"));
        QCOMPARE(modeOf(copy), 0600);
        QCOMPARE(modeOf(QFileInfo(copy).absolutePath()), 0700);
        const QStringList texts = smsTexts(copy);
        // Two more rows than in place, with the in-place rows first and in the same order, and the
        // last row coming from the log.
        QCOMPARE(texts.size(), inPlace.size() + 2);
        QCOMPARE(texts.mid(0, inPlace.size()), inPlace);
        QCOMPARE(texts.last(), QString("Newest of all, also in the log"));
    }
    QVERIFY(!QFileInfo::exists(copy)); // gone with the loaded backup
    QCOMPARE(folderSnapshot(dir.filePath("b")), before);
}


void TestStoredCopies::encryptedContentReportsChunks_data()
{
    QTest::addColumn<int>("stopAt"); // the report that answers false; 0: none does
    QTest::newRow("whole") << 0;
    QTest::newRow("stopped after the first chunk") << 1;
}

void TestStoredCopies::encryptedContentReportsChunks()
{
    QFETCH(int, stopAt);
    // Several of the decryption's chunks, and a bit.
    QByteArray content(3 * kDecryptChunk + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 5);
    SampleBackup b;
    b.catalog = SampleBackup::Catalog::Mbdb;
    b.encryption = SampleEncryption{"pw", 1, 10, 4};
    b.addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.MOV", content);
    QTemporaryDir dir;
    const QString folder = dir.filePath("backup");
    b.write(folder);
    LoadedBackup loaded(folder);
    // Unlocks the keys along the password path: parse the keybag from the manifest info, derive
    // the password key, unlock, then hand the keys to the copies before any encrypted read.
    const TKeybag keybag = parseKeybag(ReadManifestInfo(folder).keybag);
    const std::optional<TSecret> passwordKey = derivePasswordKey("pw", keybag);
    QVERIFY(passwordKey);
    std::optional<TBackupKeys> keys = TBackupKeys::unlock(keybag, *passwordKey);
    QVERIFY(keys);
    loaded.copies->setKeys(std::make_unique<TBackupKeys>(std::move(*keys)));
    const QString stored =
        loaded.copies->storedPath(loaded.keyOf("Media/DCIM/100APPLE/IMG_0001.MOV"));
    const qint64 storedSize = QFileInfo(stored).size();

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    std::vector<qint64> reports;
    // Answers false on the report numbered stopAt to ask writeContent to stop; a stopAt of 0 never
    // matches because the count starts at 1.
    const auto progress = [&](qint64 soFar) {
        reports.push_back(soFar);
        return int(reports.size()) != stopAt;
    };
    if (stopAt == 0) {
        loaded.copies->writeContent(stored, out, progress);
        QCOMPARE(out.data(), content);
        // Counted in the stored bytes, chunk by chunk, up to the stored copy's size.
        QVERIFY(reports.size() >= 3);
        QVERIFY(std::is_sorted(reports.begin(), reports.end()));
        QCOMPARE(reports.back(), storedSize);
    } else {
        // Stopping must throw an Error after exactly stopAt reports, with less than the whole
        // content written.
        QVERIFY_THROWS_EXCEPTION(Error, loaded.copies->writeContent(stored, out, progress));
        QCOMPARE(qsizetype(reports.size()), qsizetype(stopAt));
        QVERIFY(out.data().size() < content.size());
    }
}

QTEST_GUILESS_MAIN(TestStoredCopies)
#include "tst_storedcopies.moc"
