// The WhatsApp window in the real program: the main window loads a backup holding a WhatsApp
// account (its newest rows only in the -wal) and the address book; the WhatsApp button opens
// the conversation list; a group shows its members' names; a picture opens in the image
// window; a voice note plays in the playback window; a conversation is exported (of the dates
// chosen). The search field finds messages of every chat, a hit opening its chat at the message;
// F3, Go to Date, Ctrl+Home and Ctrl+End move the page as in the Messages window.
#include "FolderSnapshot.h"
#include "ChatWindowWalk.h"
#include "ModalTestSupport.h"
#include "PhoneDatabases.h"
#include "SampleBackup.h"
#include "WebTestSupport.h"
#include "WhatsAppData.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "chat/ChatSchemes.h"
#include "chat/ConversationFind.h"
#include "chat/FormConversations.h"
#include "media/FormImage.h"
#include "media/FormVideo.h"
#include "player/AVPlayer.h"

#include <QComboBox>
#include <QDirIterator>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

namespace {

// Walks only the top-level rows and compares column 0 exactly, so the markup-bearing group title
// must be given character for character; the first match wins and nullptr comes back when none
// matches.
QTreeWidgetItem* itemTitled(QTreeWidget* list, const QString& title)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == title)
            return list->topLevelItem(i);
    return nullptr;
}

