// The second demo backup ("Ferrowick Demo iPhone 15") in the real main window: Call History,
// Notes, Contact and Recording show the current formats' data in their windows; the notes'
// full text is readable below the table; contacts save as vCard; a voice memo plays and saves
// under its title. Around it: a listed database without its stored copy, and an unencrypted
// backup of iOS 13 or later without call history, each said plainly and without a window.
#include "CurrentDatabases.h"
#include "SampleBackup.h"
#include "SampleEncryption.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "media/FormRecording.h"
#include "media/FormVideo.h"
#include "media/MediaDialogs.h"
#include "tables/FormSQL.h"
#include "tables/PhoneBackupFixture.h"
#include "tables/QueryResult.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Runs step on the next modal window of type W once it is shown (checked every 20 ms).
template <class W> void onNextModal(std::function<void(W*)> step, int timeoutMs = 30000)
{
    // The timer has no parent. It deletes itself once it stops, and it fires inside whatever event
    // loop runs while the modal window is open.
    auto* timer = new QTimer;
    // The remaining ticks, shared by the lambda's copies: 30000 / 20 = 1500.
    auto left = std::make_shared<int>(timeoutMs / 20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step, left] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        // Keeps polling while no visible W is the active modal widget and ticks remain. On the
        // last tick, step still runs if a W is active, visible or not; otherwise it never runs.
        if ((!w || !w->isVisible()) && --*left > 0)
            return;
        timer->stop();
        timer->deleteLater();
        if (w)
            step(w);
    });
    timer->start(20);
}

// Text of every cell in row r, in column order, read from the model's result.
QStringList row(const QueryResultModel& model, int r)
{
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.result().cell(r, c);
    return cells;
}

// Returns the first row whose cell in column equals text, or -1 if there is none.
int rowWith(const QueryResultModel& model, int column, const QString& text)
{
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.result().cell(r, column) == text)
            return r;
    return -1;
}

// Empty when the file cannot be opened.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each slot opens a sample backup in a real TFormMain and drives its record windows through
// handlers registered before the action that opens them.
class TestCurrentDemo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void callHistoryWindow();
    void notesWindowShowsTheWholeNote();
    void contactsSaveAsVCard();
    void voiceMemosPlayAndSaveUnderTheirTitles();
    void missingCopyIsSaidPlainly_data();
    void missingCopyIsSaidPlainly();
    void callHistoryLeftOutOfUnencryptedBackups_data();
    void callHistoryLeftOutOfUnencryptedBackups();
    void encryptedDemoShowsTheSameRecords();
    void voiceMemosWithoutTheirDatabase_data();
    void voiceMemosWithoutTheirDatabase();

private:
    // Returns null unless the main tab is current right after Next. A test fails with QVERIFY on
    // that.
    std::unique_ptr<TFormMain> load(const QString& folder, const QString& password = {});

    QTemporaryDir m_dir;
    // Written once in initTestCase and opened by several tests.
    QString m_demo;
    // Created fresh by init and reset by cleanup, after the test's forms have gone out of scope.
    std::unique_ptr<TdmGlobal> m_dm;
    QStringList m_messages;
    // The sink splits texts by its error flag: errors go here, other messages to m_messages.
    QStringList m_errors;
};

void TestCurrentDemo::initTestCase()
{
    // Expected dates below are shown in that zone.
    useFixedTimeZone(); // UTC+8
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    m_demo = m_dir.filePath("demo");
    // Written once. Tests that need other backups write them into folders of their own.
    SampleBackup::demoCurrent().write(m_demo);
}

void TestCurrentDemo::init()
{
    m_dm = std::make_unique<TdmGlobal>();
    m_messages.clear();
    m_errors.clear();
    // Installed per test, since tests count what arrives.
    setMessageSink([this](const QString& text, bool isError) {
        (isError ? m_errors : m_messages).append(text);
    });
}

void TestCurrentDemo::cleanup()
{
    setMessageSink({});
    // Undoes the chooser set by the voice memo test.
    setMediaFolderChooser({});
    m_dm.reset();
}

