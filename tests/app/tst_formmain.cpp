/*
 * Runs the main window TFormMain end to end. Each slot writes a backup to disk through
 * SampleBackup, points the window at it, then checks widgets, session state and files. init gives
 * every slot its own temporary folder, which is also XDG_DATA_HOME so the default backup list
 * starts empty. It also creates a new TdmGlobal and a message sink that sorts each text into
 * m_messages or m_errors, and cleanup undoes the sink, language table and locale. File dialogs are
 * replaced by assigning the form's chooseBackupFile and chooseExportFolder functions, and
 * setEventHook lets a slot act between the records of a load or the reports of an export.
 */
#include "SampleBackup.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "app/FormProgress.h"
#include "tables/FormSQL.h"
#include "app/Language.h"
#include "backup/BackupFileManager.h"
#include "backup/BackupInfo.h"
#include "backup/StoredCopies.h"
#include "util/DialogFolders.h"
#include "util/WorkFolder.h"
#include "ModalTestSupport.h"
#include "FolderSnapshot.h"
#include "PhoneDatabases.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QTableView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QScreen>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <memory>

// Drives the real main window under the offscreen platform. Dialogs are replaced by answers,
// message boxes by a list of the texts they would show.
class TestFormMain : public QObject
{
    Q_OBJECT
private slots:
    // QTest calls init before each slot and cleanup after it, so every slot starts from a fresh
    // folder, data module and empty message lists.
    void init();
    void cleanup();

    void defaultFolderFillsTheList();
    void sameNamesAndASensibleSize();
    void fileDialogsStartInAnExistingFolder();
    void nextNeedsASelectedBackup();
    void browseToAFolderWithoutBackup();
    void loadReachesTheMainPage();
    void barPassesHalfWhenCatalogEnds();
    // Each _data slot adds rows for the slot of the same name, which reads them with QFETCH; QTest
    // runs that slot once per row.
    void cancel_data();
    void cancel();
    void defaultHookHandlesEventsDuringLoad();
    void closingDuringLoadCancelsIt();
    void failedReadReturnsToIdle();
    void missingCatalogFailsAtOnce();
    void previousThenNextRebuildsTheTree();
    void fileNodesCarryRecordAndTreePath();
    void wechatDisabledAfterBackupWithout();
    void wizardOpensRecordTables_data();
    void wizardOpensRecordTables();
    void rowsOnlyInTheWalShow_data();
    void rowsOnlyInTheWalShow();
    void catalogRowsOnlyInTheWalShow();
    void pathsResolveAgainstTheLoadedBackup();
    void exportCheckedFiles();
    void exportNeverWritesIntoTheBackup();
    void exportStopsMidway_data();
    void exportStopsMidway();
    void exportCancelledWhileCollecting();
    void chineseTable();
    void chineseWithoutTableStartsInEnglish();
    void otherLanguageReadsNoTable();
    void languageTableCoversTheWindow();

private:
    // Needs m_dm from init; the returned window lives until the slot's unique_ptr goes out of
    // scope, which is before cleanup resets m_dm.
    std::unique_ptr<TFormMain> makeForm();
    // Writes outside the XDG data folder, so the backup never appears in the default list and
    // reaches the window only through browseTo.
    QString writeBackup(const QString& name, SampleBackup& backup);
    // Adds and selects the backup in the combo box without loading it; a slot still has to trigger
    // actNext to read the catalog.
    void browseTo(TFormMain& form, const QString& folder);
    // Lists the kTreePathRole values of all nodes in depth-first, parent-before-children order;
    // folder nodes carry no such value, so they are walked but not listed.
    static QStringList filePaths(const QTreeView* tree);

    // Holds every backup, export and fake home folder of one slot; resetting it in cleanup deletes
    // all of them.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The data module each form is constructed on; rebuilt per slot so no state carries over.
    std::unique_ptr<TdmGlobal> m_dm;
    // Texts the window would show in ordinary message boxes, in the order shown; slots compare
    // them exactly.
    QStringList m_messages;
    // Texts of error boxes; most slots assert this stays empty, and several print it on failure.
    QStringList m_errors;
};

void TestFormMain::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Without a usable temporary folder every path below would be wrong, so the slot stops here.
    QVERIFY(m_dir->isValid());
    // An empty data folder: no default backups unless a test writes some.
    qputenv("XDG_DATA_HOME", m_dir->filePath("data").toUtf8());
    // Created after XDG_DATA_HOME points into the empty folder, so nothing else is set up for it
    // in between.
    m_dm = std::make_unique<TdmGlobal>();
    m_messages.clear();
    m_errors.clear();
    // The lambda captures this, which is why cleanup clears the sink before the next slot installs
    // its own.
    setMessageSink([this](const QString& text, bool isError) {
        (isError ? m_errors : m_messages).append(text);
    });
}

void TestFormMain::cleanup()
{
    // Order matters: the sink goes first, then the language table and the default locale left by
    // the language slots, then m_dm before the folder it was created after.
    setMessageSink({});
    removeLanguageTable();
    QLocale::setDefault(QLocale::c());
    m_dm.reset();
    m_dir.reset();
}

std::unique_ptr<TFormMain> TestFormMain::makeForm()
{
    // show() is called so visibility checks (isVisible, isHidden of child rows) reflect the real
    // window state.
    auto form = std::make_unique<TFormMain>(*m_dm);
    form->show();
    return form;
}

QString TestFormMain::writeBackup(const QString& name, SampleBackup& backup)
{
    const QString folder = m_dir->filePath(name);
    // The folder is returned as written; slots hand it to browseTo or compare it after
    // QFileInfo::absoluteFilePath.
    backup.write(folder);
    return folder;
}

void TestFormMain::browseTo(TFormMain& form, const QString& folder)
{
    // The folder is captured by value so the chooser stays valid after browseTo returns and until
    // the next assignment replaces it.
    form.chooseBackupFile = [folder] { return QDir(folder).filePath("Info.plist"); };
    // click() runs the browse handler synchronously, so the combo box is updated when browseTo
    // returns.
    form.btnBrowse->click();
}

QStringList TestFormMain::filePaths(const QTreeView* tree)
{
    QStringList paths;
    const QAbstractItemModel* model = tree->model();
    // Declared as std::function so the lambda can call itself for each child; it captures model
    // and paths by reference.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& item) {
        const QVariant path = item.data(TFormMain::kTreePathRole);
        if (path.isValid())
            paths << path.toString();
        for (int i = 0; i < model->rowCount(item); ++i)
            walk(model->index(i, 0, item));
    };
    // Top-level rows are the children of the invalid index, so the walk starts from each of them.
    for (int i = 0; i < model->rowCount(); ++i)
        walk(model->index(i, 0));
    return paths;
}

