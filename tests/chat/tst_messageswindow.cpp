// The Messages window in the real program: the main window loads a backup holding a current
// iPhone's sms.db and address book, the Messages button opens the conversation list, and the
// page shows a conversation, its pictures (HEIC too) and opens one in the image window; a long
// conversation loads its older messages as the page is scrolled up.
#include "ChatWindowWalk.h"
#include "FolderSnapshot.h"
#include "MessagesDatabases.h"
#include "ModalTestSupport.h"
#include "PhoneDatabases.h"
#include "SampleBackup.h"
#include "WebTestSupport.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "chat/ChatSchemes.h"
#include "chat/ConversationFind.h"
#include "chat/FormMessages.h"
#include "chat/MessageSearch.h"
#include "media/FormImage.h"

#include <QComboBox>
#include <QProcess>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

namespace {

// Scans only the top-level items and compares column 0 exactly, so the first item with that title
// wins. It returns nullptr when no item matches, which is why every caller QVERIFYs the result
// before clicking.
QTreeWidgetItem* itemTitled(QTreeWidget* list, const QString& title)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == title)
            return list->topLevelItem(i);
    return nullptr;
}

void clickItem(QTreeWidget* list, QTreeWidgetItem* item)
{
    // Scrolls first because visualItemRect gives the item's place in the viewport's coordinates,
    // which lie outside the visible area for an item scrolled away, so a click at its centre would
    // miss.
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// Waits until every picture of the page has finished loading; returns how many show.
int loadedPictures(QWebEnginePage* page, int expected)
{
    // Stays -1 only if the deadline has already run out before the first poll, so the caller's
    // comparison then fails visibly.
    int loaded = -1;
    // Polls every 50 ms for up to 20 s and returns the last count even when it falls short of
    // expected, leaving the caller's QCOMPARE to report the shortfall.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // A picture counts only when it is complete and has a nonzero naturalWidth. A broken image
        // is also complete, but with width 0, so a picture that failed to decode (a HEIC, say) is
        // not counted.
        loaded = runJs(page, QStringLiteral("Array.from(document.images).filter(i => i.complete "
                                            "&& i.naturalWidth > 0).length"))
                     .toInt();
        // Ends the wait early once the count reaches the target, e.g. expected 2 with two decoded
        // pictures.
        if (loaded >= expected)
            break;
        QTest::qWait(50);
    }
    return loaded;
}

} // namespace

// Each test slot builds its own sample backup and writes it as the only backup before driving the
// real window. m_messages gathers every message the program reports through the sink, and the
// tests check it at the end.
class TestMessagesWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Cleared before every test so that messages from one test cannot fail the next.
    void init() { m_messages.clear(); }
    void cleanupTestCase();
    void conversationsPicturesAndTheImageWindow();
    void longConversationLoadsAsItScrolls();
    void commandLineExportEqualsTheWindows();
    void searchDatesHomeAndEnd();

private:
    // Writes backup into the user's data folder as the only backup there.
    void writeBackup(const SampleBackup& backup);
    // Loads the one backup in the real main window and runs inside the Messages window.
    void inMessagesWindow(const std::function<void(TFormMessages&)>& walk);

    QTemporaryDir m_dir;
    QString m_backup;
    QStringList m_messages;
};

// Sets the environment for every test before any window exists: the data folder that writeBackup
// fills, a private temporary folder, and UTC as the time zone.
void TestMessagesWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // writeBackup places the backup under this data folder, which is the user's data folder its
    // comment names.
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    QDir().mkpath(m_dir.filePath("tmp"));
    qputenv("TMPDIR", m_dir.filePath("tmp").toUtf8());
    // With UTC, the local dates that the day checks in searchDatesHomeAndEnd and the exports
    // compute agree with the dates stored in the sample.
    qputenv("TZ", "UTC");
    // Records the text of each reported message and ignores the flag, so a test can show every
    // message in its failure text.
    setMessageSink([this](const QString& text, bool) { m_messages << text; });
}

void TestMessagesWindow::cleanupTestCase()
{
    // Resets the sink, because the lambda captures this and the sink must not keep referring to
    // the test object after the tests end.
    setMessageSink({});
}

void TestMessagesWindow::writeBackup(const SampleBackup& backup)
{
    // Removes the whole folder first, so the backup written now is the only one there, as
    // inMessagesWindow expects.
    const QString folder = m_dir.filePath("data/Apple Computer/MobileSync/Backup");
    QDir(folder).removeRecursively();
    // Remembered for folderSnapshot and for the command-line export, which both need the backup's
    // own folder.
    m_backup = folder + QStringLiteral("/current");
    backup.write(m_backup);
}

