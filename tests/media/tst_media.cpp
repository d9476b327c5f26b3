/*
 * Drives the application's media features from start to finish. initTestCase builds a sample
 * backup with camera-roll and recording files of many kinds and loads it once through a real
 * TFormMain. Each test then collects media entries from that loaded tree and hands them to the
 * photo, image or recording windows. A message sink captures what the application reports into two
 * lists, and init empties them and clears the folder chooser before every test. Modal windows are
 * read and closed from zero-delay timers that fire inside their own event loops, and
 * cleanupTestCase tears the objects down in reverse order of dependency.
 */
#include "MediaData.h"
#include "SampleBackup.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "media/FormImage.h"
#include "util/WorkFolder.h"
#include "media/FormPhoto.h"
#include "media/FormRecording.h"
#include "media/MediaDialogs.h"
#include "media/MediaFiles.h"
#include "util/Error.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

// The camera roll, the image window and the voice recordings, collected from a generated
// backup through the real main window.
class TestMedia : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void collection_data();
    void collection();
    void foldersOnBothTabs();
    void doubleClickShowsTemporaryCopy();
    void saveReplacesExistingFile();
    void missingPictureFailsBeforeWindow();
    void scaling_data();
    void scaling();
    void recordingsWindow();
    void demoBackup();

private:
    // Returns a main window with the backup in folder opened and its main tab showing, or nullptr
    // after printing the collected errors.
    std::unique_ptr<TFormMain> loadBackup(const QString& folder);
    // Both collectors set the form's export path first, so every destination path they produce
    // starts with it.
    std::vector<TExportFile> camera(TFormMain& form, const QString& exportPath);
    std::vector<TExportFile> recordings(TFormMain& form, const QString& exportPath);

    // Holds the sample backups and the redirected data folder; it is reset last, so nothing still
    // open points into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TdmGlobal> m_dm;
    std::unique_ptr<TFormMain> m_form; // the rules backup, loaded once
    // Filled by the message sink installed in initTestCase, split by whether the application
    // flagged the text as an error; init empties both before each test.
    QStringList m_messages;
    QStringList m_errors;
};

namespace {

// Gives the text "<missing>" for a file that cannot be opened, so a comparison with real contents
// fails instead of the test stopping.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An invalid node yields no children, so a FindNode chain that starts from a missing node ends in
// the isValid checks below instead of asking the form for the children of nothing.
QModelIndexList childNodes(const TFormMain& form, const QModelIndex& node)
{
    return node.isValid() ? form.childNodes(node) : QModelIndexList();
}

QStringList texts(const QListWidget* lst)
{
    QStringList out;
    for (int i = 0; i < lst->count(); ++i)
        out << lst->item(i)->text();
    return out;
}

// Only the first column of top-level rows, which is where the file name is shown.
QStringList texts(const QTreeWidget* view)
{
    QStringList out;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        out << view->topLevelItem(i)->text(0);
    return out;
}

// Matches on phoneFileName and returns the first hit. For IMG_0001.JPG, which sits in two folders,
// that is the 100APPLE entry, the earlier one in collection order.
const TExportFile* byName(const std::vector<TExportFile>& list, const QString& name)
{
    for (const TExportFile& f : list)
        if (phoneFileName(f) == name)
            return &f;
    return nullptr;
}

// Domain names under which SampleBackup stores the files.
const QString kCam = QStringLiteral("CameraRollDomain");
const QString kMedia = QStringLiteral("MediaDomain");

} // namespace

