/*
 * Drives the main window end to end: each test writes or finds a backup folder, opens it through
 * the form with the password and file choosers replaced by lambdas, checks every top-level tree
 * node and triggers the export action, then inspects the export folder and the messages caught by
 * the sink. init points XDG_DATA_HOME into a fresh temporary directory and creates the data module
 * before any form is built, and cleanup removes the sink before destroying both. exportedFiles
 * reduces an export folder to a count per content, so a file written twice or not at all shows up
 * as a wrong count.
 */
#include "SampleBackup.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "backup/BackupFileManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QAction>

#include <memory>

// Exporting everything of a backup: every stored file reaches the export folder once, with its
// own content, and the message accounts for every checked file that did not.
class TestExportAll : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyStoredFileOnce_data();
    void everyStoredFileOnce();
    void realBackupExportsEveryStoredCopy();
    void nothingCheckedExportsNothing();

private:
    // Builds a shown form on m_dm whose password prompt answers "pw" and whose backup chooser
    // answers folder's Info.plist, then browses and steps forward, so the backup is already open
    // when it returns.
    std::unique_ptr<TFormMain> loadForm(const QString& folder);
    // Checks every top-level node and exports into out.
    void exportAll(TFormMain& form, const QString& out);

    // Root for one test function: the backup, out and data folders all lie below it; it is reset
    // in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created in init only after XDG_DATA_HOME is set; every form of the test is built on it.
    std::unique_ptr<TdmGlobal> m_dm;
    // Texts the sink reports without the error flag; after an export the tests expect exactly one.
    QStringList m_messages;
    // Texts reported as errors; any entry fails the test right after loading or exporting.
    QStringList m_errors;
};

namespace {

// Content -> how many files under folder hold it; the relative path of each, by content.
struct Exported
{
    // Number of files whose whole content equals the key; the samples give each entry its own
    // content, so anything but 1 means a duplicate or a miss.
    QMap<QByteArray, int> count;
    // Relative path of the last file seen with that content, which with unique contents is the
    // only one.
    QMap<QByteArray, QString> where;
    // Partial files are still read and counted below, so one also upsets count and the total.
    QStringList leftovers; // partial files
};

Exported exportedFiles(const QString& folder)
{
    Exported result;
    const QDir root(folder);
    // QDir::Hidden is needed so names such as .GlobalPreferences.plist are counted.
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".ferrowick-part")))
            result.leftovers << path;
        QFile file(path);
        // A file that cannot be opened is left out of count and where, and so shows as missing.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        ++result.count[content];
        result.where[content] = root.relativeFilePath(path);
    }
    return result;
}

} // namespace

void TestExportAll::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set before TdmGlobal is created, so the data home the process sees lies inside this test's
    // temporary directory.
    qputenv("XDG_DATA_HOME", m_dir->filePath("data").toUtf8());
    m_dm = std::make_unique<TdmGlobal>();
    m_messages.clear();
    m_errors.clear();
    // Every message from the application lands in exactly one of the two lists, chosen by the
    // error flag.
    setMessageSink([this](const QString& text, bool isError) {
        (isError ? m_errors : m_messages).append(text);
    });
}

void TestExportAll::cleanup()
{
    // Cleared first, so nothing reported while the data module and folder are torn down is
    // appended to the lists.
    setMessageSink({});
    // The data module goes before the directory that holds its data home.
    m_dm.reset();
    m_dir.reset();
}

std::unique_ptr<TFormMain> TestExportAll::loadForm(const QString& folder)
{
    auto form = std::make_unique<TFormMain>(*m_dm);
    form->show();
    // The password the encrypted samples are written with.
    form->askPassword = [] { return std::optional<QString>(QStringLiteral("pw")); };
    form->chooseBackupFile = [folder] { return QDir(folder).filePath("Info.plist"); };
    // Browsing calls chooseBackupFile and actNext then opens the chosen backup, so both hooks must
    // be set first.
    form->btnBrowse->click();
    form->actNext->trigger();
    return form;
}

void TestExportAll::exportAll(TFormMain& form, const QString& out)
{
    QAbstractItemModel* model = form.tvTree->model();
    // Only top-level rows are set; for the counts below to add up, checking them must select every
    // file beneath them.
    for (int i = 0; i < model->rowCount(); ++i)
        model->setData(model->index(i, 0), Qt::Checked, Qt::CheckStateRole);
    // Set before triggering, since the export action asks for its folder.
    form.chooseExportFolder = [out] { return out; };
    form.actExport->trigger();
}