void TestMessagesWindow::inMessagesWindow(const std::function<void(TFormMessages&)>& walk)
{
    // The first lambda picks the Messages button of the main window that walkChatWindow opens;
    // walk then runs inside the TFormMessages that the button shows.
    walkChatWindow<TFormMessages>([](TFormMain& form) { return form.btnMessages; }, walk);
}

void TestMessagesWindow::conversationsPicturesAndTheImageWindow()
{
    SampleBackup backup;
    backup.addFile(QStringLiteral("HomeDomain"),
                   QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                   PhoneDatabases::addressBook());
    MessagesDatabases::addMessages(backup, MessagesDatabases::Era::Ios17);
    writeBackup(backup);
    // Taken before the window opens and compared at the end, so viewing conversations and opening
    // a picture must leave the backup folder unchanged.
    const auto before = folderSnapshot(m_backup);

    // The walk only records what it sees, and the checks run after the window has closed. The
    // fields start at -1 or empty, so a step the walk never reached fails those checks.
    struct
    {
        QStringList titles;
        int bubbles = -1;
        int pictures = -1;
        int loaded = -1;
        QString missing;
        QString imageFile;
        QSize imageSize;
        int scripts = -1;
        QString groupTitle;
    } seen;
    inMessagesWindow([&](TFormMessages& w) {
        for (int i = 0; i < w.lvConversations->topLevelItemCount(); ++i)
            seen.titles << w.lvConversations->topLevelItem(i)->text(0);

        // The conversation with the HEIC and the JPEG picture, named from the address book.
        QTreeWidgetItem* zhang = itemTitled(w.lvConversations, QStringLiteral("张伟"));
        QVERIFY(zhang);
        // Created before the first click so that no emission is missed. The count grows by one per
        // conversation shown, which is why the later waits use >= 2 and >= 3.
        QSignalSpy shown(&w, &TFormMessages::conversationShown);
        clickItem(w.lvConversations, zhang);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
        // The first argument of the first emission must be true for the conversation with the
        // pictures.
        QVERIFY(shown.first().first().toBool());
        QWebEnginePage* page = w.webMessages->page();
        // Counts the elements of class m, the message bubbles; the test only needs at least one.
        seen.bubbles = runJs(page, QStringLiteral("document.querySelectorAll('.m').length")).toInt();
        seen.pictures = runJs(page, QStringLiteral("document.images.length")).toInt();
        // Waits for as many pictures as the page has (2 here, the HEIC and the JPEG), so a HEIC
        // that fails to decode ends at 1 and fails the comparison afterwards.
        seen.loaded = loadedPictures(page, seen.pictures);

        // A click on a picture opens the image window on the picture's readable copy.
        whenShown<TFormImage>([&](TFormImage& image) {
            // Left empty when the image window has no FFile, so the retry loop below keeps
            // clicking until a window with a file has opened.
            seen.imageFile = image.FFile ? image.FFile->dstFile : QString();
            seen.imageSize = image.imgPhoto->image().size();
        });
        // The maximised window may still be settling: click again until the window opens.
        for (int attempt = 0; attempt < 5 && seen.imageFile.isEmpty(); ++attempt) {
            // Scrolls the first picture into view and returns its centre in viewport coordinates,
            // which are the coordinates the click on the view's focus proxy uses.
            const QVariantList at =
                runJs(page, QStringLiteral("(() => { const i = document.images[0]; i.scrollIntoView();"
                                           "const r = i.getBoundingClientRect();"
                                           "return [r.left + r.width / 2, r.top + r.height / 2]; })()"))
                    .toList();
            // Anything other than two numbers means the script failed, for example because the
            // page has no picture.
            QCOMPARE(at.size(), 2);
            QTest::mouseClick(w.webMessages->focusProxy(), Qt::LeftButton, {},
                              QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
            // Waits up to 4 s per click, over at most five attempts, before the longer check
            // below.
            QTest::qWaitFor([&] { return !seen.imageFile.isEmpty(); }, 4000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!seen.imageFile.isEmpty(), 20000);
        // After the image window closes, the Messages window must again be the active modal
        // widget, so the next clicks reach its list.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == &w, 10000);

        // The conversation whose picture the backup lacks says so.
        QTreeWidgetItem* zoe = itemTitled(w.lvConversations, QStringLiteral("Zoë Müller-Lüdenscheid"));
        QVERIFY(zoe);
        clickItem(w.lvConversations, zoe);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 2, 30000);
        // Joins the texts of every element of class missing with |, so that a failure message
        // shows all of them.
        seen.missing = runJs(page, QStringLiteral("Array.from(document.querySelectorAll('.missing'))"
                                                  ".map(e => e.textContent).join('|')"))
                           .toString();

        // The group whose name and one message are markup: text, and the page's script alone.
        QTreeWidgetItem* group = nullptr;
        // Matched by substring, because the title holds the markup amid other text; if several
        // titles match, the last one is taken.
        for (int i = 0; i < w.lvConversations->topLevelItemCount(); ++i)
            if (w.lvConversations->topLevelItem(i)->text(0).contains(QStringLiteral("<script>")))
                group = w.lvConversations->topLevelItem(i);
        QVERIFY(group);
        clickItem(w.lvConversations, group);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 3, 30000);
        // Exactly one script, the page's own: the markup in the group's name and message must not
        // add a script element.
        seen.scripts = runJs(page, QStringLiteral("document.scripts.length")).toInt();
        seen.groupTitle = runJs(page, QStringLiteral("document.title")).toString();
    });

    // No message may be reported during the whole walk, not even a warning.
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    QVERIFY2(seen.titles.size() >= 5, qPrintable(seen.titles.join('|')));
    // A number found in no address book keeps the number itself as the conversation's title.
    QVERIFY(seen.titles.contains(QStringLiteral("+14155550123"))); // in no address book
    QVERIFY(seen.bubbles > 0);
    QCOMPARE(seen.pictures, 2);
    QCOMPARE(seen.loaded, 2);
    QVERIFY(!seen.imageFile.isEmpty());
    QVERIFY(!seen.imageSize.isEmpty());
    QVERIFY2(seen.missing.contains(QStringLiteral("not in this backup")), qPrintable(seen.missing));
    QCOMPARE(seen.scripts, 1);
    QVERIFY(seen.groupTitle.contains(QStringLiteral("<script>")));
    // The snapshot must equal the one taken before the window opened.
    QCOMPARE(folderSnapshot(m_backup), before);
}