namespace {

// A node of the tree view, with the calls the tests make on one.
struct TreeNode
{
    // The found node's index; the model it belongs to is the tree view's, so the node is only
    // valid while that model keeps its rows.
    QModelIndex index;
    // Lets slots write QVERIFY(node): an empty TreeNode from findNode means some path part was not
    // found.
    explicit operator bool() const { return index.isValid(); }
    // Returning this lets findNode(...)->data(...) read like pointer access on the temporary
    // returned by findNode.
    const TreeNode* operator->() const { return this; }
    // The column argument is ignored; the role is always read from the node's own column-0 index.
    QVariant data(int, int role) const { return index.data(role); }
    Qt::CheckState checkState(int) const
    {
        // The model stores the check state as an int under CheckStateRole; an unset value converts
        // to 0, which is Qt::Unchecked.
        return Qt::CheckState(index.data(Qt::CheckStateRole).toInt());
    }
    void setCheckState(int, Qt::CheckState state) const
    {
        // Goes through the model's setData so its own handling runs; exportCheckedFiles relies on
        // that to see checking a folder reach the files below it.
        const_cast<QAbstractItemModel*>(index.model())->setData(index, state, Qt::CheckStateRole);
    }
};

// Matches one path part per level against the display text of column 0, taking the first child
// with that text. For "Library/SMS/sms.db" it finds "Library" among the top-level rows, then "SMS"
// below it, then "sms.db". It returns an empty node as soon as a part has no match.
TreeNode findNode(QTreeView* tree, const QString& treePath)
{
    const QAbstractItemModel* model = tree->model();
    QModelIndex node;
    for (const QString& part : treePath.split('/')) {
        QModelIndex next;
        for (int i = 0; i < model->rowCount(node) && !next.isValid(); ++i) {
            const QModelIndex child = model->index(i, 0, node);
            if (child.data().toString() == part)
                next = child;
        }
        if (!next.isValid())
            return {};
        node = next;
    }
    return {node};
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A fixed placeholder instead of empty bytes, so a comparison against expected content fails
    // with a readable value rather than matching an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

SampleBackup smallBackup()
{
    // 34 files in all: four named ones across four domains plus 30 cache files. That gives loads
    // enough records for the cancel rows, which press at hook call 5, 7 or records + 7.
    SampleBackup b;
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    b.addFile("HomeDomain", "Library/Notes/notes.sqlite", "notes");
    b.addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "jpeg");
    b.addFile("AppDomain-com.tencent.xin", "Documents/abc/DB/MM.sqlite", "mm");
    for (int i = 0; i < 30; ++i)
        b.addFile("HomeDomain", QStringLiteral("Library/Caches/f%1.txt").arg(i), "cache");
    return b;
}

} // namespace

void TestFormMain::defaultFolderFillsTheList()
{
    SampleBackup a;
    a.deviceName = QStringLiteral("Phone A");
    // The standard location under XDG_DATA_HOME, which the window scans when it is built.
    a.write(m_dir->filePath("data/Apple Computer/MobileSync/Backup/a"));
    // A folder without backup files is skipped silently: the count stays 1 and no message is
    // produced.
    QDir().mkpath(m_dir->filePath("data/Apple Computer/MobileSync/Backup/not-a-backup"));
    auto form = makeForm();
    QCOMPARE(form->cbbBackup->count(), 1);
    // The name with the date, so two backups of one phone can be told apart.
    QCOMPARE(form->cbbBackup->itemText(0),
             QStringLiteral("Phone A \u2014 ") + FormatBackupDate(*a.lastBackup));
    // Selected already, so Next is the first click.
    QCOMPARE(form->cbbBackup->currentIndex(), 0);
    // A selected entry already yields BackupInfo without any click, which is what enables actNext.
    QVERIFY(form->BackupInfo());
    QVERIFY(form->actNext->isEnabled());
    QVERIFY(m_errors.isEmpty());
    QVERIFY(m_messages.isEmpty());
}

// Two backups of one name read apart by their folders, and every entry is read whole in a
// window of a sensible size.
void TestFormMain::sameNamesAndASensibleSize()
{
    SampleBackup a;
    a.deviceName = QStringLiteral("Ferrowick Demo iPhone");
    const QString backups = m_dir->filePath("data/Apple Computer/MobileSync/Backup/");
    a.write(backups + "00008030-demo");
    // The same backup written twice has equal device names and dates, so only the folder suffix in
    // brackets can tell the two entries apart.
    a.write(backups + "00008030-copy");
    auto form = makeForm();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->cbbBackup->count(), 2);
    QStringList texts{form->cbbBackup->itemText(0), form->cbbBackup->itemText(1)};
    // Sorted before comparing because the order of the two folders in the list is not fixed by
    // this slot.
    texts.sort();
    const QString text = QStringLiteral("Ferrowick Demo iPhone \u2014 ") + FormatBackupDate(*a.lastBackup);
    QCOMPARE(texts, (QStringList{text + " [00008030-copy]", text + " [00008030-demo]"}));
    // The tooltip carries the folder, so at least one entry names its folder there.
    QVERIFY(form->cbbBackup->itemData(0, Qt::ToolTipRole).toString().contains("00008030-"));
    const QFontMetrics metrics(form->cbbBackup->font());
    // Every entry's full text must fit inside the combo box width in its own font, not only the
    // first.
    for (const QString& t : texts)
        QVERIFY2(form->cbbBackup->width() > metrics.horizontalAdvance(t), qPrintable(t));
    const QSize screen = form->screen()->availableGeometry().size();
    // The default size is 900 by 640, shrunk to the available screen size where the screen is
    // smaller.
    QCOMPARE(form->size(), QSize(900, 640).boundedTo(screen));
}