void TestExportAll::everyStoredFileOnce_data()
{
    QTest::addColumn<bool>("mbdb");
    QTest::addColumn<bool>("encrypted");
    // The four rows cover every combination of catalog format and encryption.
    QTest::newRow("Manifest.mbdb") << true << false;
    QTest::newRow("Manifest.db") << false << false;
    QTest::newRow("Manifest.mbdb, encrypted") << true << true;
    QTest::newRow("Manifest.db, encrypted") << false << true;
}

void TestExportAll::everyStoredFileOnce()
{
    QFETCH(bool, mbdb);
    QFETCH(bool, encrypted);
    // The entries come from exportCases; the catalog format and encryption are then set on the
    // sample before it is written.
    SampleBackup b = SampleBackup::exportCases(encrypted);
    b.catalog = mbdb ? SampleBackup::Catalog::Mbdb : SampleBackup::Catalog::Db;
    if (encrypted)
        b.encryption = SampleEncryption{"pw", 10, 10, 1};
    const QString folder = m_dir->filePath("backup");
    b.write(folder);

    auto form = loadForm(folder);
    // Loading must not report any error, or the export checks below would mean nothing.
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    // The index finds its databases where it always did.
    QVERIFY(!form->session().index().FsmsDbFile.isEmpty());
    // The loaded index maps a tree path to the same key the sample used to store that HomeDomain
    // file.
    QCOMPARE(form->session().index().FRecordDict.value("Library/Preferences/.GlobalPreferences.plist"),
             SampleBackup::keyOf("HomeDomain", "Library/Preferences/.GlobalPreferences.plist"));

    const QString out = m_dir->filePath("out");
    exportAll(*form, out);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));

    // Every file with a stored copy (and, encrypted, a key) comes out once, with its content.
    int stored = 0;
    int checked = 0;
    const Exported exported = exportedFiles(out);
    // Folders are not checked files; every other entry counts as checked, but only files with a
    // stored copy, and when encrypted a usable key, are expected out.
    for (const SampleBackup::Entry& e : b.entries()) {
        if (e.kind == SampleBackup::Directory)
            continue;
        ++checked;
        // A link, a file without a copy or, when encrypted, a keyless file must not appear
        // anywhere in the export, found by its content.
        if (e.kind != SampleBackup::File || !e.hasCopy ||
            (encrypted && e.encryptionFault == SampleBackup::NoKey)) {
            QVERIFY2(!exported.count.contains(e.content), qPrintable(e.path));
            continue;
        }
        ++stored;
        QVERIFY2(exported.count.value(e.content) == 1,
                 qPrintable(e.domain + '-' + e.path + ": " +
                            QString::number(exported.count.value(e.content))));
    }
    int files = 0;
    for (const int n : exported.count)
        files += n;
    // The sum over all contents equals the expected files, so no extra file was written under any
    // content.
    QCOMPARE(files, stored);
    // No .ferrowick-part file may be left behind by a finished export.
    QCOMPARE(exported.leftovers, QStringList());

    // The common case keeps its place; the others go to their domain's folder.
    const QList<std::pair<QByteArray, QString>> places = {
        {"HomeDomain-Library/SMS/sms.db", "Library/SMS/sms.db"},
        {"HomeDomain-Library/Preferences/.GlobalPreferences.plist",
         "Library/Preferences/.GlobalPreferences.plist"},
        {"RootDomain-Library/Preferences/.GlobalPreferences.plist",
         "RootDomain/Library/Preferences/.GlobalPreferences (2).plist"},
        {"SystemPreferencesDomain-Library/Preferences/csidata",
         "SystemPreferencesDomain/Library/Preferences/csidata"},
        {"KeychainDomain-keychain-backup.plist", "KeychainDomain/keychain-backup.plist"},
        {"AppDomainGroup-group.com.apple.notes-NoteStore.sqlite",
         "AppDomainGroup-group.com.apple.notes/NoteStore.sqlite"},
        {"HomeDomain-Library/Caches/Shared", "Library/Caches/Shared"},
        {"DatabaseDomain-Library/Caches/Shared/cache.db",
         "DatabaseDomain/Library/Caches/Shared/cache.db"},
        {"MediaDomain-Media/Books/Sync/books.plist", "Media/Books/Sync/books.plist"},
        {"HomeDomain-Media/Books/Sync", "HomeDomain/Media/Books/Sync"},
        {"HomeDomain-Library/../escape.txt", "Library/_../escape.txt"},
        {"HomeDomain-Library//double.txt", "Library/_/double.txt"},
        {"AppDomain-com.example.app-Documents/a.db", "Applications/com.example.app/Documents/a.db"},
        {"HomeDomain-Applications/com.example.app/Documents/a.db",
         "HomeDomain/Applications/com.example.app/Documents/a.db"},
    };
    // Each content is the entry's domain and path joined by '-'; the rows show a path already
    // taken moving under its domain's folder, with " (2)" when that is taken too, AppDomain files
    // going to Applications/<app>, and empty or ".." components becoming "_" and "_..".
    for (const auto& [content, path] : places)
        QCOMPARE(exported.where.value(content), path);

    // One message: how many were exported of how many checked, and why the rest were not.
    QCOMPARE(m_messages.size(), 1);
    const QString message = m_messages.first();
    // Unencrypted, the skipped are the one file without a copy and the one link; encrypted adds
    // the one keyless file.
    const int skipped = checked - stored;
    QVERIFY2(message.startsWith(QStringLiteral("%1 of %2 checked files were exported; %3 were not:")
                                    .arg(stored)
                                    .arg(checked)
                                    .arg(skipped)),
             qPrintable(message));
    QVERIFY2(message.contains("1 without a stored copy in the backup"), qPrintable(message));
    QVERIFY2(message.contains("1 links, which a backup stores without content"),
             qPrintable(message));
    // Compared with encrypted rather than asserted, so the unencrypted run also fails if a key
    // reason shows up.
    QCOMPARE(message.contains("1 without a usable key in the backup"), encrypted);
    QVERIFY2(message.contains("\nLibrary/Missing/gone.txt: no stored copy"), qPrintable(message));
    QVERIFY2(message.contains("\nLibrary/Preferences/link.plist: a link"), qPrintable(message));
    if (encrypted)
        QVERIFY2(message.contains("\nLibrary/Keyless/locked.txt: no usable key"),
                 qPrintable(message));
}