void TestMedia::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set before TdmGlobal is built, so whatever the application stores under the standard
    // per-user data location lands in the temporary folder instead.
    qputenv("XDG_DATA_HOME", m_dir->filePath("data").toUtf8());
    m_dm = std::make_unique<TdmGlobal>();
    // Every message the application reports is appended to m_errors or m_messages; the tests
    // assert on these lists and no dialog appears.
    setMessageSink([this](const QString& text, bool isError) {
        (isError ? m_errors : m_messages).append(text);
    });

    // The files cover each case collection_data checks: accepted and rejected extensions in mixed
    // case, a .tmp copy, entries with no stored copy (addMissingFile), a deeper subfolder, and one
    // name in two folders.
    SampleBackup b;
    const QString a = "Media/DCIM/100APPLE/";
    const QString c = "Media/DCIM/101APPLE/";
    b.addFile(kCam, a + "IMG_0001.JPG", media::picture(64, 48, "JPEG", "1"));
    b.addFile(kCam, a + "IMG_0002.png", media::picture(48, 64, "PNG", "2"));
    b.addFile(kCam, a + "IMG_0003.MOV", "mov");
    b.addFile(kCam, a + "IMG_0004.HEIC", "heic");
    b.addFile(kCam, a + "IMG_0005.JPEG", "jpeg");
    b.addFile(kCam, c + "IMG_0006.mp4", "mp4");
    b.addMissingFile(kCam, c + "IMG_0007.JPG");
    b.addFile(kCam, c + "Sub/IMG_0008.jpg", media::picture(30, 30, "JPEG", "8"));
    b.addFile(kCam, c + "IMG_0001.JPG", media::picture(32, 24, "JPEG", "1b"));
    b.addFile(kCam, c + "IMG_0009.JPG.tmp", media::picture(32, 24, "JPEG", "9"));
    b.addFile(kCam, c + "IMG_0010.Mov", "mov");
    // Recordings: the manifest is not audio and must not be listed, and Old/a.m4a repeats the name
    // a.m4a with different bytes.
    b.addFile(kMedia, "Media/Recordings/AssetManifest.plist", "<plist/>");
    b.addFile(kMedia, "Media/Recordings/a.m4a", "a");
    b.addFile(kMedia, "Media/Recordings/b.M4A", "b");
    b.addFile(kMedia, "Media/Recordings/c.m4a.tmp", "c");
    b.addMissingFile(kMedia, "Media/Recordings/d.m4a");
    b.addFile(kMedia, "Media/Recordings/Old/a.m4a", "a2");
    const QString folder = m_dir->filePath("rules");
    b.write(folder);
    // Loaded once for the whole run. Every test that uses m_form starts by verifying it, because a
    // failed load here leaves it null.
    m_form = loadBackup(folder);
    QVERIFY(m_form);
}

void TestMedia::init()
{
    m_messages.clear();
    m_errors.clear();
    // An empty chooser before each test, so a chooser set by saveReplacesExistingFile cannot
    // answer a dialog in a later test.
    setMediaFolderChooser({});
}

void TestMedia::cleanupTestCase()
{
    setMediaFolderChooser({});
    // The form was built on *m_dm, so it goes before m_dm. The temporary folder goes last, once
    // nothing refers to its files.
    m_form.reset();
    setMessageSink({});
    m_dm.reset();
    m_dir.reset();
}

std::unique_ptr<TFormMain> TestMedia::loadBackup(const QString& folder)
{
    auto form = std::make_unique<TFormMain>(*m_dm);
    form->show();
    // Stands in for the file dialog, so Browse picks the backup's Info.plist without user input;
    // Next then opens it.
    form->chooseBackupFile = [folder] { return QDir(folder).filePath("Info.plist"); };
    form->btnBrowse->click();
    form->actNext->trigger();
    // Errors are not cleared here. In initTestCase the list starts empty, and demoBackup relies on
    // init having emptied it.
    if (!m_errors.isEmpty() || form->tbcMain->currentWidget() != form->tabMain) {
        qWarning() << m_errors;
        return nullptr;
    }
    return form;
}

std::vector<TExportFile> TestMedia::camera(TFormMain& form, const QString& exportPath)
{
    form.FExportPath = exportPath;
    std::vector<TExportFile> list;
    // The camera roll is read from Media/DCIM; if either level is missing, the list stays empty.
    const QModelIndex mediaNode = TFormMain::FindNode(form.childNodes(), "Media");
    const QModelIndex dcim = TFormMain::FindNode(childNodes(form, mediaNode), "DCIM");
    if (dcim.isValid())
        form.CollectMedia(childNodes(form, dcim), list);
    return list;
}

std::vector<TExportFile> TestMedia::recordings(TFormMain& form, const QString& exportPath)
{
    form.FExportPath = exportPath;
    std::vector<TExportFile> list;
    const QModelIndex mediaNode = TFormMain::FindNode(form.childNodes(), "Media");
    // The same walk for Media/Recordings, whose children go to CollectRecordings.
    const QModelIndex folder = TFormMain::FindNode(childNodes(form, mediaNode), "Recordings");
    if (folder.isValid())
        form.CollectRecordings(childNodes(form, folder), list);
    return list;
}