std::unique_ptr<TFormMain> TestCurrentDemo::load(const QString& folder, const QString& password)
{
    auto form = std::make_unique<TFormMain>(*m_dm);
    form->show();
    // The answer is the given password, an empty one for unencrypted backups.
    form->askPassword = [password]() -> std::optional<QString> { return password; };
    // Replaces the file dialog behind the browse button with the backup's Info.plist.
    form->chooseBackupFile = [folder] { return QDir(folder).filePath("Info.plist"); };
    form->btnBrowse->click();
    form->actNext->trigger();
    // Checked right after Next, with no waiting: loading must have finished by the time trigger
    // returns.
    if (form->tbcMain->currentWidget() != form->tabMain)
        return nullptr;
    return form;
}

void TestCurrentDemo::callHistoryWindow()
{
    auto form = load(m_demo);
    QVERIFY(form);
    QVERIFY(form->actCallHis->isEnabled());
    QStringList columns;
    QList<QStringList> rows;
    // Registered before the trigger. It copies the headers and rows, then closes the window so
    // trigger can return.
    onNextModal<TFormSQL>([&](TFormSQL* w) {
        for (int c = 0; c < w->model().columnCount(); ++c)
            columns << w->model().headerData(c, Qt::Horizontal).toString();
        for (int r = 0; r < w->model().rowCount(); ++r)
            rows << row(w->model(), r);
        w->btnClose->click();
    });
    form->actCallHis->trigger();
    // No message of any kind for a backup that has the call history.
    QVERIFY2(m_errors.isEmpty() && m_messages.isEmpty(),
             qPrintable((m_errors + m_messages).join('\n')));
    QCOMPARE(columns, (QStringList{"Date", "Number", "Name", "Direction", "Duration", "Service"}));
    QCOMPARE(rows.size(), 7);
    // The first call, in the fixed zone, with its duration as h:mm:ss.
    QCOMPARE(rows[0], (QStringList{"2023-03-09 04:26:40", "+86 138 0013 8000",
                                   QString::fromUtf8("张伟"), "Outgoing", "0:01:02", "Phone"}));
    QCOMPARE(rows[3][5], QStringLiteral("FaceTime Video"));
    QCOMPARE(rows[2][3], QStringLiteral("Missed"));
}

void TestCurrentDemo::notesWindowShowsTheWholeNote()
{
    auto form = load(m_demo);
    QVERIFY(form);
    QVERIFY(form->actNotes->isEnabled());
    QString detail, locked, emptyDetail, cell;
    int rows = -1;
    int textWidth = 0, viewWidth = 0;
    onNextModal<TFormSQL>([&](TFormSQL* w) {
        rows = w->model().rowCount();
        emptyDetail = w->memDetail->toPlainText();
        // Rows found by title in column 0. If either title is missing, the handler returns early,
        // leaving the values empty for the checks to fail on.
        const int trip = rowWith(w->model(), 0, "Trip diary");
        const int pins = rowWith(w->model(), 0, "Bank PINs");
        if (trip < 0 || pins < 0)
            return;
        // The locked note's text column shows "Locked", not its content.
        locked = w->model().result().cell(pins, 4);
        cell = w->lvSQL->model()->index(trip, 4).data().toString();
        // A click on the row, as the user makes it.
        const QModelIndex index = w->lvSQL->model()->index(trip, 0);
        w->lvSQL->scrollTo(index);
        // Clicked at the centre of the row's first cell, after scrolling it into view.
        QTest::mouseClick(w->lvSQL->viewport(), Qt::LeftButton, {},
                          w->lvSQL->visualRect(index).center());
        detail = w->memDetail->toPlainText();
        textWidth = w->lvSQL->columnWidth(4);
        viewWidth = w->lvSQL->width();
        w->btnClose->click();
    });
    form->actNotes->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(rows, 5); // the one marked for deletion is left out
    QCOMPARE(locked, QStringLiteral("Locked"));
    // In the table the note is one line, not cut at its first line break.
    QVERIFY2(cell.startsWith(QStringLiteral("Trip diary Day 1: walked")),
             qPrintable(cell.left(80)));
    QVERIFY(emptyDetail.isEmpty());
    // The long note in full, which no table cell shows.
    QVERIFY2(detail.contains(CurrentDatabases::longNoteText()), qPrintable(detail.left(200)));
    QVERIFY(detail.startsWith(QStringLiteral("Title: Trip diary\nFolder: Travel\n")));
    // Its column is sized to its content but kept inside a readable width.
    QVERIFY2(textWidth > 100 && textWidth <= 320, qPrintable(QString::number(textWidth)));
    QVERIFY(viewWidth > 0);
}