// The real backup lists far more files than it holds copies of: every copy that a file row
// names comes out, and every other checked file is named as having none.
void TestExportAll::realBackupExportsEveryStoredCopy()
{
    // A real backup kept beside the sources; the test skips when it is absent.
    const QString folder =
        QStringLiteral(FERROWICK_SOURCE_DIR "/../shared/real-backups/ios14-manifest-db");
    if (!QFileInfo::exists(folder + "/Manifest.db"))
        QSKIP("the real backup is not here");
    auto form = loadForm(folder);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));

    // The file and link rows, and the stored copies of the files, counted from the catalog.
    int rows = 0;
    int stored = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "real-catalog");
        // Opened read-only and immutable through a URI, so the test writes nothing next to the
        // shared real backup.
        db.setDatabaseName("file:" + folder + "/Manifest.db?mode=ro&immutable=1");
        db.setConnectOptions("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY");
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Rows with flags 1 or 4 are the file and link rows; only a flags-1 row whose stored copy
        // exists counts as stored.
        QVERIFY(q.exec("select fileID, flags from Files where flags in (1, 4)"));
        while (q.next()) {
            ++rows;
            const QString key = q.value(0).toString();
            // GetRealFileName gives where the backup keeps the copy for key; a row whose copy is
            // missing is checked but not exported.
            if (q.value(1).toInt() == 1 && QFileInfo(GetRealFileName(folder, key)).isFile())
                ++stored;
        }
    }
    // Called after the block, once the database and query objects are destroyed, so the connection
    // is no longer in use when Qt removes it.
    QSqlDatabase::removeDatabase("real-catalog");
    // Keeps the test from passing when nothing is stored and nothing is exported.
    QVERIFY(stored > 0);

    const QString out = m_dir->filePath("out");
    exportAll(*form, out);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    int files = 0;
    // Counts every file, hidden ones included, without reading contents.
    for (QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++files;
    QCOMPARE(files, stored);
    QCOMPARE(m_messages.size(), 1);
    // The message lists every skipped file, so only its first 300 characters are printed on
    // failure.
    QVERIFY2(m_messages.first().startsWith(
                 QStringLiteral("%1 of %2 checked files were exported; %3 were not:")
                     .arg(stored)
                     .arg(rows)
                     .arg(rows - stored)),
             qPrintable(m_messages.first().left(300)));
}

void TestExportAll::nothingCheckedExportsNothing()
{
    // A backup with one file, of which nothing is ever checked.
    SampleBackup b;
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    const QString folder = m_dir->filePath("backup");
    b.write(folder);
    auto form = loadForm(folder);
    bool asked = false;
    // Records whether the export asks for a folder; with nothing checked it must not ask at all.
    form->chooseExportFolder = [&asked] {
        asked = true;
        return QString();
    };
    form->actExport->trigger();
    QVERIFY(!asked);
    // The only message is the hint, and it is not reported as an error.
    QCOMPARE(m_messages,
             QStringList{"Nothing to export: check the files to export in the tree first."});
}

QTEST_MAIN(TestExportAll)
#include "tst_exportall.moc"