// One row per file of the rules backup: where it shows, if anywhere.
void TestMedia::collection_data()
{
    QTest::addColumn<QString>("exportPath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("shownOn"); // photos, videos, recordings or none

    // An empty export path, so destination paths start directly with "Media/".
    const QString none;
    QTest::newRow("JPG") << none << "IMG_0001.JPG" << "100APPLE" << "photos";
    QTest::newRow("png lower case") << none << "IMG_0002.png" << "100APPLE" << "photos";
    QTest::newRow("jpg lower case, deeper") << none << "IMG_0008.jpg" << "Sub" << "photos";
    QTest::newRow("MOV") << none << "IMG_0003.MOV" << "100APPLE" << "videos";
    QTest::newRow("mp4 lower case") << none << "IMG_0006.mp4" << "101APPLE" << "videos";
    QTest::newRow("HEIC") << none << "IMG_0004.HEIC" << "100APPLE" << "photos";
    // Rejected entries: the .JPEG extension, a file with no stored copy, and .tmp copies.
    QTest::newRow("JPEG") << none << "IMG_0005.JPEG" << "" << "none";
    QTest::newRow("JPG without stored copy") << none << "IMG_0007.JPG" << "" << "none";
    QTest::newRow("MOV mixed case") << none << "IMG_0010.Mov" << "101APPLE" << "videos";
    QTest::newRow("temporary copy of a JPG") << none << "IMG_0009.JPG.tmp" << "" << "none";
    // The export folder's own extension must not change how a file is classed: a MOV exported into
    // a folder named like a picture is still a video.
    QTest::newRow("export folder .PNG leaves a video a video")
        << "/home/u/Shots.PNG/" << "IMG_0003.MOV" << "100APPLE" << "videos";
    QTest::newRow("export folder .PNG, mp4") << "/home/u/Shots.PNG/" << "IMG_0006.mp4"
                                             << "101APPLE" << "videos";
    QTest::newRow("export folder, plain") << "/home/u/Shots/" << "IMG_0003.MOV" << "100APPLE"
                                          << "videos";
    QTest::newRow("m4a") << none << "a.m4a" << "Recordings" << "recordings";
    QTest::newRow("temporary m4a") << none << "c.m4a.tmp" << "" << "none";
    QTest::newRow("M4A") << none << "b.M4A" << "Recordings" << "recordings";
    QTest::newRow("m4a without stored copy") << none << "d.m4a" << "" << "none";
    QTest::newRow("M4A, export folder .PNG") << "/x.PNG/" << "b.M4A" << "Recordings"
                                             << "recordings";
}

void TestMedia::collection()
{
    QFETCH(QString, exportPath);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, shownOn);
    QVERIFY(m_form);

    // Both collectors run for every row, so each row also proves the file appears only in the list
    // its kind belongs to.
    const std::vector<TExportFile> cam = camera(*m_form, exportPath);
    const std::vector<TExportFile> rec = recordings(*m_form, exportPath);
    const TExportFile* inCamera = byName(cam, name);
    const TExportFile* inRecordings = byName(rec, name);
    QCOMPARE(inRecordings != nullptr, shownOn == "recordings");
    QCOMPARE(inCamera != nullptr, shownOn == "photos" || shownOn == "videos");
    const TExportFile* entry = inCamera ? inCamera : inRecordings;
    if (!entry)
        return;
    // parentFolder is the name of the immediate folder, not a path: IMG_0008.jpg reports Sub, not
    // 101APPLE.
    QCOMPARE(entry->parentFolder, folder);
    QVERIFY(QFileInfo(entry->srcFile).isFile());
    // srcFile must be a real file inside the generated backup, and dstFile must be the export path
    // followed by the phone-side path from Media/ on.
    QVERIFY(entry->srcFile.startsWith(m_dir->filePath("rules")));
    QVERIFY2(entry->dstFile.startsWith(exportPath + "Media/"), qPrintable(entry->dstFile));
    if (!inCamera)
        return;

    // The camera window lists it under its folder on its own tab only.
    TFormPhoto form;
    // The window reads the entries through this pointer, so cam must outlive form; here both are
    // locals of the same scope.
    form.FPhotos = &cam;
    form.InitGUI();
    const bool photo = shownOn == "photos";
    QListWidget* lst = photo ? form.lstPhoto : form.lstVideos;
    QListWidget* other = photo ? form.lstVideos : form.lstPhoto;
    // Each folder must have exactly one row on its tab.
    const QList<QListWidgetItem*> hits = lst->findItems(folder, Qt::MatchExactly);
    QCOMPARE(hits.size(), 1);
    // The handler of the tab not under test receives nullptr, so both handlers must accept a null
    // item.
    form.lstPhotoItemClick(photo ? hits.first() : nullptr);
    form.lstVideosItemClick(photo ? nullptr : hits.first());
    QVERIFY2(texts(photo ? form.lvPhoto : form.lvVideos).contains(name),
             qPrintable(texts(photo ? form.lvPhoto : form.lvVideos).join(',')));
    // Every folder on the other tab is opened in turn, and the file must not show up under any of
    // them.
    for (int i = 0; i < other->count(); ++i) {
        (photo ? form.lstVideosItemClick(other->item(i)) : form.lstPhotoItemClick(other->item(i)));
        QVERIFY(!texts(photo ? form.lvVideos : form.lvPhoto).contains(name));
    }
}