// The dialogs start in the user's Documents folder (the home folder without one), never a
// folder that does not exist and with no name filled in, and then where the user last chose.
void TestFormMain::fileDialogsStartInAnExistingFolder()
{
    // The real HOME is kept to restore it at the end, since later slots run in the same process.
    const QByteArray home = qgetenv("HOME");
    const QString fakeHome = m_dir->filePath("home");
    QDir().mkpath(fakeHome + "/Documents");
    qputenv("HOME", fakeHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8()); // no user-dirs file
    // Clears any folder remembered earlier so the first dialog falls back to the default start
    // folder.
    forgetDialogFolder();
    auto form = makeForm(); // no default backup folder
    struct Shown
    {
        QString folder;
        QString name;
    };
    // whenShown registers a handler for the next QDialog; it records the dialog's start folder and
    // the file-name edit's text before the dialog is cancelled, so the chooser's result is
    // discarded.
    auto open = [](const std::function<QString()>& dialog) {
        Shown shown;
        // As a QDialog: QFileDialog hides done(), which closes it afterwards.
        whenShown<QDialog>([&](QDialog& dialog) {
            auto* d = qobject_cast<QFileDialog*>(&dialog);
            QVERIFY(d);
            shown.folder = d->directory().absolutePath();
            if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                shown.name = edit->text();
        });
        dialog(); // cancelled by whenShown
        return shown;
    };
    const Shown browse = open(form->chooseBackupFile);
    QCOMPARE(browse.folder, fakeHome + "/Documents");
    QCOMPARE(browse.name, QString());
    QCOMPARE(open(form->chooseExportFolder).folder, fakeHome + "/Documents");
    // A folder chosen before is where the next dialog starts, while it exists.
    const QString picked = m_dir->filePath("picked");
    QDir().mkpath(picked);
    // Records the folder of picked/export.csv as the last choice; the next dialog of either kind
    // starts there.
    rememberDialogFolder(picked + "/export.csv", true);
    QCOMPARE(open(form->chooseExportFolder).folder, picked);
    // The backup chooser shares the remembered folder with the export chooser.
    QCOMPARE(open(form->chooseBackupFile).folder, picked);
    // With both the remembered folder and Documents removed, the next dialog falls back to the
    // home folder itself.
    QDir(picked).removeRecursively();
    QDir(fakeHome + "/Documents").removeRecursively();
    QCOMPARE(open(form->chooseExportFolder).folder, fakeHome);
    forgetDialogFolder();
    // Restores the environment for later slots; the dialog memory was cleared just before.
    qputenv("HOME", home);
    qunsetenv("XDG_CONFIG_HOME");
}

void TestFormMain::nextNeedsASelectedBackup()
{
    SampleBackup b = smallBackup();
    const QString folder = writeBackup("b", b);
    auto form = makeForm(); // no default folder at all: an empty list, and the window opens
    QCOMPARE(form->cbbBackup->count(), 0);
    // With an empty list the window stays on the Start tab with both navigation actions disabled
    // and the busy row hidden.
    QCOMPARE(form->tbcMain->currentWidget(), form->tabStart);
    QVERIFY(!form->actNext->isEnabled());
    QVERIFY(!form->actPrev->isEnabled());
    QVERIFY(form->btnCancel->isHidden());
    QVERIFY(form->pbImport->isHidden());
    QVERIFY(form->lblImport->isHidden());

    // Browsing to another file of the folder (Status.plist) adds the backup all the same.
    form->chooseBackupFile = [folder] { return QDir(folder).filePath("Status.plist"); };
    // Any file inside the backup folder leads to the folder, which is listed once and selected.
    form->btnBrowse->click();
    QCOMPARE(form->cbbBackup->count(), 1);
    QCOMPARE(form->cbbBackup->currentIndex(), 0);
    // The stored path is the folder's absolute path, not the path of the chosen plist file.
    QCOMPARE(form->BackupInfo()->FBackupPath, QFileInfo(folder).absoluteFilePath());
    QVERIFY(form->actNext->isEnabled());

    // Cancelling the dialog changes nothing.
    form->chooseBackupFile = [] { return QString(); };
    form->btnBrowse->click();
    // An empty string from the chooser counts as cancel: the list and messages are unchanged.
    QCOMPARE(form->cbbBackup->count(), 1);
    QVERIFY(m_messages.isEmpty());
}

void TestFormMain::browseToAFolderWithoutBackup()
{
    QDir().mkpath(m_dir->filePath("empty"));
    // The temporary QFile creates an empty file and closes at the end of the statement; the
    // chooser then returns a real file in a folder with no backup files.
    QFile(m_dir->filePath("empty/other.plist")).open(QIODevice::WriteOnly);
    auto form = makeForm();
    form->chooseBackupFile = [this] { return m_dir->filePath("empty/other.plist"); };
    form->btnBrowse->click();
    // A folder without a backup produces exactly this message box text and adds nothing to the
    // list.
    QCOMPARE(m_messages, QStringList{"no backup found!"});
    QCOMPARE(form->cbbBackup->count(), 0);
    QVERIFY(!form->actNext->isEnabled());
}

void TestFormMain::loadReachesTheMainPage()
{
    SampleBackup b = smallBackup();
    const QString folder = writeBackup("b", b);
    auto form = makeForm();
    browseTo(*form, folder);
    // Triggering Next runs the whole load synchronously, so every check below sees the finished
    // state.
    form->actNext->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(form->tbcMain->currentWidget(), form->tabMain);
    QCOMPARE(form->tbcWizard->currentWidget(), form->tabWizard);
    // FParsing is cleared once loading ends; actNext is then disabled and actPrev enabled, since
    // the window is on the main page.
    QVERIFY(!form->FParsing);
    QVERIFY(!form->actNext->isEnabled());
    QVERIFY(form->actPrev->isEnabled());
    QVERIFY(form->btnCancel->isHidden());

    QVERIFY(form->actSms->isEnabled());
    QVERIFY(form->actNotes->isEnabled());
    QVERIFY(form->actCamera->isEnabled());
    QVERIFY(form->actWechat->isEnabled());
    // No call history, but an unencrypted backup of iOS 14: the button says why it is missing.
    QVERIFY(form->actCallHis->isEnabled());
    // Actions for data missing from smallBackup stay disabled, and the calendar button is hidden.
    QVERIFY(!form->actContact->isEnabled());
    QVERIFY(!form->actRecording->isEnabled());
    QVERIFY(!form->actCalendar->isEnabled());
    QVERIFY(form->btnCalendar->isHidden());

    // RealFileName maps the record to its stored file in the loaded folder; GetRealFileName builds
    // the same path from the folder and the domain/path key.
    QCOMPARE(form->session().RealFileName(form->session().index().FsmsDbFile),
             GetRealFileName(folder, SampleBackup::keyOf("HomeDomain", "Library/SMS/sms.db")));
    QCOMPARE(readFile(form->session().RealFileName(form->session().index().FsmsDbFile)),
             QByteArray("sms"));
    // Exactly one app database is found, and the app root is shown under Applications/ followed by
    // the part of the domain after "AppDomain-".
    QCOMPARE(form->session().index().FWechatDbs.size(), 1);
    QCOMPARE(form->session().index().FWechatRoot,
             QStringLiteral("Applications/com.tencent.xin/Documents/abc/"));
    // One record per written entry, the 30 cache files included.
    QCOMPARE(form->session().index().FRecordDict.size(), qsizetype(b.entries().size()));
    QVERIFY(findNode(form->tvTree, "Library/SMS/sms.db"));
    QVERIFY(findNode(form->tvTree, "Applications/com.tencent.xin/Documents/abc/DB/MM.sqlite"));
}