void TestCurrentDemo::contactsSaveAsVCard()
{
    auto form = load(m_demo);
    QVERIFY(form);
    QVERIFY(form->actContact->isEnabled());
    const QString file = m_dir.filePath("contacts.vcf");
    QStringList filters;
    QString success;
    int rows = -1;
    onNextModal<TFormSQL>([&](TFormSQL* w) {
        rows = w->model().rowCount();
        // Nested handlers wait for the file dialog and then the message box that the save button
        // opens.
        onNextModal<QFileDialog>([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            // The second filter is the vCard one, as the filter check below confirms.
            dialog->selectNameFilter(filters.value(1));
            // The name field of Qt's own file dialog. Without it the file name is not set.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name)
                name->setText(file);
            static_cast<QDialog*>(dialog)->accept();
        });
        onNextModal<QMessageBox>([&](QMessageBox* box) {
            success = box->text();
            box->done(QMessageBox::Ok);
        });
        // Both nested handlers are registered before the click that opens their windows.
        w->btnSave->click();
        w->btnClose->click();
    });
    form->actContact->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(rows, 5); // four entries of two people, and Olaf without any
    QCOMPARE(filters, (QStringList{"CSV File (*.csv)", "vCard File (*.vcf)"}));
    QCOMPARE(success, QStringLiteral("Export vCard successfully"));
    const QByteArray vcf = readAll(file);
    // Three cards for five rows: one per person, not one per entry.
    QCOMPARE(vcf.count("BEGIN:VCARD\r\n"), 3);
    // vCard lines end with CRLF.
    QVERIFY(vcf.contains("TEL;TYPE=CELL:+8613800138000\r\n"));
    QVERIFY(vcf.contains("FN:Olaf Ohnenummer\r\n"));
}

void TestCurrentDemo::voiceMemosPlayAndSaveUnderTheirTitles()
{
    auto form = load(m_demo);
    QVERIFY(form);
    QVERIFY(form->actRecording->isEnabled());
    QTemporaryDir out;
    // Replaces the folder dialog of the save button with the temporary folder.
    setMediaFolderChooser([&](QWidget*, const QString&) { return out.path(); });
    QStringList lines;
    QString playing;
    onNextModal<TFormRecording>([&](TFormRecording* w) {
        for (int i = 0; i < w->lstRecording->count(); ++i)
            lines << w->lstRecording->item(i)->text();
        onNextModal<TFormVideo>([&](TFormVideo* video) {
            // The file the player shows, compared below with the saved copy.
            playing = video->FFile.srcFile;
            video->btnSave->click();
            video->btnClose->click();
        });
        w->lstRecording->setCurrentRow(0);
        // Opens the first recording in the player, as a double-click does.
        w->lstRecordingDblClick();
        w->btnClose->click();
    });
    form->actRecording->trigger();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    // Titles each way the app keeps them, in local time; the memo offloaded to iCloud is
    // absent; the recently deleted one says so.
    const QString gap = QStringLiteral("    ");
    QCOMPARE(lines,
             (QStringList{QString::fromUtf8("Interview: Zoë / part 1") + gap +
                              "2023-11-05 18:15:00" + gap + "0:01",
                          "Band practice" + gap + "2024-02-13 03:30:00" + gap + "0:01",
                          "Kitchen idea" + gap + "2024-03-01 16:00:00" + gap + "0:01",
                          "20240315 120000-3A4B5C6D" + gap + "2024-03-15 20:00:00" + gap + "0:01",
                          "Old reminder" + gap + "2024-03-20 15:00:00" + gap +
                              "0:01 (Recently Deleted)"}));
    // Saved under its title, with the characters no file name may hold replaced.
    const QString saved =
        QDir(out.path()).filePath(QString::fromUtf8("Interview_ Zoë _ part 1.m4a"));
    QVERIFY2(QFile::exists(saved), qPrintable(QDir(out.path()).entryList().join('|')));
    QCOMPARE(readAll(saved), readAll(playing));
    QVERIFY(readAll(saved).size() > 1000);
}