void TestMessagesWindow::longConversationLoadsAsItScrolls()
{
    // Chosen above both bounds checked below: a first page of 500 entries and a window of at most
    // 2000.
    constexpr int kCount = 2600;
    SampleBackup backup;
    MessagesDatabases::addLongConversation(backup, kCount);
    writeBackup(backup);

    // Selects the message bubbles (.m) and event lines (.ev) that are direct children of #list,
    // i.e. the entries currently on the page.
    const QString onPage = QStringLiteral("document.querySelectorAll('#list > .m, #list > .ev')");
    struct Window
    {
        int count = -1;
        int firstId = -1;
        int lastId = -1;
    };
    // Returns the count and the numbers of the first and last entry. The ids are "m" plus the
    // index, so "m2599".slice(1) gives 2599. If the script does not return three values, for
    // example because e[0] is missing on an empty list and the script throws, it returns an all -1
    // Window.
    auto window = [&](QWebEnginePage* page) {
        const QVariantList v =
            runJs(page, QStringLiteral("(() => { const e = %1; return [e.length, Number(e[0].id.slice(1)),"
                                       "Number(e[e.length - 1].id.slice(1))]; })()")
                            .arg(onPage))
                .toList();
        return v.size() == 3 ? Window{v[0].toInt(), v[1].toInt(), v[2].toInt()} : Window{};
    };
    // Scrolls to one end until the page holds that end's entry.
    auto scrollUntil = [&](QWebEnginePage* page, const QString& scroll, const QString& done) {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() &&
               !runJs(page, QStringLiteral("%1; %2").arg(scroll, done)).toBool())
            QTest::qWait(50);
    };
    int entries = -1;
    Window atStart, atTop, atBottom;
    inMessagesWindow([&](TFormMessages& w) {
        QCOMPARE(w.lvConversations->topLevelItemCount(), 1);
        QSignalSpy shown(&w, &TFormMessages::conversationShown);
        clickItem(w.lvConversations, w.lvConversations->topLevelItem(0));
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
        // The number of entries of the whole conversation; the page's ids run from 0 to entries -
        // 1.
        entries = int(w.messages().size());
        QWebEnginePage* page = w.webMessages->page();
        atStart = window(page);
        scrollUntil(page, QStringLiteral("window.scrollTo(0, 0)"),
                    QStringLiteral("document.body.dataset.first === '0'"));
        atTop = window(page);
        scrollUntil(page, QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight)"),
                    QStringLiteral("document.body.dataset.last === '%1'").arg(entries));
        atBottom = window(page);
    });
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    QVERIFY(entries > 2000);
    // The newest page first; at either end the page holds that end and a bounded window.
    QCOMPARE(atStart.count, 500);
    QCOMPARE(atStart.lastId, entries - 1);
    QCOMPARE(atTop.firstId, 0);
    QVERIFY(atTop.count <= 2000);
    // The ids on the page are contiguous, with no gap or duplicate between the first and the last.
    QCOMPARE(atTop.lastId, atTop.firstId + atTop.count - 1);
    QCOMPARE(atBottom.lastId, entries - 1);
    QVERIFY(atBottom.count <= 2000);
    QCOMPARE(atBottom.lastId, atBottom.firstId + atBottom.count - 1);
}