void TestFormMain::barPassesHalfWhenCatalogEnds()
{
    SampleBackup b = smallBackup();
    auto form = makeForm();
    browseTo(*form, writeBackup("b", b));
    const int records = int(b.entries().size());
    int calls = 0;
    int atTreeStart = -1;
    // The hook is called once per record while the catalog is read, then once per record while the
    // tree is built, which is 2 × records calls in all.
    form->setEventHook([&] {
        // With 34 records, call 35 is the first of the tree. The timer slot is called by hand so
        // the bar shows the current progress at that point.
        if (++calls == records + 1) { // the first record of the tree
            form->tmrUpdateTimer();
            atTreeStart = form->pbImport->value();
        }
    });
    form->actNext->trigger();
    QCOMPARE(calls, 2 * records);
    // Reading the catalog fills the first half of the bar. At the first tree record at most 1/34
    // of the second half is added (about 1.5), so 50 to 52 is allowed.
    QVERIFY2(atTreeStart >= 50 && atTreeStart <= 52, qPrintable(QString::number(atTreeStart)));
}

void TestFormMain::cancel_data()
{
    QTest::addColumn<bool>("mbdb");
    QTest::addColumn<int>("at"); // the hook call that presses Cancel, counting from 1
    QTest::addColumn<bool>("inTree");
    QTest::newRow("db, catalog reading") << false << 5 << false;
    QTest::newRow("mbdb, catalog reading") << true << 5 << false;
    QTest::newRow("db, tree building") << false << 7 << true;
    // at counts hook calls within the phase: the first two rows press during the catalog read, the
    // last two during tree building.
    QTest::newRow("mbdb, tree building") << true << 7 << true;
}

void TestFormMain::cancel()
{
    QFETCH(bool, mbdb);
    QFETCH(int, at);
    QFETCH(bool, inTree);
    SampleBackup b = smallBackup();
    b.catalog = mbdb ? SampleBackup::Catalog::Mbdb : SampleBackup::Catalog::Db;
    const QString folder = writeBackup("b", b);
    const int records = int(b.entries().size());
    auto form = makeForm();
    browseTo(*form, folder);

    // Tree rows are offset by the catalog calls; with 34 records and at = 7, Cancel is pressed on
    // hook call 41.
    const int pressAt = inTree ? records + at : at;
    int calls = 0;
    bool rowShown = false;
    form->setEventHook([&] {
        if (++calls != pressAt)
            return;
        // At the moment of the press the busy row (Cancel, bar, label) must be visible and Next
        // disabled.
        rowShown = form->btnCancel->isVisible() && form->pbImport->isVisible() &&
                   form->lblImport->isVisible() && !form->actNext->isEnabled();
        form->btnCancel->click();
    });
    form->actNext->trigger();
    QVERIFY(rowShown);
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(form->tbcMain->currentWidget(), form->tabStart);
    QVERIFY(form->FCancel);
    QVERIFY(!form->FParsing);
    QVERIFY(form->actNext->isEnabled());
    QVERIFY(form->btnCancel->isHidden());
    QVERIFY(form->lblImport->isHidden());
    if (inTree) {
        // The record during whose events Cancel came is still placed; the loop ends there.
        QCOMPARE(calls, records + at);
        QCOMPARE(qsizetype(form->session().catalog()->Records().size()), qsizetype(records));
        QCOMPARE(form->session().index().FRecordDict.size(), qsizetype(at));
    } else {
        // In the catalog phase the hook for a record runs before that record is stored, so
        // pressing at call 5 leaves 4 records.
        QCOMPARE(calls, at);
        QCOMPARE(qsizetype(form->session().catalog()->Records().size()), qsizetype(at - 1));
        QVERIFY(form->session().index().FRecordDict.isEmpty());
    }

    // Next again reads the backup from the start.
    form->setEventHook({});
    form->actNext->trigger();
    QCOMPARE(form->tbcMain->currentWidget(), form->tabMain);
    QCOMPARE(qsizetype(form->session().catalog()->Records().size()), qsizetype(records));
    QCOMPARE(form->session().index().FRecordDict.size(), qsizetype(records));
}

void TestFormMain::defaultHookHandlesEventsDuringLoad()
{
    SampleBackup b = smallBackup();
    auto form = makeForm();
    browseTo(*form, writeBackup("b", b));
    // A click queued before Next reaches the window while the catalog is being read.
    bool rowShown = false;
    // With no hook set, the default one processes pending events, so this zero-delay click runs
    // during the first catalog hook call. Cancel comes before any record is stored, which is why
    // Records() is empty afterwards.
    QTimer::singleShot(0, form.get(), [&] {
        rowShown = form->btnCancel->isVisible();
        form->btnCancel->click();
    });
    form->actNext->trigger();
    QVERIFY(rowShown);
    QVERIFY(form->FCancel);
    QCOMPARE(form->tbcMain->currentWidget(), form->tabStart);
    QVERIFY(form->session().catalog()->Records().empty());
    QVERIFY(form->actNext->isEnabled());
}

void TestFormMain::closingDuringLoadCancelsIt()
{
    SampleBackup b = smallBackup();
    auto form = makeForm();
    browseTo(*form, writeBackup("b", b));
    int calls = 0;
    form->setEventHook([&] {
        // Closing the window during the third catalog call stops the load: no further hook calls
        // follow, and both flags show a cancelled, finished load.
        if (++calls == 3)
            form->btnClose->click();
    });
    form->actNext->trigger();
    QCOMPARE(calls, 3);
    QVERIFY(!form->isVisible());
    QVERIFY(form->FCancel);
    QVERIFY(!form->FParsing);
}

void TestFormMain::failedReadReturnsToIdle()
{
    SampleBackup b = smallBackup();
    b.catalog = SampleBackup::Catalog::Mbdb;
    const QString folder = writeBackup("b", b);
    QFile catalog(QDir(folder).filePath("Manifest.mbdb"));
    // QFile::resize works by name on an unopened file; cutting 7 bytes leaves the last record
    // incomplete, which the reader reports as truncated.
    QVERIFY(catalog.resize(catalog.size() - 7)); // the last record is cut short
    auto form = makeForm();
    browseTo(*form, folder);
    form->actNext->trigger();
    // A read failure produces one error box, then the window returns to an idle Start page.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains("truncated"), qPrintable(m_errors[0]));
    // After the error the Start page is idle again: no busy row, Next available at once.
    QCOMPARE(form->tbcMain->currentWidget(), form->tabStart);
    QVERIFY(!form->FParsing);
    QVERIFY(form->btnCancel->isHidden());
    QVERIFY(form->pbImport->isHidden());
    QVERIFY(form->lblImport->isHidden());
    QVERIFY(form->actNext->isEnabled());
    QVERIFY(!form->actCancel->isEnabled());
}