void TestCurrentDemo::missingCopyIsSaidPlainly_data()
{
    // Each row: a catalog entry without a stored copy, the action that needs it, and the one
    // message expected.
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::newRow("notes") << "AppDomainGroup-group.com.apple.notes"
                           << "NoteStore.sqlite"
                           << "actNotes"
                           << "This backup does not contain the notes.";
    QTest::newRow("call history") << "HomeDomain"
                                  << "Library/CallHistoryDB/CallHistory.storedata"
                                  << "actCallHis"
                                  << "This backup does not contain the call history.";
    QTest::newRow("contacts") << "HomeDomain"
                              << "Library/AddressBook/AddressBook.sqlitedb"
                              << "actContact"
                              << "This backup does not contain the contacts.";
    QTest::newRow("voice memos") << "AppDomainGroup-group.com.apple.VoiceMemos.shared"
                                 << "Recordings/CloudRecordings.db"
                                 << "actRecording"
                                 << "This backup does not contain the voice memos.";
}

void TestCurrentDemo::missingCopyIsSaidPlainly()
{
    QFETCH(QString, domain);
    QFETCH(QString, path);
    QFETCH(QString, action);
    QFETCH(QString, message);
    SampleBackup b;
    // The only entry, listed in the catalog but with no stored file.
    b.addMissingFile(domain, path);
    const QString folder = m_dir.filePath(QStringLiteral("missing-") + action);
    b.write(folder);
    auto form = load(folder);
    QVERIFY(form);
    // Found by object name, the row's action column.
    auto* act = form->findChild<QAction*>(action);
    QVERIFY(act && act->isEnabled()); // the catalog lists it
    bool windowShown = false;
    // Queued before the trigger. If a modal window opens, its event loop runs this and closes the
    // window; otherwise it runs at processEvents.
    QTimer::singleShot(0, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            windowShown = true;
            w->close();
        }
    });
    act->trigger();
    QCoreApplication::processEvents();
    QVERIFY(!windowShown);
    // Exactly the one message, with nothing else alongside it.
    QCOMPARE(m_messages, QStringList{message});
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
}

void TestCurrentDemo::callHistoryLeftOutOfUnencryptedBackups_data()
{
    QTest::addColumn<int>("catalog");
    QTest::addColumn<bool>("enabled");
    // Manifest.db backups here come from iOS 17; Manifest.mbdb ones from iOS 9, whose
    // unencrypted backups did hold the call history.
    QTest::newRow("iOS 17") << int(SampleBackup::Catalog::Db) << true;
    QTest::newRow("iOS 9") << int(SampleBackup::Catalog::Mbdb) << false;
}

void TestCurrentDemo::callHistoryLeftOutOfUnencryptedBackups()
{
    QFETCH(int, catalog);
    QFETCH(bool, enabled);
    SampleBackup b;
    b.catalog = SampleBackup::Catalog(catalog);
    b.addFile("HomeDomain", "Library/SMS/sms.db", "sms");
    // Each catalog gets its own folder.
    const QString folder = m_dir.filePath(QStringLiteral("nocalls-%1").arg(catalog));
    b.write(folder);
    auto form = load(folder);
    QVERIFY(form);
    // Only sms.db is in the backup. The action is still enabled for Manifest.db, so it can explain
    // why the history is missing, and disabled for Manifest.mbdb.
    QCOMPARE(form->actCallHis->isEnabled(), enabled);
    // A disabled action has nothing more to check.
    if (!enabled)
        return;
    bool windowShown = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            windowShown = true;
            w->close();
        }
    });
    form->actCallHis->trigger();
    QCoreApplication::processEvents();
    QVERIFY(!windowShown);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains("not encrypted") && m_messages[0].contains("iOS 13"),
             qPrintable(m_messages[0]));
}