// The conversation "张伟" (pictures, HEIC among them) exported by the window as a folder and
// as CSV, and by the command line (ferrowick export ... messages) from the same backup.
void TestMessagesWindow::commandLineExportEqualsTheWindows()
{
    SampleBackup backup;
    backup.addFile(QStringLiteral("HomeDomain"),
                   QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                   PhoneDatabases::addressBook());
    MessagesDatabases::addMessages(backup, MessagesDatabases::Era::Ios17);
    writeBackup(backup);
    const QString byWindow = m_dir.filePath("messages-by-window");
    QDir().mkpath(byWindow);
    // Stays -1 unless the walk reaches the conversation; checked after the walk.
    qint64 id = -1;
    inMessagesWindow([&](TFormMessages& w) {
        QTreeWidgetItem* zhang = itemTitled(w.lvConversations, QStringLiteral("张伟"));
        QVERIFY(zhang);
        QSignalSpy shown(&w, &TFormMessages::conversationShown);
        clickItem(w.lvConversations, zhang);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
        // The id the window shows is passed to the command line below, so that both export the
        // same conversation.
        id = w.shownConversation();
        // All of its dates, as the command line exports without --since or --until.
        w.askRange = [](QDate, QDate) { return std::optional<TDateRange>(TDateRange{}); };
        w.askExportFolder = [&] { return byWindow; };
        // Exports the conversation as a folder into byWindow; the CSV export below is written
        // beside it.
        w.btnExportClick();
        w.askSavePath = [&](const QString& name) { return QDir(byWindow).filePath(name); };
        w.btnSaveCsvClick();
    });
    // Unlike the other tests, exactly two reported messages are expected here, one for each of the
    // two exports.
    QVERIFY2(m_messages.size() == 2, qPrintable(m_messages.join('\n')));
    QVERIFY(id >= 0);

    const QString byCommand = m_dir.filePath("messages-by-command");
    // One run per format, both into the same folder, mirroring the window's folder export and its
    // CSV.
    for (const QString& format : {QStringLiteral("html"), QStringLiteral("csv")}) {
        QProcess command;
        // Runs the program built in this build tree; the macro gives its build directory.
        command.start(QStringLiteral(FERROWICK_BINARY_DIR "/src/ferrowick"),
                      {"export", m_backup, "messages", byCommand, "--conversation",
                       QString::number(id), "--format", format});
        // Each run gets 60 s. On a nonzero exit the failure message shows the program's standard
        // error.
        QVERIFY(command.waitForFinished(60000));
        QVERIFY2(command.exitCode() == 0, command.readAllStandardError().constData());
    }
    const auto window = folderSnapshot(byWindow);
    QVERIFY(window.contains(QStringLiteral("张伟.csv")));
    QVERIFY(window.contains(QStringLiteral("张伟/messages.html")));
    // More than the page and the CSV: the pictures must have been exported as well.
    QVERIFY(window.size() > 3); // the page, its CSV, the pictures
    // The two folders' snapshots must be equal, so both exports wrote the same set of files.
    QCOMPARE(folderSnapshot(byCommand), window);
}