void TestFormMain::missingCatalogFailsAtOnce()
{
    SampleBackup b = smallBackup();
    const QString folder = writeBackup("b", b);
    // The default catalog is Manifest.db; without it the load fails with one error before any
    // records are read.
    QVERIFY(QFile::remove(QDir(folder).filePath("Manifest.db")));
    auto form = makeForm();
    browseTo(*form, folder);
    form->actNext->trigger();
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(form->tbcMain->currentWidget(), form->tabStart);
    QVERIFY(!form->FParsing);
    QVERIFY(form->btnCancel->isHidden());
    QVERIFY(form->actNext->isEnabled());
}

void TestFormMain::previousThenNextRebuildsTheTree()
{
    SampleBackup a = smallBackup();
    a.deviceName = QStringLiteral("A");
    a.addFile("HomeDomain", "Library/OnlyInA/a.txt", "a");
    // The same path in two domains gives one file node, the first one's.
    a.addFile("MediaDomain", "Library/SMS/sms.db", "other sms");
    SampleBackup b;
    b.deviceName = QStringLiteral("B");
    b.addFile("HomeDomain", "Library/OnlyInB/b.txt", "b");
    const QString folderA = writeBackup("a", a);
    const QString folderB = writeBackup("b", b);
    auto form = makeForm();
    browseTo(*form, folderA);
    // Both backups are listed and B, browsed last, is selected, so index 0 picks A again before
    // loading.
    browseTo(*form, folderB);
    form->cbbBackup->setCurrentIndex(0);
    form->actNext->trigger();
    const QStringList first = filePaths(form->tvTree);
    QCOMPARE(first.count("Library/SMS/sms.db"), 1);
    // No tree path appears twice, even though sms.db exists in two domains.
    QCOMPARE(QSet<QString>(first.begin(), first.end()).size(), first.size());
    // The single sms.db node points at the HomeDomain record, the one added first, not the
    // MediaDomain copy.
    const int smsIndex =
        findNode(form->tvTree, "Library/SMS/sms.db")->data(0, TFormMain::kRecordIndexRole).toInt();
    QCOMPARE(form->session().catalog()->Records()[size_t(smsIndex)].Domain,
             QStringLiteral("HomeDomain"));

    form->actPrev->trigger();
    QCOMPARE(form->tbcMain->currentWidget(), form->tabStart);
    QVERIFY(form->actNext->isEnabled());
    form->actNext->trigger();
    // Going back and loading again yields exactly the same list of file paths in the same order.
    QCOMPARE(filePaths(form->tvTree), first);

    form->actPrev->trigger();
    form->cbbBackup->setCurrentIndex(1);
    form->actNext->trigger();
    // Loading B replaces A's tree entirely: one top-level row and only B's file remain.
    QCOMPARE(filePaths(form->tvTree), QStringList{"Library/OnlyInB/b.txt"});
    QCOMPARE(form->tvTree->model()->rowCount(), 1);
}

void TestFormMain::fileNodesCarryRecordAndTreePath()
{
    SampleBackup b;
    // The domain's root directory record is added first, so a.db is record 1; the record index is
    // its position in the catalog.
    b.addDirectory("AppDomain-app1", "");
    b.addFile("AppDomain-app1", "Documents/a.db", "a");
    b.addFile("HomeDomain", "Manifest", "no extension");
    b.addFile("HomeDomain", "top.txt", "single component");
    auto form = makeForm();
    browseTo(*form, writeBackup("b", b));
    form->actNext->trigger();
    const TreeNode node = findNode(form->tvTree, "Applications/app1/Documents/a.db");
    QVERIFY(node);
    QCOMPARE(node->data(0, TFormMain::kRecordIndexRole).toInt(), 1);
    QCOMPARE(node->data(0, TFormMain::kTreePathRole).toString(),
             QStringLiteral("Applications/app1/Documents/a.db"));
    QCOMPARE(node->checkState(0), Qt::Unchecked);
    const TreeNode folder = findNode(form->tvTree, "Applications/app1");
    // Folder nodes carry no record index; only file nodes do, and file nodes start unchecked.
    QVERIFY(!folder->data(0, TFormMain::kRecordIndexRole).isValid());
    // Files right in a domain's root, with or without an extension, show in its folder.
    for (const char* path : {"HomeDomain/Manifest", "HomeDomain/top.txt"}) {
        const TreeNode file = findNode(form->tvTree, path);
        QVERIFY2(file, path);
        QCOMPARE(file->data(0, TFormMain::kTreePathRole).toString(), QString::fromLatin1(path));
    }
    // Two top-level rows: Applications for app domains and HomeDomain for files at a domain's
    // root, with the header text "Backup".
    QCOMPARE(form->tvTree->model()->rowCount(), 2);
    QCOMPARE(form->tvTree->model()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("Backup"));
}

void TestFormMain::rowsOnlyInTheWalShow_data()
{
    QTest::addColumn<int>("catalog");
    QTest::newRow("Manifest.db") << int(SampleBackup::Catalog::Db);
    QTest::newRow("Manifest.mbdb") << int(SampleBackup::Catalog::Mbdb);
}

void TestFormMain::rowsOnlyInTheWalShow()
{
    QFETCH(int, catalog);
    SampleBackup b;
    b.catalog = SampleBackup::Catalog(catalog);
    // With true, some rows sit only in the databases' -wal files, as the assertions below on the
    // texts read.
    addPhoneDatabases(b, true);
    const QString folder = writeBackup("wal", b);
    // A snapshot of the backup folder taken before loading; opening tables must leave it
    // unchanged.
    const auto before = folderSnapshot(folder);
    auto form = makeForm();
    browseTo(*form, folder);
    form->actNext->trigger();
    QStringList texts;
    QString opened;
    // The zero-delay timer fires inside the modal TFormSQL's event loop that actSms starts. It
    // collects column 2, notes the copy path and closes the dialog so trigger returns; without a
    // modal dialog it does nothing and the checks below fail.
    QTimer::singleShot(0, [&] {
        auto* table = qobject_cast<TFormSQL*>(QApplication::activeModalWidget());
        if (!table)
            return;
        const QAbstractItemModel* model = table->lvSQL->model();
        for (int r = 0; r < model->rowCount(); ++r)
            texts << model->index(r, 2).data().toString();
        opened =
            form->session().storedCopies()->readableDatabase(form->session().index().FsmsDbFile);
        table->btnClose->click();
    });
    form->actSms->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QVERIFY2(texts.contains("Only in the write-ahead log"), qPrintable(texts.join('|')));
    QVERIFY(texts.contains("Newest of all, also in the log"));
    QVERIFY(texts.contains(QStringLiteral("晚上一起吃饭吗？"))); // and the rows of the main file
    // The table read a private copy with its -wal beside it, under the database's own name.
    QVERIFY(TWorkFolder::contains(opened));
    QCOMPARE(QFileInfo(opened).fileName(), QStringLiteral("sms.db"));
    QVERIFY(QFileInfo::exists(opened + "-wal"));
    // 0x0077 selects the group and other permission bits, so the copy must be readable and
    // writable by its owner only.
    QCOMPARE(QFileInfo(opened).permissions() & 0x0077, QFile::Permissions());

    form->actPrev->trigger(); // unloads: the private copies go
    QVERIFY(!form->session().storedCopies());
    QVERIFY(!QFileInfo::exists(opened));
    QCOMPARE(folderSnapshot(folder), before);
}