void clickItem(QTreeWidget* list, QTreeWidgetItem* item)
{
    // Scrolling first puts the row inside the viewport, so the centre of visualItemRect is a point
    // the click can actually land on.
    list->scrollToItem(item);
    // The click goes to the viewport and not the tree itself, because visualItemRect is in
    // viewport coordinates and the view takes its mouse input there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// Clicks the element selector names on the page until opened() holds (the maximised window
// may still be settling).
bool clickUntil(QWebEngineView* view, const QString& selector, const std::function<bool()>& opened)
{
    // At most five tries. Each one ends early once opened() holds, so a click that already opened
    // the window is never repeated. For example, if the first click opens it after one second,
    // qWaitFor returns, the loop stops and the result is true.
    for (int attempt = 0; attempt < 5 && !opened(); ++attempt) {
        // The script scrolls the element into view and returns its centre in page pixels, or an
        // empty array when the selector matches nothing.
        const QVariantList at =
            runJs(view->page(),
                  QStringLiteral("(() => { const e = document.querySelector('%1'); if (!e) return [];"
                                 "e.scrollIntoView(); const r = e.getBoundingClientRect();"
                                 "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                      .arg(selector))
                .toList();
        // No matching element means further clicks cannot help, so this gives up at once instead
        // of spending the remaining attempts.
        if (at.size() != 2)
            return false;
        // Input for a web view is taken by its focus proxy child. The page coordinates are
        // truncated to int and used as widget pixels.
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {},
                          QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
        // Up to 4 s per attempt, so about 20 s in all before opened() is read one last time.
        QTest::qWaitFor(opened, 4000);
    }
    return opened();
}

} // namespace

// Two slots run in declaration order by QtTest. They share m_dir, whose backup folder each test
// rewrites, and m_messages, which collects what the program reports.
class TestWhatsAppWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void groupPictureVoiceNoteAndExport();
    void searchAndDates();

private:
    // Writes the demo's WhatsApp account (and the address book) as the only backup; returns
    // its folder.
    QString writeBackup();
    // Loads the one backup in the real main window and runs walk inside the WhatsApp window.
    void inWhatsAppWindow(const std::function<void(TFormConversations&)>& walk);

    // Root of the fake data home and temporary folder; it lives as long as the test object, so
    // both tests use the same backup location.
    QTemporaryDir m_dir;
    // Texts passed to the message sink; the first test expects exactly one, and the second clears
    // the list before it starts.
    QStringList m_messages;
};

void TestWhatsAppWindow::initTestCase()
{
    // Every path set below lies inside this directory, so nothing can run without it.
    QVERIFY(m_dir.isValid());
    // The application's data location then resolves inside m_dir, which is where writeBackup puts
    // data/Apple Computer/MobileSync/Backup.
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    QDir().mkpath(m_dir.filePath("tmp"));
    // Temporary files the program makes land in m_dir too and disappear with it.
    qputenv("TMPDIR", m_dir.filePath("tmp").toUtf8());
    // Dates derived from message timestamps no longer depend on the machine's zone; the export
    // heading check and the Go to Date check both compare dates computed this way.
    qputenv("TZ", "UTC");
    // Each reported text is recorded instead of shown; the bool argument is ignored.
    setMessageSink([this](const QString& text, bool) { m_messages << text; });
}

void TestWhatsAppWindow::cleanupTestCase()
{
    // Clears the sink, since its lambda captures this and must not outlast the test object.
    setMessageSink({});
}

// Everything is observed inside the window and stored in seen; the comparisons run only after
// inWhatsAppWindow returns.
void TestWhatsAppWindow::groupPictureVoiceNoteAndExport()
{
    const QString backupPath = writeBackup();
    // Taken before anything is opened and compared at the end, so viewing, playing and exporting
    // must leave the backup folder byte for byte as written.
    const auto before = folderSnapshot(backupPath);
    // A folder of its own for the export, so its recursive listing holds only exported files.
    QTemporaryDir exportDir;

    // The defaults of -1, false and empty strings stay in place if a step never runs, which makes
    // the final comparisons fail visibly instead of matching by chance.
    struct
    {
        QStringList titles;
        QString whoNames;
        int groupImages = -1;
        int scripts = -1;
        QString groupTitle;
        int pictures = -1;
        int loaded = -1;
        QString missing;
        QString imageFile;
        QSize imageSize;
        QString voiceFile;
        double voiceDuration = -1;
        double voicePosition = -1;
        QString walText;
        QStringList exported;
        bool exportedRange = false;
    } seen;

    inWhatsAppWindow([&](TFormConversations& w) {
        // Returns the export folder at once, so the export needs no dialog.
        w.askExportFolder = [&] { return exportDir.path(); };
        // The one day of the chat: every entry, and the page says which dates it holds.
        w.askRange = [](QDate first, QDate last) {
            TDateRange range;
            range.from = first;
            range.to = last;
            return std::optional<TDateRange>(range);
        };
        // Titles are read in list order, which the first comparison after the walk fixes as Bob
        // WA, the group, then 张伟.
        for (int i = 0; i < w.lvConversations->topLevelItemCount(); ++i)
            seen.titles << w.lvConversations->topLevelItem(i)->text(0);
        // Each later wait asks for a higher count (1, 2, 3, 4), so every step waits for its own
        // page load rather than an earlier one. The signal's first argument is the bool checked
        // true below.
        QSignalSpy shown(&w, &TFormConversations::conversationShown);
        QWebEnginePage* page = w.webConversation->page();

        // The group whose name is markup: its senders by name, its name as text.
        QTreeWidgetItem* group = itemTitled(w.lvConversations,
                                            QStringLiteral("<img src=x onerror=alert(1)> Family"));
        QVERIFY(group);
        clickItem(w.lvConversations, group);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
        QVERIFY(shown.last().first().toBool());
        // The names of the .who elements are joined with '|'. The expected value keeps ~<b>Bob</b>
        // literally, so that markup has to reach the page as text.
        seen.whoNames = runJs(page, QStringLiteral("Array.from(document.querySelectorAll('.who'))"
                                                   ".map(e => e.textContent).join('|')"))
                            .toString();
        // The group's markup name must create no img element, and the page must carry exactly one
        // script.
        seen.groupImages = runJs(page, QStringLiteral("document.images.length")).toInt();
        seen.scripts = runJs(page, QStringLiteral("document.scripts.length")).toInt();
        seen.groupTitle = runJs(page, QStringLiteral("document.title")).toString();

        // The chat with one of each: pictures, a missing one, the image and playback windows.
        QTreeWidgetItem* zhang = itemTitled(w.lvConversations, QStringLiteral("张伟"));
        QVERIFY(zhang);
        clickItem(w.lvConversations, zhang);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 2, 30000);
        // Expected to be 2 below: the photo and the sticker.
        seen.pictures = runJs(page, QStringLiteral("document.images.length")).toInt();
        // Polls for up to 20 s. An image counts only once it is complete with naturalWidth above
        // 0; a broken image is complete but has width 0, so it never counts.
        QDeadlineTimer deadline(20000);
        for (;;) {
            seen.loaded = runJs(page, QStringLiteral("Array.from(document.images).filter(i => "
                                                     "i.complete && i.naturalWidth > 0).length"))
                              .toInt();
            if (seen.loaded >= seen.pictures || deadline.hasExpired())
                break;
            QTest::qWait(50);
        }
        seen.missing = runJs(page, QStringLiteral("Array.from(document.querySelectorAll('.missing'))"
                                                  ".map(e => e.textContent).join('|')"))
                           .toString();

        whenShown<TFormImage>([&](TFormImage& image) {
            // A null FFile leaves imageFile empty, so clickUntil keeps trying.
            seen.imageFile = image.FFile ? image.FFile->dstFile : QString();
            seen.imageSize = image.imgPhoto->image().size();
        });
        QVERIFY(clickUntil(w.webConversation, QStringLiteral("img.pic"),
                           [&] { return !seen.imageFile.isEmpty(); }));
        // Later clicks on the page need the conversation window to be the active modal widget
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == &w, 10000);

        // The voice note plays: the player opens the Ogg Opus file and its clock moves.
        whenShown<TFormVideo>([&](TFormVideo& video) {
            seen.voiceFile = video.FFile.dstFile;
            // Waits up to 10 s for playback to pass 0.3 s before reading the clock; the duration
            // is expected to be 2.0 within 0.1.
            QTest::qWaitFor([&] { return video.Player->Position() > 0.3; }, 10000);
            seen.voiceDuration = video.Player->Duration();
            seen.voicePosition = video.Player->Position();
        });
        // Picks the play link whose href contains /open/4/.
        QVERIFY(clickUntil(w.webConversation, QStringLiteral("a.play[href*=\"/open/4/\"]"),
                           [&] { return !seen.voiceFile.isEmpty(); }));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == &w, 10000);

        // Bob's chat holds the row that lives only in the -wal.
        clickItem(w.lvConversations, itemTitled(w.lvConversations, QStringLiteral("Bob WA")));
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 3, 30000);
        // Text of the .b element in the last .m child of #list; it must equal
        // whatsapp::walOnlyText().
        seen.walText = runJs(page, QStringLiteral("document.querySelector('#list > .m:last-child "
                                                  ".b').textContent"))
                           .toString();

        // The export of the chat with the media.
        clickItem(w.lvConversations, zhang);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 4, 30000);
        QTest::mouseClick(w.btnExport, Qt::LeftButton);
        // The folder is listed right after the click, with no wait. The relative paths are sorted
        // so the comparison does not depend on the iteration order.
        QDirIterator it(exportDir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            seen.exported << QDir(exportDir.path()).relativeFilePath(it.next());
        seen.exported.sort();
        // exportedRange becomes true only if messages.html opens and holds the heading, which uses
        // an en dash between the two dates.
        QFile html(QDir(exportDir.path()).filePath(QStringLiteral("张伟/messages.html")));
        if (html.open(QIODevice::ReadOnly))
            seen.exportedRange = QString::fromUtf8(html.readAll()).contains(
                QStringLiteral("Messages of 2025-01-31 \u2013 2025-01-31"));
    });

    QCOMPARE(seen.titles, (QStringList{QStringLiteral("Bob WA"),
                                       QStringLiteral("<img src=x onerror=alert(1)> Family"),
                                       QStringLiteral("张伟")}));
    QCOMPARE(seen.whoNames, QStringLiteral("张伟|Zoë Müller-Lüdenscheid|~<b>Bob</b>|Alice WA"));
    QCOMPARE(seen.groupImages, 0);
    QCOMPARE(seen.scripts, 1);
    QCOMPARE(seen.groupTitle, QStringLiteral("<img src=x onerror=alert(1)> Family"));
    QCOMPARE(seen.pictures, 2); // the photo and the sticker
    QCOMPARE(seen.loaded, 2);
    QVERIFY2(seen.missing.contains(QStringLiteral("dead-lost.jpg \u2014 not in this backup")),
             qPrintable(seen.missing));
    QCOMPARE(QFileInfo(seen.imageFile).fileName(), QStringLiteral("5f1c-picture.jpg"));
    QVERIFY(!seen.imageSize.isEmpty());
    QCOMPARE(QFileInfo(seen.voiceFile).fileName(), QStringLiteral("91bc-voice.opus"));
    QVERIFY2(qAbs(seen.voiceDuration - 2.0) < 0.1, qPrintable(QString::number(seen.voiceDuration)));
    QVERIFY2(seen.voicePosition > 0.3, qPrintable(QString::number(seen.voicePosition)));
    QCOMPARE(seen.walText, whatsapp::walOnlyText());
    // dead-lost.jpg, the attachment reported missing, is not among the exported files.
    QCOMPARE(seen.exported,
             (QStringList{QStringLiteral("张伟/media/11-1 aa11-sticker.webp"),
                          QStringLiteral("张伟/media/3-1 5f1c-picture.jpg"),
                          QStringLiteral("张伟/media/4-1 77aa-video.mp4"),
                          QStringLiteral("张伟/media/5-1 91bc-voice.opus"),
                          QStringLiteral("张伟/media/6-1 Report <2024>.pdf"),
                          QStringLiteral("张伟/messages.csv"), QStringLiteral("张伟/messages.html")}));
    QVERIFY(seen.exportedRange);
    // Exactly one report is allowed: the notice that 1 attachment is not in this backup.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(QStringLiteral("1 attachments are not in this backup")),
             qPrintable(m_messages[0]));
    // The backup must be unchanged after everything done in the window.
    QCOMPARE(folderSnapshot(backupPath), before);
}