// Encrypted, the same demo shows the same rows and recordings: every database and recording
// (and the title tag read from one) comes through its decrypted copy.
void TestCurrentDemo::encryptedDemoShowsTheSameRecords()
{
    SampleBackup locked = SampleBackup::demoCurrent();
    locked.encryption = SampleEncryption{"ferrowick", 10, 10, 3};
    const QString folder = m_dir.filePath("locked");
    locked.write(folder);
    // Loads the backup, then collects the rows of the call, notes and contacts windows and the
    // recording lines. Each one is prefixed by its source so that the lists can be compared as
    // wholes.
    auto look = [this](const QString& backup, const QString& password) {
        QStringList seen;
        auto form = load(backup, password);
        // A failed load yields an empty list, which the counts below reject.
        if (!form)
            return seen;
        for (QAction* action : {form->actCallHis, form->actNotes, form->actContact}) {
            onNextModal<TFormSQL>([&](TFormSQL* w) {
                for (int r = 0; r < w->model().rowCount(); ++r)
                    seen << action->objectName() + ": " + row(w->model(), r).join('|');
                w->btnClose->click();
            });
            action->trigger();
        }
        onNextModal<TFormRecording>([&](TFormRecording* w) {
            for (int i = 0; i < w->lstRecording->count(); ++i)
                seen << "recording: " + w->lstRecording->item(i)->text();
            w->btnClose->click();
        });
        form->actRecording->trigger();
        return seen;
    };
    const QStringList plain = look(m_demo, QString());
    const QStringList decrypted = look(folder, QStringLiteral("ferrowick"));
    QVERIFY2(m_errors.isEmpty() && m_messages.isEmpty(),
             qPrintable((m_errors + m_messages).join('\n')));
    // 7 calls, 5 notes, 5 contacts and 5 recordings.
    QCOMPARE(plain.size(), 7 + 5 + 5 + 5);
    QCOMPARE(decrypted, plain);
}

void TestCurrentDemo::voiceMemosWithoutTheirDatabase_data()
{
    QTest::addColumn<bool>("garbageDatabase");
    QTest::newRow("no database") << false;
    QTest::newRow("database unreadable") << true;
}

// Without a readable CloudRecordings.db the recordings are still listed, titled by their tags
// or named by their files; an unreadable database is said.
void TestCurrentDemo::voiceMemosWithoutTheirDatabase()
{
    QFETCH(bool, garbageDatabase);
    const QString domain = QStringLiteral("AppDomainGroup-group.com.apple.VoiceMemos.shared");
    SampleBackup b;
    if (garbageDatabase)
        b.addFile(domain, "Recordings/CloudRecordings.db", QByteArray(4096, 'x'));
    // Two recordings: one with a title tag, one with an empty title.
    b.addFile(domain, "Recordings/20240301 080000-9C0D1E2F.m4a",
              CurrentDatabases::titledRecording(0.3, 440, "Kitchen idea"));
    b.addFile(domain, "Recordings/20240302 080000-AAAAAAAA.m4a",
              CurrentDatabases::titledRecording(0.3, 440, QString()));
    // Not an .m4a file, so it is not listed.
    b.addFile(domain, "Recordings/notes.txt", "not a recording");
    const QString folder = m_dir.filePath(QStringLiteral("memos-%1").arg(garbageDatabase));
    b.write(folder);
    auto form = load(folder);
    QVERIFY(form);
    QVERIFY(form->actRecording->isEnabled());
    QStringList lines;
    onNextModal<TFormRecording>([&](TFormRecording* w) {
        for (int i = 0; i < w->lstRecording->count(); ++i)
            lines << w->lstRecording->item(i)->text();
        w->btnClose->click();
    });
    form->actRecording->trigger();
    // The tagged recording is shown by its tag, the other by its file name without the extension.
    QCOMPARE(lines, (QStringList{"Kitchen idea", "20240302 080000-AAAAAAAA"}));
    // An unreadable database gets one message; a missing one gets none.
    QCOMPARE(m_messages.size(), garbageDatabase ? 1 : 0);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
}

QTEST_MAIN(TestCurrentDemo)
#include "tst_currentdemo.moc"