void TestFormMain::catalogRowsOnlyInTheWalShow()
{
    SampleBackup b;
    b.addFile("HomeDomain", "Library/InTheMainFile/a.txt", "a");
    const QString folder = writeBackup("catalogwal", b);
    const QString manifest = QDir(folder).filePath("Manifest.db");
    // Returns database and -wal bytes where the inserted row lives only in the -wal; both replace
    // the catalog written by SampleBackup.
    const auto pair = PhoneDatabases::withRowsInWal(
        readFile(manifest), {"INSERT INTO Files VALUES ('0123456789012345678901234567890123456789', "
                             "'HomeDomain', 'Library/OnlyInTheWal/b.txt', 1, NULL)"});
    QFile::remove(manifest);
    for (const auto& [path, bytes] :
         {std::pair{manifest, pair.db}, std::pair{manifest + "-wal", pair.wal}}) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    const auto before = folderSnapshot(folder);
    auto form = makeForm();
    browseTo(*form, folder);
    form->actNext->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    const QStringList paths = filePaths(form->tvTree);
    QVERIFY2(paths.contains("Library/OnlyInTheWal/b.txt"), qPrintable(paths.join('|')));
    QVERIFY(paths.contains("Library/InTheMainFile/a.txt"));
    // Destroying the window first, so the folder is compared only after the window has gone.
    form.reset();
    QCOMPARE(folderSnapshot(folder), before);
}

void TestFormMain::wizardOpensRecordTables_data()
{
    QTest::addColumn<QString>("action");
    // Each row names an action by objectName plus a header text that its table window must
    // contain.
    QTest::addColumn<QString>("column"); // a column the window must show
    QTest::newRow("SMS") << "actSms" << "Text";
    QTest::newRow("Call History") << "actCallHis" << "Number";
    QTest::newRow("Notes") << "actNotes" << "Title";
    QTest::newRow("Contact") << "actContact" << "Phone / E-mail";
}

void TestFormMain::wizardOpensRecordTables()
{
    // The demo backup carries the phone's databases: each button shows its rows.
    QFETCH(QString, action);
    QFETCH(QString, column);
    SampleBackup demo = SampleBackup::demo();
    const QString folder = writeBackup("demo", demo);
    auto form = makeForm();
    browseTo(*form, folder);
    form->actNext->trigger();
    auto* act = form->findChild<QAction*>(action);
    QVERIFY(act);
    QVERIFY(act->isEnabled());
    int rows = -1;
    QStringList columns;
    // Same pattern as the -wal slot: inspect the modal TFormSQL from inside its event loop, then
    // close it so trigger returns.
    QTimer::singleShot(0, [&] {
        auto* table = qobject_cast<TFormSQL*>(QApplication::activeModalWidget());
        if (!table)
            return;
        rows = table->lvSQL->model()->rowCount();
        for (int c = 0; c < table->lvSQL->model()->columnCount(); ++c)
            columns << table->lvSQL->model()->headerData(c, Qt::Horizontal).toString();
        table->btnClose->click();
    });
    act->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QVERIFY2(rows > 0, qPrintable(QString::number(rows)));
    QVERIFY2(columns.contains(column), qPrintable(columns.join(',')));
}

void TestFormMain::wechatDisabledAfterBackupWithout()
{
    // The first backup has an app database and camera images; the second has neither.
    SampleBackup a = smallBackup();
    SampleBackup b;
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    auto form = makeForm();
    browseTo(*form, writeBackup("a", a));
    form->actNext->trigger();
    QVERIFY(form->actWechat->isEnabled());
    form->actPrev->trigger();
    browseTo(*form, writeBackup("b", b));
    form->actNext->trigger();
    // Actions follow the backup loaded last, even though the session still holds the first
    // backup's app root.
    QVERIFY(!form->actWechat->isEnabled());
    QVERIFY(!form->actCamera->isEnabled());
    QVERIFY(form->actSms->isEnabled());
    QVERIFY(
        !form->session().index().FWechatRoot.isEmpty()); // left from the first backup, and unused
}

void TestFormMain::pathsResolveAgainstTheLoadedBackup()
{
    SampleBackup a;
    a.addFile("HomeDomain", "Library/SMS/sms.db", "sms of A");
    SampleBackup b;
    // Flat layout stores the same key at a different place, so reading the wrong folder would
    // return B's text.
    b.layout = SampleBackup::Layout::Flat; // a stored copy of the same key, elsewhere
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms of B");
    const QString folderA = writeBackup("a", a);
    const QString folderB = writeBackup("b", b);
    auto form = makeForm();
    browseTo(*form, folderA);
    form->actNext->trigger();
    form->actPrev->trigger();
    browseTo(*form, folderB); // selected, not loaded
    // After going back, merely selecting B does not change the session: paths still resolve
    // against A, which was loaded.
    QCOMPARE(readFile(form->session().RealFileName(form->session().index().FsmsDbFile)),
             QByteArray("sms of A"));
}