void TestMedia::foldersOnBothTabs()
{
    QVERIFY(m_form);
    const std::vector<TExportFile> cam = camera(*m_form, QString());
    QStringList names;
    for (const TExportFile& f : cam)
        names << phoneFileName(f);
    // Depth first, in catalog order.
    QCOMPARE(names, QStringList({"IMG_0001.JPG", "IMG_0002.png", "IMG_0003.MOV", "IMG_0004.HEIC",
                                 "IMG_0006.mp4", "IMG_0008.jpg", "IMG_0001.JPG", "IMG_0010.Mov"}));

    TFormPhoto form;
    form.FPhotos = &cam;
    form.InitGUI();
    // The photos tab is the one shown first.
    QCOMPARE(form.tbcMain->currentWidget(), form.tabPhotos);
    // Folders appear once per tab, in order of first appearance, and only on tabs that have files
    // for them. Sub holds only a picture, so it is absent from the videos tab.
    QCOMPARE(texts(form.lstPhoto), QStringList({"100APPLE", "Sub", "101APPLE"}));
    QCOMPARE(texts(form.lstVideos), QStringList({"100APPLE", "101APPLE"}));
    // The first folder of each tab is shown at once.
    QCOMPARE(form.lstPhoto->currentRow(), 0);
    // 100APPLE's pictures: HEIC counts as a picture, while IMG_0005.JPEG was never collected.
    QCOMPARE(texts(form.lvPhoto), QStringList({"IMG_0001.JPG", "IMG_0002.png", "IMG_0004.HEIC"}));
    QCOMPARE(texts(form.lvVideos), QStringList({"IMG_0003.MOV"}));
    // Row 2 is 101APPLE, whose only picture is the second IMG_0001.JPG.
    form.lstPhotoItemClick(form.lstPhoto->item(2));
    QCOMPARE(texts(form.lvPhoto), QStringList({"IMG_0001.JPG"}));
    // UserRole holds the entry's index into the vector given in FPhotos. The second IMG_0001.JPG
    // is at position 6, counting from 0, in the list compared above.
    QCOMPARE(form.lvPhoto->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 6);

    // Folder names compare without regard to the case of A to Z.
    std::vector<TExportFile> mixed = {{"/s/1", "/e/a/1.JPG", "Roll"}, {"/s/2", "/e/b/2.JPG", "ROLL"},
                                      {"/s/3", "/e/c/3.JPG", "Ärger"}, {"/s/4", "/e/d/4.JPG", "ärger"}};
    // Roll and ROLL become one folder, named as first seen, while Ärger and ärger stay apart. The
    // shown names come from dstFile, because these srcFile paths carry no file name with an
    // extension.
    TFormPhoto second;
    second.FPhotos = &mixed;
    second.InitGUI();
    QCOMPARE(texts(second.lstPhoto), QStringList({"Roll", "Ärger", "ärger"}));
    QCOMPARE(texts(second.lvPhoto), QStringList({"1.JPG", "2.JPG"}));

    // Nothing collected: both tabs empty, nothing selected.
    const std::vector<TExportFile> empty;
    TFormPhoto third;
    third.FPhotos = &empty;
    third.InitGUI();
    QCOMPARE(third.lstPhoto->count() + third.lstVideos->count() + third.lvPhoto->topLevelItemCount(), 0);
    third.lvPhotoDblClick(); // no row selected: nothing happens
}