void TestMessagesWindow::searchDatesHomeAndEnd()
{
    // An hour apart: 2,600 messages over 108 days.
    constexpr int kCount = 2600;
    SampleBackup backup;
    // Sets the messages 3600 s apart: 2600 hours are about 108.3 days, so the messages cover 109
    // calendar days, enough to pick a day deep in the conversation.
    MessagesDatabases::addLongConversation(backup, kCount, 3600);
    writeBackup(backup);

    // One reading of the page. The defaulted == lets two readings be compared field by field.
    struct Shown
    {
        int target = -1, first = -1, last = -1;
        bool hit = false;
        // The sentinel -1e9 is used when the target's element is not on the page, so that every
        // top-range check fails.
        double top = -1e9; // of the target's bubble, in the viewport
        bool operator==(const Shown&) const = default;
    };
    QString failures;
    inMessagesWindow([&](TFormMessages& w) {
        QWebEnginePage* page = w.webMessages->page();
        // Reads the body's data-target, data-first and data-last, whether the target's element
        // carries the class hit, and its top relative to the viewport.
        const auto shownNow = [&] {
            const QVariantList v =
                runJs(page, QStringLiteral(
                                "(() => { const d = document.body.dataset, e = document.getElementById('m' + d.target);"
                                "return [Number(d.target), Number(d.first), Number(d.last), !!e && e.classList.contains('hit'),"
                                "e ? e.getBoundingClientRect().top : -1e9]; })()"))
                    .toList();
            return v.size() == 5 ? Shown{v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toBool(), v[4].toDouble()}
                                 : Shown{};
        };
        // Waits up to 30 s for data-target to reach target, then 300 ms more for the page's
        // follow-up requests, and reads the page again. It returns even on timeout, so that check
        // reports the state.
        const auto waitFor = [&](int target) {
            QDeadlineTimer deadline(30000);
            Shown s = shownNow();
            while (s.target != target && !deadline.hasExpired()) {
                QTest::qWait(50);
                s = shownNow();
            }
            QTest::qWait(300); // what the page asks for once it stands there
            return shownNow();
        };
        // Returns the index of the first message whose text starts with start, or -1 if there is
        // none. The search queries use other letter case than these prefixes, so the search must
        // ignore case.
        const auto indexOfText = [&](const QString& start) {
            for (size_t i = 0; i < w.messages().size(); ++i)
                if (w.messages()[i].text.startsWith(start))
                    return int(i);
            return -1;
        };
        // Every range served from position from onward must lie inside [low, high]. For a hit at
        // 1234 and a margin of 1000, a range reaching 2300 fails.
        const auto rangesWithin = [&](qsizetype from, int low, int high) {
            for (qsizetype i = from; i < w.servedRanges().size(); ++i)
                if (w.servedRanges()[i].first < low || w.servedRanges()[i].second > high)
                    return false;
            return true;
        };
        // Collects failures instead of stopping, so the walk goes on and every failure is reported
        // together at the end.
        const auto check = [&](bool ok, const QString& what) {
            if (!ok)
                failures += what + QLatin1Char('\n');
        };

        // A hit found before any conversation is open opens it at the message, marked.
        QSignalSpy shown(&w, &TFormMessages::conversationShown);
        // The upper-case query matches the one message "Message 1234:" and no other.
        w.pnlSearch->searchFor(QStringLiteral("MESSAGE 1234:"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.pnlSearch->isSearching(), 30000);
        // One message hit and one row, so activating row 0 picks that message.
        QCOMPARE(w.pnlSearch->model()->messageHits(), 1);
        QCOMPARE(w.pnlSearch->model()->rowCount(), 1);
        // No conversation is open yet, so activating the hit must open its conversation.
        w.pnlSearch->activate(0);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
        const int entries = int(w.messages().size());
        const int hitIndex = indexOfText(QStringLiteral("Message 1234:"));
        // Lies beyond the newest page of 500 entries, so the page has to load the hit's own range.
        QVERIFY(hitIndex > 1000);
        Shown s = waitFor(hitIndex);
        // The marked hit must be inside the viewport: its top lies between 0 and the view's
        // height.
        check(s.hit && s.top >= 0 && s.top < w.webMessages->height(), QStringLiteral("hit not shown"));
        // data-last is exclusive, so last > hitIndex means the hit is held, and the window may
        // span at most 1500 entries.
        check(s.first <= hitIndex && s.last > hitIndex && s.last - s.first <= 1500,
              QStringLiteral("hit range %1-%2").arg(s.first).arg(s.last));
        // Checked from position 0, i.e. every range served since the conversation opened.
        check(rangesWithin(0, hitIndex - 1000, hitIndex + 1000), QStringLiteral("pages far from the hit"));

        // Ctrl+Home from inside the page: the first message, without the pages between.
        QApplication::setActiveWindow(&w);
        w.webMessages->setFocus();
        // Falls back to the view itself when it has no focus proxy.
        QWidget* keys = w.webMessages->focusProxy() ? w.webMessages->focusProxy() : w.webMessages;
        // Only the ranges served after this point are checked for the step that follows.
        qsizetype mark = w.servedRanges().size();
        QTest::keyClick(keys, Qt::Key_Home, Qt::ControlModifier);
        s = waitFor(0);
        // The first message must sit near the top (under 100 px) and must not be marked as a hit.
        check(s.target == 0 && s.first == 0 && !s.hit && s.top >= 0 && s.top < 100,
              QStringLiteral("home: target %1 first %2 top %3").arg(s.target).arg(s.first).arg(s.top));
        // Only ranges between 0 and 1000 may be served: Home must not fetch the pages between the
        // hit and the start.
        check(rangesWithin(mark, 0, 1000), QStringLiteral("pages between fetched for Home"));

        // Go to Date: the first message of that day, at the top.
        const QDate day = QDateTime::fromMSecsSinceEpoch(w.messages()[1800].dateMs).date().addDays(1);
        std::vector<qint64> dates;
        for (const TMessage& m : w.messages())
            dates.push_back(m.dateMs);
        // Gives the index of the first message dated on or after day.
        const int dayIndex = firstOnOrAfter(dates, day);
        QVERIFY(dayIndex > 1800 && dayIndex < entries);
        // Together with the next check, this proves that dayIndex is the first message of that
        // day.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(w.messages()[size_t(dayIndex)].dateMs).date(), day);
        QVERIFY(QDateTime::fromMSecsSinceEpoch(w.messages()[size_t(dayIndex - 1)].dateMs).date() < day);
        // Answers only when the day lies inside the offered range, after first and at most last;
        // otherwise it returns nullopt, as a cancelled dialog would.
        w.askDay = [day](QDate first, QDate last, QDate) {
            return first < day && day <= last ? std::optional<QDate>(day) : std::nullopt;
        };
        mark = w.servedRanges().size();
        w.btnGoToDate->click();
        s = waitFor(dayIndex);
        // The -1 allows for sub-pixel rounding when the day's first message is scrolled to the
        // very top.
        check(s.target == dayIndex && s.top >= -1 && s.top < 100,
              QStringLiteral("date: target %1 top %2").arg(s.target).arg(s.top));
        check(rangesWithin(mark, dayIndex - 1000, dayIndex + 1000), QStringLiteral("pages far from the date"));

        // Ctrl+End: the newest message, at the bottom.
        mark = w.servedRanges().size();
        QTest::keyClick(keys, Qt::Key_End, Qt::ControlModifier);
        s = waitFor(entries - 1);
        // data-last, being exclusive, equals entries only when the newest message is on the page.
        check(s.target == entries - 1 && s.last == entries, QStringLiteral("end: last %1").arg(s.last));
        // Only the last 1500 entries may be served for End, not the pages between the date and the
        // end.
        check(rangesWithin(mark, entries - 1500, entries), QStringLiteral("pages between fetched for End"));

        // F3 and Shift+F3: the hits of this conversation, newest first, one after the other.
        w.pnlSearch->searchFor(QStringLiteral("message 25"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.pnlSearch->isSearching(), 30000);
        const int newest = indexOfText(QStringLiteral("Message 2599:"));
        const int older = indexOfText(QStringLiteral("Message 2598:"));
        // The first F3 goes to the newest hit.
        QTest::keyClick(keys, Qt::Key_F3);
        s = waitFor(newest);
        check(s.target == newest && s.hit, QStringLiteral("F3 first: %1").arg(s.target));
        QTest::keyClick(keys, Qt::Key_F3);
        s = waitFor(older);
        check(s.target == older && s.hit, QStringLiteral("F3 next: %1").arg(s.target));
        // Shift+F3 goes back from the older hit to the newer one.
        QTest::keyClick(keys, Qt::Key_F3, Qt::ShiftModifier);
        s = waitFor(newest);
        check(s.target == newest && s.hit, QStringLiteral("Shift+F3: %1").arg(s.target));
    });
    // Shows every failure that check collected during the walk.
    QVERIFY2(failures.isEmpty(), qPrintable(failures));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
}

int main(int argc, char* argv[])
{
    // Called before TApplication is constructed; the schemes are registered ahead of the
    // application object.
    registerChatSchemes();
    TApplication app(argc, argv);
    TestMessagesWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_messageswindow.moc"