void TestFormMain::exportCheckedFiles()
{
    SampleBackup b;
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    b.addFile("HomeDomain", "Library/SMS/a.txt", "unchecked");
    // A record whose stored file is absent, so exporting it fails per file.
    b.addMissingFile("HomeDomain", "Library/SMS/b.txt");
    b.addFile("HomeDomain", "Library/SMS/Drafts/c.plist", "draft");
    b.addFile("AppDomain-app1", "Documents/x.db", "app file");
    b.addFile("HomeDomain", "Library/Notes/notes.sqlite", "not checked");
    auto form = makeForm();
    browseTo(*form, writeBackup("b", b));
    form->actNext->trigger();
    QTreeView* tree = form->tvTree;

    // Checking a folder checks everything below it; unchecking one file leaves the folder's mark.
    findNode(tree, "Library/SMS")->setCheckState(0, Qt::Checked);
    QCOMPARE(findNode(tree, "Library/SMS/Drafts/c.plist")->checkState(0), Qt::Checked);
    QCOMPARE(findNode(tree, "Library/SMS/sms.db")->checkState(0), Qt::Checked);
    // Checking propagates down to children only; the parent Library stays unchecked.
    QCOMPARE(findNode(tree, "Library")->checkState(0), Qt::Unchecked);
    findNode(tree, "Library/SMS/a.txt")->setCheckState(0, Qt::Unchecked);
    QCOMPARE(findNode(tree, "Library/SMS")->checkState(0), Qt::Checked);
    QCOMPARE(findNode(tree, "Library/SMS/sms.db")->checkState(0), Qt::Checked);
    // Checked files now: sms.db, b.txt, c.plist and x.db, which is 4, while a.txt and notes.sqlite
    // are not; 3 are copied because b.txt has no stored file.
    findNode(tree, "Applications")->setCheckState(0, Qt::Checked);

    const QString out = m_dir->filePath("export");
    QDir().mkpath(out);
    form->chooseExportFolder = [out] { return out; };
    // The export button is used from the tabAdv page, so that page is shown first.
    form->tbcWizard->setCurrentWidget(form->tabAdv);
    form->btnExport->click();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    // b.txt has no stored copy: the message says so and names it.
    QCOMPARE(m_messages,
             QStringList{"3 of 4 checked files were exported; 1 were not:\n"
                         "1 without a stored copy in the backup\n"
                         "The list of these files is in the details.\n\n"
                         "Library/SMS/b.txt: no stored copy"});
    // The chosen folder is stored with a trailing slash.
    QCOMPARE(form->FExportPath, out + '/');
    QCOMPARE(readFile(out + "/Library/SMS/sms.db"), QByteArray("sms"));
    QCOMPARE(readFile(out + "/Library/SMS/Drafts/c.plist"), QByteArray("draft"));
    QCOMPARE(readFile(out + "/Applications/app1/Documents/x.db"), QByteArray("app file"));
    QVERIFY(!QFile::exists(out + "/Library/SMS/a.txt"));
    QVERIFY(!QFile::exists(out + "/Library/SMS/b.txt"));
    QVERIFY(!QFile::exists(out + "/Library/Notes"));

    // Exporting again replaces the files of the first export.
    QFile changed(out + "/Library/SMS/sms.db");
    QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    changed.write("edited meanwhile");
    changed.close();
    form->btnExport->click();
    // The repeated export overwrites the edited file and adds one message.
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(readFile(out + "/Library/SMS/sms.db"), QByteArray("sms"));

    // Every checked file written: the success message.
    findNode(tree, "Library/SMS/b.txt")->setCheckState(0, Qt::Unchecked);
    form->btnExport->click();
    QCOMPARE(m_messages.size(), 3);
    QCOMPARE(m_messages.last(), QStringLiteral("Export Files sucessfully"));

    // Nothing checked: no folder is asked for, and the message says there is nothing to export.
    findNode(tree, "Library")->setCheckState(0, Qt::Checked);
    findNode(tree, "Library")->setCheckState(0, Qt::Unchecked);
    findNode(tree, "Applications")->setCheckState(0, Qt::Unchecked);
    bool asked = false;
    form->chooseExportFolder = [&asked] {
        asked = true;
        return QString();
    };
    form->btnExport->click();
    QVERIFY(!asked);
    QCOMPARE(m_messages.size(), 4);
    QCOMPARE(m_messages.last(),
             QStringLiteral("Nothing to export: check the files to export in the tree first."));

    // Cancelling the folder chooser does nothing.
    findNode(tree, "Applications")->setCheckState(0, Qt::Checked);
    asked = false;
    form->btnExport->click();
    QVERIFY(asked);
    // A cancelled chooser adds no message and no error.
    QCOMPARE(m_messages.size(), 4);
    QVERIFY(m_errors.isEmpty());
}

void TestFormMain::exportNeverWritesIntoTheBackup()
{
    SampleBackup b;
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    const QString folder = writeBackup("b", b);
    auto form = makeForm();
    browseTo(*form, folder);
    form->actNext->trigger();
    findNode(form->tvTree, "Library")->setCheckState(0, Qt::Checked);
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The target lies inside the backup folder: the export is refused with one error, and no "out"
    // folder is created.
    form->chooseExportFolder = [folder] { return QDir(folder).filePath("out"); };
    form->btnExport->click();
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestFormMain::exportStopsMidway_data()
{
    QTest::addColumn<bool>("byClosing"); // closing the main window instead of Cancel
    QTest::newRow("Cancel") << false;
    QTest::newRow("closing the window") << true;
}

void TestFormMain::exportStopsMidway()
{
    QFETCH(bool, byClosing);
    SampleBackup b;
    b.addFile("HomeDomain", "Library/SMS/a.txt", "first");
    b.addFile("HomeDomain", "Library/SMS/b.txt", "second");
    b.addFile("HomeDomain", "Library/SMS/c.txt", "third");
    auto form = makeForm();
    browseTo(*form, writeBackup("b", b));
    form->actNext->trigger();
    findNode(form->tvTree, "Library")->setCheckState(0, Qt::Checked);
    const QString out = m_dir->filePath("export");
    form->chooseExportFolder = [out] { return out; };

    // Reports: before the first file, then after each chunk and each file; stop after the first
    // file (a small file is one chunk).
    int calls = 0;
    QString title;
    QString text;
    bool modal = false;
    form->setEventHook([&] {
        // Call 3 is the report after the first file, since a small file makes one chunk; the
        // dialog text still shows the count from before that file.
        if (++calls != 3)
            return;
        auto* progress = form->findChild<TFormProgress*>();
        QVERIFY(progress && progress->isVisible());
        title = progress->windowTitle();
        text = progress->text();
        modal = progress->isModal();
        // Both ways must stop the copy before b.txt starts.
        if (byClosing)
            form->close();
        else
            progress->btnCancel->click();
    });
    form->actExport->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(title, QStringLiteral("Exporting files ..."));
    QVERIFY2(text.startsWith("0 of 3 files, "), qPrintable(text));
    QVERIFY(modal);
    QCOMPARE(readFile(out + "/Library/SMS/a.txt"), QByteArray("first"));
    QVERIFY(!QFile::exists(out + "/Library/SMS/b.txt"));
    QVERIFY(!QFile::exists(out + "/Library/SMS/c.txt"));
    // Only a.txt is in the folder, with hidden files included, so no partial file of b.txt is
    // left.
    QCOMPARE(QDir(out + "/Library/SMS").entryList(QDir::Files | QDir::Hidden), {"a.txt"});
    if (byClosing) {
        // The window waits for the export to stop, then closes; no message in between.
        QVERIFY(form->isVisible());
        // QTRY_VERIFY spins the event loop until the window hides or the timeout passes.
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(m_messages.isEmpty());
        // After closing, the session has released its stored copies and no message box was
        // produced.
        QVERIFY(!form->session().storedCopies());
    } else {
        QCOMPARE(m_messages, QStringList{"Export cancelled: 1 of 3 files exported"});
        QVERIFY(!form->findChild<TFormProgress*>());
    }
}

// A large tree takes a while to walk: the progress window is up meanwhile, and its Cancel
// stops the export before anything is copied.
void TestFormMain::exportCancelledWhileCollecting()
{
    SampleBackup b;
    constexpr int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i)
        b.addFile("HomeDomain", QStringLiteral("Library/Many/%1/f%2.txt").arg(i % 100).arg(i), "x");
    auto form = makeForm();
    browseTo(*form, writeBackup("many", b));
    form->actNext->trigger();
    findNode(form->tvTree, "Library")->setCheckState(0, Qt::Checked);
    const QString out = m_dir->filePath("export-many");
    form->chooseExportFolder = [out] { return out; };
    int copyReports = 0;
    // Counts copy reports; zero at the end shows Cancel arrived before any file was copied.
    form->setEventHook([&copyReports] { ++copyReports; });
    QString text;
    QTimer canceller;
    // Polls every millisecond while the collecting walk processes events; it reads the progress
    // text once and presses Cancel.
    connect(&canceller, &QTimer::timeout, this, [&] {
        auto* progress = form->findChild<TFormProgress*>();
        if (!progress || !progress->isVisible() || !text.isEmpty())
            return;
        text = progress->text();
        progress->btnCancel->click();
    });
    canceller.start(1);
    form->actExport->trigger();
    canceller.stop();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    // The text shows the collecting phase, not a copy count.
    QVERIFY2(text.startsWith(QStringLiteral("Collecting the checked files: ")), qPrintable(text));
    QCOMPARE(copyReports, 0);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.first().startsWith(QStringLiteral("Export cancelled: 0 of ")),
             qPrintable(m_messages.first()));
    // Nothing is written: not even the Library folder is created in the target.
    QVERIFY(!QFileInfo::exists(out + "/Library"));
    QVERIFY(!form->findChild<TFormProgress*>());
}