void TestMedia::doubleClickShowsTemporaryCopy()
{
    QVERIFY(m_form);
    // An export path that matches no real folder, so the copy shown can only have come from
    // srcFile.
    const std::vector<TExportFile> cam = camera(*m_form, "/elsewhere/");
    TFormPhoto form;
    form.FPhotos = &cam;
    form.InitGUI();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A file planted under the picture's name in the shared temporary folder is neither
    // read nor replaced: the copy goes into a private folder of its own.
    const QString target = QDir(QDir::tempPath()).filePath("IMG_0001.JPG");
    QVERIFY(writeFile(target, "an older copy"));

    // The same name in two folders: each shows its own file, the second replacing the copy.
    for (int folderRow : {0, 2}) {
        form.lstPhotoItemClick(form.lstPhoto->item(folderRow));
        QTreeWidgetItem* row = form.lvPhoto->topLevelItem(0);
        QCOMPARE(row->text(0), QString("IMG_0001.JPG"));
        // The entry behind the row, found through the index stored in UserRole.
        const TExportFile& entry = cam[size_t(row->data(0, Qt::UserRole).toInt())];
        form.lvPhoto->setCurrentItem(row);
        QString title;
        QByteArray copied;
        QString copyPath;
        QFile::Permissions folderMode;
        QSize shown;
        // Queued with zero delay, this runs once the double click has opened the image window
        // modally, inside that window's event loop. It records what the checks need after the
        // window is gone and then closes it. If no image window is active, nothing is recorded and
        // the title check below fails.
        QTimer::singleShot(0, [&] {
            auto* image = qobject_cast<TFormImage*>(QApplication::activeModalWidget());
            if (!image)
                return;
            title = image->windowTitle();
            copyPath = image->tempCopy();
            copied = readFile(copyPath);
            // Permissions of the folder that holds the copy, not of the copy itself.
            folderMode = QFileInfo(QFileInfo(copyPath).absolutePath()).permissions();
            shown = image->imgPhoto->image().size();
            image->btnClose->click();
        });
        const QRect rect = form.lvPhoto->visualItemRect(row);
        // A double click as the window system delivers it: a click, then the double click.
        QTest::mouseClick(form.lvPhoto->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(form.lvPhoto->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QCOMPARE(title, QString("IMG_0001.JPG"));
        QCOMPARE(copied, readFile(entry.srcFile));
        QVERIFY(TWorkFolder::contains(copyPath));
        // Owner-only read, write and search on the copy's folder, so no other user can read or
        // replace the copy.
        QCOMPARE(folderMode, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        QVERIFY(!QFileInfo::exists(copyPath)); // gone with the window
        QCOMPARE(readFile(target), QByteArray("an older copy"));
        // 64 x 48 is the 100APPLE picture and 32 x 24 the 101APPLE one, so each folder showed its
        // own file.
        QCOMPARE(shown, folderRow == 0 ? QSize(64, 48) : QSize(32, 24));
    }
    // Removes the planted file so it does not outlive the test.
    QFile::remove(target);
}

void TestMedia::saveReplacesExistingFile()
{
    QVERIFY(m_form);
    const std::vector<TExportFile> cam = camera(*m_form, QString());
    const TExportFile* entry = byName(cam, "IMG_0002.png");
    QVERIFY(entry);
    TFormImage form;
    form.loadFile(*entry);
    QTemporaryDir out;
    QVERIFY(writeFile(out.filePath("IMG_0002.png"), "old file"));
    // The stored copy is saved, not the temporary one, even when that has changed.
    QVERIFY(writeFile(form.tempCopy(), "changed"));

    QString title;
    // The chooser stands in for the folder dialog. An empty answer counts as a cancel: the
    // existing file stays as it was and nothing is reported.
    setMediaFolderChooser([&](QWidget*, const QString& t) {
        title = t;
        return QString();
    });
    form.btnSave->click();
    // The dialog title the save asks with.
    QCOMPARE(title, QString("Save Image To"));
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(readFile(out.filePath("IMG_0002.png")), QByteArray("old file"));

    setMediaFolderChooser([&](QWidget*, const QString&) { return out.path(); });
    form.btnSave->click();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(m_messages, QStringList({"Export Image successfully"}));
    // The saved bytes equal the stored copy, not the changed temporary file.
    QCOMPARE(readFile(out.filePath("IMG_0002.png")), readFile(entry->srcFile));
    // Only the one file: the save leaves no side file in the folder.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList({"IMG_0002.png"}));

    // A folder that is not there: the failure is shown, no success message.
    m_messages.clear();
    // "no" is made a plain file, so the folder no/such cannot exist; exactly one error must be
    // reported and no success message.
    setMediaFolderChooser([&](QWidget*, const QString&) { return out.filePath("no/such"); });
    QVERIFY(writeFile(out.filePath("no"), "a file where a folder should be"));
    form.btnSave->click();
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_messages.isEmpty());
}

void TestMedia::missingPictureFailsBeforeWindow()
{
    QTemporaryDir dir;
    // Both the source and the destination name a file that was never written.
    const TExportFile gone{dir.filePath("gone.jpg"), dir.filePath("gone.jpg"), QString()};
    bool windowShown = false;
    // If any modal window opens, this timer notes it and closes it so the test cannot hang. It
    // fires at the first event processing, at the latest at processEvents below.
    QTimer::singleShot(0, [&] {
        if (auto* w = QApplication::activeModalWidget()) {
            windowShown = true;
            w->close();
        }
    });
    // Each failure is an Error thrown before any window exists: first a missing file, then a file
    // whose bytes are not a picture.
    QVERIFY_THROWS_EXCEPTION(Error, ShowImageForm(gone));
    QVERIFY(writeFile(dir.filePath("bad.jpg"), "not a picture"));
    const TExportFile bad{dir.filePath("bad.jpg"), "/x/y/bad.jpg", QString()};
    QVERIFY_THROWS_EXCEPTION(Error, ShowImageForm(bad));
    // Runs the timer if neither call let it run, so windowShown reflects any window opened along
    // the way.
    QCoreApplication::processEvents();
    QVERIFY(!windowShown);
}

// The expected rectangle keeps the picture's shape, shrinks it to fit but never enlarges it, and
// centres it. For example, 400 x 200 in 200 x 200 scales by one half to 200 x 100, placed at y =
// (200 - 100) / 2 = 50.
void TestMedia::scaling_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("wide in square") << QSize(400, 200) << QSize(200, 200) << QRect(0, 50, 200, 100);
    QTest::newRow("tall in wide") << QSize(100, 400) << QSize(300, 200) << QRect(125, 0, 50, 200);
    // 50 x 50 is not enlarged and sits at ((200 - 50) / 2, (100 - 50) / 2) = (75, 25).
    QTest::newRow("small keeps its size") << QSize(50, 50) << QSize(200, 100) << QRect(75, 25, 50, 50);
    QTest::newRow("thumbnail-sized photo on a screen")
        << QSize(160, 120) << QSize(1280, 960) << QRect(560, 420, 160, 120);
    // 300 x 50 scaled by 200/300 gives 200 x 33, and (200 - 33) / 2 gives 83 once the fraction is
    // dropped.
    QTest::newRow("wider than the view only") << QSize(300, 50) << QSize(200, 200)
                                              << QRect(0, 83, 200, 33);
    QTest::newRow("exact") << QSize(120, 80) << QSize(120, 80) << QRect(0, 0, 120, 80);
}

void TestMedia::scaling()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, view);
    QFETCH(QRect, expected);
    TImageView w;
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::red);
    w.setImage(image);
    w.resize(view);
    QCOMPARE(w.pictureRect(), expected);
    // What is painted: the picture inside the rectangle, nothing of it outside.
    w.setAutoFillBackground(true);
    QPalette pal = w.palette();
    pal.setColor(QPalette::Window, Qt::white);
    w.setPalette(pal);
    const QImage shot = w.grab().toImage();
    QCOMPARE(QColor(shot.pixel(expected.center())), QColor(Qt::red));
    // The pixel just left of or above the rectangle is checked only when there is a margin on that
    // side.
    if (expected.left() > 0)
        QCOMPARE(QColor(shot.pixel(expected.left() - 1, expected.center().y())), QColor(Qt::white));
    if (expected.top() > 0)
        QCOMPARE(QColor(shot.pixel(expected.center().x(), expected.top() - 1)), QColor(Qt::white));
}