QString TestWhatsAppWindow::writeBackup()
{
    // The backup holds the address book plus the WhatsApp account files.
    SampleBackup backup;
    backup.addFile(QStringLiteral("HomeDomain"),
                   QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                   PhoneDatabases::addressBook());
    whatsapp::addWhatsAppAccount(backup);
    const QString folder = m_dir.filePath("data/Apple Computer/MobileSync/Backup");
    // Removing the whole Backup folder first leaves current as the only backup, so the second
    // test's call replaces the first test's backup instead of adding to it.
    QDir(folder).removeRecursively();
    backup.write(folder + QStringLiteral("/current"));
    return folder + QStringLiteral("/current");
}

void TestWhatsAppWindow::inWhatsAppWindow(const std::function<void(TFormConversations&)>& walk)
{
    // The first lambda chooses which main-window button opens the window; walk and the title
    // string are handed on.
    walkChatWindow<TFormConversations>([](TFormMain& form) { return form.btnWhatsApp; }, walk,
                                        QStringLiteral("WhatsApp"));
}

void TestWhatsAppWindow::searchAndDates()
{
    // Reports from the first test would otherwise make the final emptiness check fail.
    m_messages.clear();
    struct Shown
    {
        int target = -1;
        bool hit = false;
        QString text;
    };
    QString failures;
    // Soft checks add a line to failures and let the walk go on, so one bad step does not hide the
    // later ones; they are all reported together at the end.
    const auto check = [&](bool ok, const QString& what) {
        if (!ok)
            failures += what + QLatin1Char('\n');
    };
    writeBackup();
    inWhatsAppWindow([&](TFormConversations& w) {
        QWebEnginePage* page = w.webConversation->page();
        // Reads data-target from the body and the element with id "m" plus that target. A result
        // that does not have three entries, for example before the page is ready, gives the
        // default Shown with target -1.
        const auto shownNow = [&] {
            const QVariantList v =
                runJs(page, QStringLiteral(
                                "(() => { const d = document.body.dataset, e = document.getElementById('m' + d.target);"
                                "return [Number(d.target), !!e && e.classList.contains('hit'),"
                                "e ? e.textContent : '']; })()"))
                    .toList();
            return v.size() == 3 ? Shown{v[0].toInt(), v[1].toBool(), v[2].toString()} : Shown{};
        };
        // Polls every 50 ms for up to 20 s and returns the last reading even on timeout, so the
        // soft check can report where the page stopped.
        const auto waitFor = [&](int target) {
            QDeadlineTimer deadline(20000);
            Shown s = shownNow();
            while (s.target != target && !deadline.hasExpired()) {
                QTest::qWait(50);
                s = shownNow();
            }
            return s;
        };
        // Gives the position of the first entry with exactly this text, or -1. The tests use it as
        // the number the page puts in data-target.
        const auto indexOf = [&](const QString& text) {
            for (size_t i = 0; i < w.entries().size(); ++i)
                if (w.entries()[i].text == text)
                    return int(i);
            return -1;
        };
        const QString group = QStringLiteral("<img src=x onerror=alert(1)> Family");
        QSignalSpy shown(&w, &TFormConversations::conversationShown);

        // A search replaced while it runs: only the second one's hits, found whatever the
        // accents; the hit in the group opens it at the message, marked.
        w.pnlSearch->searchFor(QStringLiteral("bob"));
        // The second search starts before the first one ends. Only its single hit may be listed,
        // and upper-case "BERLÍN" has to match "Berlin".
        w.pnlSearch->searchFor(QStringLiteral("HALLO AUS BERLÍN"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.pnlSearch->isSearching(), 30000);
        QCOMPARE(w.pnlSearch->model()->messageHits(), 1);
        QCOMPARE(w.pnlSearch->model()->rowCount(), 1);
        const QString row = w.pnlSearch->model()->data(w.pnlSearch->model()->index(0),
                                                       Qt::DisplayRole).toString();
        // The row text must show "sender → group" and end with the message text on its own line.
        check(row.contains(QStringLiteral("Zoë Müller-Lüdenscheid → ") + group) &&
                  row.endsWith(QStringLiteral("\nHallo aus Berlin")),
              QStringLiteral("hit row: ") + row);
        // Activating the hit opens the group, the second list item, and scrolls to the message.
        w.pnlSearch->activate(0);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
        QVERIFY(shown.last().first().toBool());
        QCOMPARE(w.lvConversations->topLevelItem(1)->text(0), group);
        QCOMPARE(w.shownConversation(), w.conversations()[1].id);
        const int hello = indexOf(QStringLiteral("Hallo aus Berlin"));
        // The index must be above 0, so the page has to move away from the first entry for waitFor
        // to succeed.
        QVERIFY(hello > 0);
        Shown s = waitFor(hello);
        check(s.target == hello && s.hit && s.text.contains(QStringLiteral("Hallo aus Berlin")),
              QStringLiteral("group hit: %1 %2").arg(s.target).arg(s.text));

        // A name: the conversation whose member it is, listed before any message.
        w.pnlSearch->searchFor(QStringLiteral("zoe"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.pnlSearch->isSearching(), 30000);
        QCOMPARE(w.pnlSearch->model()->rowCount(), 1);
        QCOMPARE(w.pnlSearch->model()->hit(0).conversation, w.conversations()[1].id);
        // messageId -1 marks a hit on the conversation itself rather than on a message.
        QCOMPARE(w.pnlSearch->model()->hit(0).messageId, -1);

        // F3 and Shift+F3: the hits of the chat shown, one after the other; the other chat's
        // hit is passed over.
        QApplication::setActiveWindow(&w);
        w.webConversation->setFocus();
        QWidget* keys = w.webConversation->focusProxy() ? w.webConversation->focusProxy()
                                                       : w.webConversation;
        w.pnlSearch->searchFor(QStringLiteral("<script>"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.pnlSearch->isSearching(), 30000);
        // Two hits across all chats. Only bob's entry lies in the group shown; the other is in
        // another chat.
        QCOMPARE(w.pnlSearch->model()->messageHits(), 2);
        const int bob = indexOf(QStringLiteral("</div><script>bob()</script>"));
        QVERIFY(bob > 0);
        // Ctrl+Home puts the page at entry 0, which is not a hit.
        QTest::keyClick(keys, Qt::Key_Home, Qt::ControlModifier);
        s = waitFor(0);
        check(s.target == 0 && !s.hit, QStringLiteral("home: %1").arg(s.target));
        // F3 from the top moves to the next hit in this chat, bob's entry.
        QTest::keyClick(keys, Qt::Key_F3);
        s = waitFor(bob);
        check(s.target == bob && s.hit, QStringLiteral("F3: %1").arg(s.target));
        // Ctrl+End goes to the last entry, which is past every hit in this chat.
        QTest::keyClick(keys, Qt::Key_End, Qt::ControlModifier);
        const int last = int(w.entries().size()) - 1;
        s = waitFor(last);
        check(s.target == last && !s.hit, QStringLiteral("end: %1").arg(s.target));
        QTest::keyClick(keys, Qt::Key_F3);
        // A fixed wait, because here nothing should change. F3 must neither move the page nor
        // switch to the chat holding the other hit.
        QTest::qWait(500);
        s = shownNow();
        check(s.target == last && w.shownConversation() == w.conversations()[1].id,
              QStringLiteral("F3 left the chat: %1").arg(s.target));

        // Go to Date: the first message of the chat's day.
        QVERIFY(w.btnGoToDate->isEnabled());
        QDate asked;
        // Records the first date offered and answers with the last one. The check expects the page
        // at entry 0, with the first date equal to the day of the first entry.
        w.askDay = [&](QDate first, QDate last, QDate) {
            asked = first;
            return std::optional<QDate>(last);
        };
        w.btnGoToDate->click();
        s = waitFor(0);
        // fromMSecsSinceEpoch gives local time, which is UTC because of the TZ set in
        // initTestCase.
        check(asked == QDateTime::fromMSecsSinceEpoch(w.entries().front().dateMs).date() &&
                  s.target == 0,
              QStringLiteral("date: %1").arg(s.target));
    });
    QVERIFY2(failures.isEmpty(), qPrintable(failures));
    // This test expects no report at all.
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
}

int main(int argc, char* argv[])
{
    // Runs before TApplication exists. Qt WebEngine accepts custom URL scheme registrations only
    // before the application object is created.
    registerChatSchemes();
    TApplication app(argc, argv);
    // One test object; qExec runs initTestCase, both tests in order, then cleanupTestCase.
    TestWhatsAppWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_whatsappwindow.moc"