void TestFormMain::chineseTable()
{
    QDir().mkpath(m_dir->filePath("cwd/Lang"));
    QFile lang(m_dir->filePath("cwd/Lang/zh.txt"));
    QVERIFY(lang.open(QIODevice::WriteOnly));
    // Lines end in CRLF; the lowercase key next must not be used for the Next action, which shows
    // only an exact key match is looked up.
    lang.write("next=wrong\r\nNext=\xe4\xb8\x8b\xe4\xb8\x80\xe6\xad\xa5\r\n"
               "Export Files sucessfully=\xe5\xaf\xbc\xe5\x87\xba\xe6\x88\x90\xe5\x8a\x9f\r\n");
    lang.close();
    const QString savedCwd = QDir::currentPath();
    // The table is read from Lang/ under the current folder while the window is built, so the
    // folder is changed only around makeForm.
    QDir::setCurrent(m_dir->filePath("cwd"));
    // A Chinese default locale makes the window read Lang/zh.txt.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    SampleBackup b;
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    auto form = makeForm();
    QDir::setCurrent(savedCwd);
    QCOMPARE(form->actNext->text(), QStringLiteral("下一步"));
    QCOMPARE(form->btnNext->text(), QStringLiteral("下一步"));
    QCOMPARE(form->actPrev->text(), QStringLiteral("Previous")); // no entry: unchanged
    QCOMPARE(form->windowTitle(), QStringLiteral("铁芯备份查看器 1.0"));

    browseTo(*form, writeBackup("b", b));
    form->actNext->trigger();
    findNode(form->tvTree, "Library")->setCheckState(0, Qt::Checked);
    form->chooseExportFolder = [this] { return m_dir->filePath("out"); };
    form->btnExport->click();
    // Message box texts go through the same table, so the success message appears translated.
    QCOMPARE(m_messages, QStringList{QStringLiteral("导出成功")});
}

void TestFormMain::chineseWithoutTableStartsInEnglish()
{
    QDir().mkpath(m_dir->filePath("cwd"));
    const QString savedCwd = QDir::currentPath();
    QDir::setCurrent(m_dir->filePath("cwd"));
    // Another Chinese locale with no Lang folder: the window warns about the language file, stays
    // in English and opens without an error.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::Taiwan));
    // QTest fails the slot if this warning is not emitted, so the warning is required, not merely
    // tolerated.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("language file"));
    auto form = makeForm();
    QDir::setCurrent(savedCwd);
    QCOMPARE(form->actNext->text(), QStringLiteral("Next"));
    QVERIFY(form->isVisible());
    QVERIFY(m_errors.isEmpty());
}

void TestFormMain::otherLanguageReadsNoTable()
{
    QDir().mkpath(m_dir->filePath("cwd/Lang"));
    QFile lang(m_dir->filePath("cwd/Lang/zh.txt"));
    QVERIFY(lang.open(QIODevice::WriteOnly));
    lang.write("Next=X\n");
    lang.close();
    const QString savedCwd = QDir::currentPath();
    QDir::setCurrent(m_dir->filePath("cwd"));
    // A non-Chinese locale reads no table, even with zh.txt present.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    auto form = makeForm();
    QDir::setCurrent(savedCwd);
    QCOMPARE(form->actNext->text(), QStringLiteral("Next"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Ferrowick 1.0"));
}

void TestFormMain::languageTableCoversTheWindow()
{
    const TLanguageTable table =
        TLanguageTable::load(QStringLiteral(FERROWICK_SOURCE_DIR "/Lang/zh.txt"));
    auto form = makeForm();
    // Texts shown only by message boxes and dialogs are listed by hand, since they are not on any
    // widget.
    QStringList texts = {"no backup found!", "Export Files sucessfully",
                         "Export To",        "Specify Backup Information File",
                         "Plist(*.plist)",   "Progress..."};
    for (const QAction* action : form->findChildren<QAction*>())
        texts << action->text();
    for (const QAbstractButton* button : form->findChildren<QAbstractButton*>())
        texts << button->text();
    for (const QLabel* label : form->findChildren<QLabel*>())
        texts << label->text();
    for (int i = 0; i < form->tbcWizard->count(); ++i)
        texts << form->tbcWizard->tabText(i);
    texts << form->tvTree->model()->headerData(0, Qt::Horizontal).toString();
    // Empty texts (icon-only buttons, blank labels) and repeated ones are dropped before checking.
    texts.removeAll(QString());
    texts.removeDuplicates();
    // More than 20 distinct texts shows the widget search itself found the window's contents.
    QVERIFY(texts.size() > 20);
    for (const QString& text : texts)
        QVERIFY2(!table.lookup(text).isEmpty(), qPrintable("no translation of " + text));
}

// QTEST_MAIN creates the application and runs every slot; the moc include is needed because
// TestFormMain with Q_OBJECT is defined in this file.
QTEST_MAIN(TestFormMain)
#include "tst_formmain.moc"