void TestMedia::recordingsWindow()
{
    QVERIFY(m_form);
    const std::vector<TExportFile> rec = recordings(*m_form, QString());
    TFormRecording form;
    form.FRecordings = &rec;
    form.initGUI();
    // Listed in collection order, including the second a.m4a from Old. The manifest, the .tmp copy
    // and d.m4a, which has no stored copy, are absent.
    QCOMPARE(texts(form.lstRecording), QStringList({"a.m4a", "b.M4A", "a.m4a"}));
    QCOMPARE(rec[0].parentFolder, QString("Recordings"));
    QCOMPARE(rec[2].parentFolder, QString("Old"));
    // The two a.m4a entries point at different stored files.
    QVERIFY(readFile(rec[0].srcFile) != readFile(rec[2].srcFile));
    form.lstRecordingDblClick(); // no line selected: nothing happens
    QVERIFY(m_messages.isEmpty() && m_errors.isEmpty());
}

// The demo backup: Camera and Recording open their windows on the generated media.
void TestMedia::demoBackup()
{
    SampleBackup demo = SampleBackup::demo();
    const QString folder = m_dir->filePath("demo");
    demo.write(folder);
    auto form = loadBackup(folder);
    QVERIFY(form);
    // Camera and Recording must be available for the demo backup.
    QVERIFY(form->actCamera->isEnabled());
    QVERIFY(form->actRecording->isEnabled());

    QStringList photos, videos, folders;
    // Runs inside the camera window's modal loop. It opens every folder on both tabs, gathers the
    // names shown, and then closes the window.
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<TFormPhoto*>(QApplication::activeModalWidget());
        if (!w)
            return;
        folders = texts(w->lstPhoto);
        for (int i = 0; i < w->lstPhoto->count(); ++i) {
            w->lstPhotoItemClick(w->lstPhoto->item(i));
            photos += texts(w->lvPhoto);
        }
        for (int i = 0; i < w->lstVideos->count(); ++i) {
            w->lstVideosItemClick(w->lstVideos->item(i));
            videos += texts(w->lvVideos);
        }
        w->btnClose->click();
    });
    form->actCamera->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.PNG", "IMG_0006.JPG", "IMG_0007.jpg"})
        QVERIFY2(photos.contains(name), name);
    // Sorted, so the check does not depend on the order of the video folders.
    videos.sort();
    QCOMPARE(videos, QStringList({"IMG_0003.MOV", "IMG_0008.MP4"}));
    // These two names must not appear among the photos.
    QVERIFY(!photos.contains("IMG_0004.JPEG") && !photos.contains("IMG_0005.JPG"));
    QVERIFY(folders.contains("101APPLE"));

    QStringList lines;
    // The same pattern for the recordings window: it reads the list and then closes the window.
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<TFormRecording*>(QApplication::activeModalWidget());
        if (!w)
            return;
        lines = texts(w->lstRecording);
        w->btnClose->click();
    });
    form->actRecording->trigger();
    QCOMPARE(lines, QStringList({"20161229 102030.m4a", "20161230 081500.m4a",
                                 "20161231 120000.M4A"}));

    // Every camera photo of the demo opens as a picture.
    const std::vector<TExportFile> cam = camera(*form, QString());
    for (const TExportFile& f : cam) {
        if (!isPhotoEntry(f))
            continue;
        TFormImage image;
        // loadFile reads the picture into imgPhoto; a null image means it could not be read.
        image.loadFile(f);
        QVERIFY2(!image.imgPhoto->image().isNull(), qPrintable(phoneFileName(f)));
    }
}

QTEST_MAIN(TestMedia)
#include "tst_media.moc"
