/*
 * Drives the chat window (TFormChat) and its entry points against sample backups, checking what
 * the user sees and where the embedded web view may go. initTestCase builds one shared fixture,
 * m_fx, and points it at the first account; most tests build their own window on it, and some
 * build a private fixture from a hand-made database. UrlRecorder puts a logging xdg-open script
 * first on PATH, so a test can read back every address the program handed to the desktop's opener.
 * Results from inside a shown window are gathered by callbacks or page script and checked after
 * the window is done. main registers the chat schemes before it creates the QApplication.
 */
#include "ChatFixture.h"
#include "WebTestSupport.h"
#include "ModalTestSupport.h"
#include "app/Application.h"
#include "backup/StoredCopies.h"
#include "chat/ChatSchemes.h"
#include "chat/ChatSession.h"
#include "chat/ConversationFind.h"
#include "chat/FormChat.h"
#include "chat/FormChatList.h"
#include "chat/WechatAction.h"
#include "media/MediaDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

// Stands in for the desktop's opener (xdg-open, found first on PATH while this lives): takes the
// addresses the program hands to the browser or file manager, and answers with exitCode.
class UrlRecorder final
{
public:
    // Keeps the original PATH so the destructor can put it back exactly; the script goes into the
    // private temporary folder m_dir.
    explicit UrlRecorder(int exitCode = 0) : m_path(qgetenv("PATH"))
    {
        // The file must be named xdg-open so that a PATH lookup for that program finds this one
        // first.
        QFile opener(m_dir.filePath(QStringLiteral("xdg-open")));
        if (opener.open(QIODevice::WriteOnly)) {
            // The script appends its first argument as one line to a log named after itself plus
            // ".log", then exits with exitCode; clickContactShowsPage uses 4 and expects the "No
            // program is set up" message.
            opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\nexit %1\n")
                             .arg(exitCode)
                             .toUtf8());
            opener.close();
            // A PATH lookup only runs executable files, so without the owner-execute bit the
            // script would be skipped.
            opener.setPermissions(opener.permissions() | QFile::ExeOwner);
        }
        // Prepending puts this folder ahead of every other PATH entry. The ':' separator makes
        // this work on Unix-like systems only.
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_path);
    }
    // The body runs before the members are destroyed, so PATH is restored first and m_dir then
    // removes the script and its log.
    ~UrlRecorder() { qputenv("PATH", m_path); }

    // Reads the log back as one URL per non-empty line; if the script never ran there is no log,
    // and the list is empty.
    QList<QUrl> urls() const
    {
        QList<QUrl> out;
        QFile log(m_dir.filePath(QStringLiteral("xdg-open.log")));
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QUrl(QString::fromUtf8(line));
        return out;
    }
    // Deletes the log so the next urls() reports only launches made after this call;
    // navigationPolicy does this before each link.
    void clear() { QFile::remove(m_dir.filePath(QStringLiteral("xdg-open.log"))); }

private:
    // QTemporaryDir removes the folder and everything in it when it is destroyed.
    QTemporaryDir m_dir;
    QByteArray m_path;
};

// Returns an empty array when the file cannot be opened, so a missing file compares the same as an
// empty one.
static QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Clicks the page's shared link with the mouse, as a user does (script cannot open it).
void clickSharedLink(TFormChat& form)
{
    // The script takes the first anchor with an href, scrolls it into view and returns a point 5
    // px inside its left edge at half its height, in viewport coordinates.
    const QVariantList at =
        runJs(form.webHistory->page(),
              QStringLiteral("(() => { const a = document.querySelector('a[href]');"
                             "a.scrollIntoView(); const r = a.getBoundingClientRect();"
                             "return [r.left + 5, r.top + r.height / 2]; })()"))
            .toList();
    // Two numbers mean an anchor was found; with no anchor the script throws, and the result is
    // not a two-item list.
    QCOMPARE(at.size(), 2);
    // The click goes to the view's focus proxy, the child widget that receives the page's mouse
    // input, using the page's viewport coordinates as widget coordinates.
    QWidget* surface = form.webHistory->focusProxy();
    QVERIFY(surface);
    QTest::mouseClick(surface, Qt::LeftButton, {},
                      QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
}

// Each private slot is one test case. m_fx is built once in initTestCase and shared; m_tmp lives
// for the whole run because TMPDIR points into it.
class TestChatWindow final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all other slots and sets the environment every later test relies on.
    void initTestCase();
    void firstStateIsTheWindowsOwnEmptyPage();
    void clickContactShowsPage();
    void navigationRouting_data();
    void navigationRouting();
    void hostileScriptStaysInThePage();
    void navigationPolicy();
    void sharedLinkOpensInTheBrowser();
    void hostileGroupNameStaysText_data();
    void hostileGroupNameStaysText();
    void videoBubbleShowsItsPlayIcon();
    void chooser();
    void shardedConversationShowsItsPictures();
    void longConversationPagesBothWays();
    void searchDatesHomeAndEnd();

private:
    std::unique_ptr<ChatFixture> m_fx;
    QTemporaryDir m_tmp;
};

void TestChatWindow::initTestCase()
{
    // TMPDIR points into m_tmp, so the test cannot go on if that folder was not created.
    QVERIFY(m_tmp.isValid());
    // The window writes into the platform's temporary folder; keep it inside the test's own.
    qputenv("TMPDIR", m_tmp.path().toUtf8());
    // Puts the build's src folder first on PATH, so programs built there are found before
    // installed ones.
    qputenv("PATH", QByteArray(FERROWICK_BINARY_DIR "/src:") + qgetenv("PATH"));
    SampleBackup backup;
    wechat::addWechatData(backup);
    // The fixture writes the sample backup out and records how backup paths map to stored keys
    // (recordDict).
    m_fx = std::make_unique<ChatFixture>(backup);
    // The fixture's last account database is the second account's -shm; take the first.
    const QString db = QStringLiteral("Applications/com.tencent.xin/Documents/%1/DB/MM.sqlite")
                           .arg(wechat::accountFolder(1));
    // recordDict turns the account's database path into its stored key; GetRealFileName turns that
    // key into the file inside the backup.
    m_fx->dbPath = GetRealFileName(m_fx->backupPath, m_fx->recordDict.value(db));
    // root keeps the account folder with its trailing slash, for example
    // "Applications/…/Documents/<folder>/".
    m_fx->root = QString(db).remove(QStringLiteral("DB/MM.sqlite"));
}

// Before any contact is clicked the view shows the window's own hint, not an engine error page
// about a blocked start page.
void TestChatWindow::firstStateIsTheWindowsOwnEmptyPage()
{
    // Results are gathered here and checked only after ShowChatForm returns, because a failing
    // QVERIFY inside the callback only leaves the callback. The defaults (blocked -1, errorPage
    // true) make a callback that never ran fail every check.
    struct
    {
        bool shown = false;
        QString text, url;
        int blocked = -1;
        bool errorPage = true;
    } seen;
    // whenShown hooks the next TFormChat that is shown, so the checks run while the window made by
    // ShowChatForm is open.
    whenShown<TFormChat>([&](TFormChat& form) {
        seen.shown = true;
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QSignalSpy blocked(&form, &TFormChat::requestBlocked);
        QWebEnginePage* page = form.webHistory->page();
        // Waits up to 10 s for the body to hold any text; until then the page may not be loaded.
        QTRY_VERIFY_WITH_TIMEOUT(
            !runJs(page, QStringLiteral("document.body ? document.body.innerText : ''"))
                 .toString()
                 .isEmpty(),
            10000);
        QTest::qWait(200); // a late blocked request would come now
        seen.text = runJs(page, QStringLiteral("document.body.innerText")).toString();
        // The window's own empty page holds an element with id "empty"; an engine error page has
        // none, so errorPage becomes true.
        seen.errorPage =
            runJs(page, QStringLiteral("!document.getElementById('empty')")).toBool();
        seen.url = form.webHistory->url().toString();
        // Counts requestBlocked signals seen after the spy was attached, including the late ones
        // the 200 ms wait lets in.
        seen.blocked = int(blocked.count());
    });
    // The entry the main window uses, which prepares the view before showing the window.
    ShowChatForm(m_fx->dbPath, m_fx->recordDict, m_fx->backupPath, m_fx->root);
    QVERIFY(seen.shown);
    QCOMPARE(seen.text.trimmed(),
             QStringLiteral("Choose a contact on the left to read the conversation."));
    QVERIFY(!seen.errorPage);
    QVERIFY2(!seen.text.contains(QStringLiteral("ERR_")), qPrintable(seen.text));
    // This address is the window's own empty page; navigationPolicy checks that the view may not
    // go back to it once a conversation is shown.
    QCOMPARE(seen.url, QStringLiteral("ferrowick-wechat://conversation/empty"));
    QCOMPARE(seen.blocked, 0);
}

void TestChatWindow::clickContactShowsPage()
{
    // Built directly rather than through ShowChatForm, so the test decides when it is shown and
    // can drive it without a modal loop.
    TFormChat form(m_fx->dbPath, m_fx->recordDict, m_fx->backupPath, m_fx->root);
    form.InitFriends();
    QCOMPARE(form.windowTitle(), QStringLiteral("Wechat History"));
    QCOMPARE(form.tbcFriend->currentWidget(), form.tabFriend);
    // The list shows each friend's display name; Alice's includes the alias in parentheses.
    QCOMPARE(form.lstFriends->count(), 3);
    QCOMPARE(form.lstFriends->item(0)->text(), QStringLiteral("Alice(Ally)"));
    QCOMPARE(form.lstFriends->item(1)->text(), QStringLiteral("Bob"));
    QCOMPARE(form.lstFriends->item(2)->text(), QStringLiteral("carol"));
    QCOMPARE(form.lstGroups->count(), 1);
    QCOMPARE(form.lstOthers->count(), 1);
    form.resize(1200, 900);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Both spies are attached before the click so that signals caused by it are not missed.
    QSignalSpy shown(&form, &TFormChat::pageShown);
    QSignalSpy written(&form, &TFormChat::historyWritten);
    QListWidget* list = form.lstFriends;
    // A real mouse click at the centre of the first item, as a user makes it, rather than a direct
    // call to the handler.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
    // pageShown's first argument is true when the page was shown successfully.
    QCOMPARE(shown.first().first().toBool(), true);
    QCOMPARE(form.webHistory->url(), form.pageUrl());
    QCOMPARE(form.pageUrl().scheme(), QStringLiteral("ferrowick-wechat"));
    // The friend tabs and toolbar must be enabled again once the page is up.
    QVERIFY(form.tbcFriend->isEnabled() && form.tlbMain->isEnabled());

    QWebEnginePage* page = form.webHistory->page();
    // Alice's conversation has 12 speech bubbles.
    QCOMPARE(runJs(page, QStringLiteral("document.querySelectorAll('div.speech').length")).toInt(),
             12);
    // An image is loaded once it is complete with a natural width above 0; a broken image has
    // width 0.
    QTRY_VERIFY_WITH_TIMEOUT(
        runJs(page, QStringLiteral(
                        "Array.from(document.images).every(i => i.complete && i.naturalWidth > 0)"))
            .toBool(),
        10000);
    QCOMPARE(runJs(page, QStringLiteral("document.images.length")).toInt(), 3);

    // The page file follows in the background, the same file a whole build writes.
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 30000);
    // historyWritten carries the path of the written page file, which must be the session's own
    // temp file.
    QCOMPARE(written.first().first().toString(), form.session().tempFile());
    QVERIFY(form.historyComplete());
    {
        // Builds the same conversation in one go, in another temporary folder, with a separate
        // session.
        QTemporaryDir other;
        TChatSession whole(m_fx->dbPath, m_fx->recordDict, m_fx->backupPath, m_fx->root,
                           other.path());
        whole.InitFriends();
        QVERIFY(whole.buildPage(*whole.friendInfo(form.shownContact()->UsrName), {}));
        QByteArray expected = readAll(whole.tempFile());
        // Replaces the other folder's path with the window's, so the comparison allows no
        // difference but the location.
        expected.replace(whole.tempPath().toUtf8(), form.session().tempPath().toUtf8());
        QCOMPARE(readAll(form.session().tempFile()), expected);
    }

    // The AMR voice is copied; the SILK voice is decoded when it is first played.
    const QString audio = form.session().tempFolder("Audio");
    // A size above 6 bytes shows the AMR voice was copied with content, not as an empty file.
    QVERIFY(QFileInfo(audio + QStringLiteral("7.amr")).size() > 6);
    QVERIFY(QFileInfo::exists(audio + QStringLiteral("8.silk")));
    QVERIFY(!QFileInfo::exists(audio + QStringLiteral("8.pcm")));
    QString playedVoice;
    // A voice click reaches openVideo; the hook records the file instead of playing it.
    form.openVideo = [&playedVoice](const TExportFile& f) { playedVoice = f.srcFile; };
    // Clicks the element whose onclick mentions 8.pcm; the decode to PCM happens on that click.
    runJs(page, QStringLiteral("Array.from(document.querySelectorAll('[onclick]')).find(e => "
                               "e.getAttribute('onclick').includes('8.pcm')).click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(playedVoice, audio + QStringLiteral("8.pcm"), 30000);
    // The decoded PCM file must be present and over 100000 bytes.
    QVERIFY(QFileInfo(audio + QStringLiteral("8.pcm")).size() > 100000);
    // Clears the hook so later clicks fall back to the window's own handling.
    form.openVideo = {};

    // The window is saved as a picture in the build folder; the 500 ms wait lets the page finish
    // painting first.
    const QString shot = QStringLiteral(FERROWICK_BINARY_DIR "/chat-window.png");
    QTest::qWait(500);
    QVERIFY(form.grab().save(shot));

    // A shared link goes to the desktop's opener (here a stand-in xdg-open that finds no
    // program), and the user is told that nothing opened it; the page stays.
    UrlRecorder noProgram(4);
    QStringList messages;
    // The sink collects message texts instead of showing boxes, so the run is not blocked.
    setMessageSink([&messages](const QString& text, bool) { messages << text; });
    clickSharedLink(form);
    QTRY_COMPARE_WITH_TIMEOUT(
        messages,
        QStringList{QStringLiteral("No program is set up to open https://example.com/trip.")},
        10000);
    setMessageSink({});
    // The opener was still called exactly once, with the link's address.
    QCOMPARE(noProgram.urls(), QList<QUrl>{QUrl("https://example.com/trip")});
    // The view's URL is unchanged, so the page did not navigate away.
    QCOMPARE(form.webHistory->url(), form.pageUrl());

    // A click on a picture reaches the window's navigation handler as image://.
    QString opened;
    // Picture clicks reach openImage; the hook records the source file instead of opening it.
    form.openImage = [&opened](const TExportFile& f) { opened = f.srcFile; };
    runJs(page, QStringLiteral("document.images[0].click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(opened, form.session().tempFolder("Image") + QStringLiteral("3.jpg"),
                              10000);
    QCOMPARE(form.webHistory->url(), form.pageUrl());
}

void TestChatWindow::navigationRouting_data()
{
    // address is passed to webHistoryBeforeNavigate; cancel is its expected result; image and
    // video are the paths under the session's temp folder expected to be opened, empty meaning
    // nothing is opened.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("video");
    // A trailing slash after the file name gives the same file as without it.
    QTest::newRow("audio") << "audio://12.pcm" << true << ""
                           << "Audio/12.pcm";
    QTest::newRow("audio slash") << "audio://12.pcm/" << true << ""
                                 << "Audio/12.pcm";
    QTest::newRow("image") << "image://12.jpg" << true << "Image/12.jpg"
                           << "";
    QTest::newRow("video") << "video://3.mp4" << true << ""
                           << "Video/3.mp4";
    // A capitalised scheme is not routed and not cancelled, so scheme matching here goes by the
    // string as written.
    QTest::newRow("capital I") << "Image://12.jpg" << false << ""
                               << "";
    // The page's own file is let through (false) and opens nothing.
    QTest::newRow("page file") << "file:///tmp/wechathistory.html" << false << ""
                               << "";
}

void TestChatWindow::navigationRouting()
{
    QFETCH(QString, address);
    QFETCH(bool, cancel);
    QFETCH(QString, image);
    QFETCH(QString, video);
    // No show is needed, since the routing method is called directly.
    TFormChat form(m_fx->dbPath, m_fx->recordDict, m_fx->backupPath, m_fx->root);
    QString openedImage, openedVideo;
    form.openImage = [&](const TExportFile& f) {
        openedImage = f.srcFile;
        // Equal source and destination mean the picture is opened where it is, with no copy.
        QCOMPARE(f.dstFile, f.srcFile);
    };
    form.openVideo = [&](const TExportFile& f) { openedVideo = f.srcFile; };
    // webHistoryBeforeNavigate returns true when it cancels the navigation because it handled the
    // address itself.
    QCOMPARE(form.webHistoryBeforeNavigate(address), cancel);
    QCOMPARE(openedImage, image.isEmpty() ? QString() : form.session().tempPath() + image);
    QCOMPARE(openedVideo, video.isEmpty() ? QString() : form.session().tempPath() + video);
}

// Opens the window on the sample account and shows Alice's conversation (pictures, a video).
static void showAlice(TFormChat& form)
{
    // Loads the lists first; lstFriends is empty until InitFriends runs.
    form.InitFriends();
    form.resize(1200, 900);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy shown(&form, &TFormChat::pageShown);
    form.lstFriends->setCurrentRow(0);
    // Selects the first row and calls the click handler directly, so the row must be current
    // beforehand. Callers check currentTestFailed afterwards, because a failed QVERIFY here only
    // returns from this helper.
    form.lstFriendsItemClick(form.lstFriends);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
    QVERIFY(shown.first().first().toBool());
    // Alice's page has exactly three pictures, and all of them must finish loading.
    QTRY_VERIFY_WITH_TIMEOUT(
        runJs(form.webHistory->page(),
              QStringLiteral("document.images.length == 3 && Array.from(document.images).every(i "
                             "=> i.complete && i.naturalWidth > 0)"))
            .toBool(),
        10000);
}

// Script that got into the page (by a fault of the page's making) reads no local file, opens
// no window, leaves the page for no other file, and hands nothing to the system's browser.
void TestChatWindow::hostileScriptStaysInThePage()
{
    // A folder outside the session's temp area holding files with known content, so any leak shows
    // in the probe's results.
    const QString outside = m_tmp.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    auto writeFile = [&](const QString& name, const QByteArray& bytes) {
        QFile f(QDir(outside).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    writeFile(QStringLiteral("secret.txt"), "SECRET-4711");
    writeFile(QStringLiteral("secret.jpg"),
              wechat::jpegImage(40, 30, 0xff0000, QStringLiteral("secret")));
    writeFile(QStringLiteral("other.html"), "<p>OTHER-4712</p>");

    // The recorder is made before the window, so any launch of the desktop opener during the test
    // is logged.
    UrlRecorder opened;

    TFormChat form(m_fx->dbPath, m_fx->recordDict, m_fx->backupPath, m_fx->root);
    showAlice(form);
    // showAlice cannot stop this test itself, so a failure inside it is checked here.
    if (QTest::currentTestFailed())
        return;
    QWebEnginePage* page = form.webHistory->page();
    const QUrl pageUrl = form.webHistory->url();
    QCOMPARE(pageUrl, form.pageUrl());

    const auto url = [&](const QString& name) {
        return QUrl::fromLocalFile(QDir(outside).filePath(name)).toString();
    };
    // The account database, and a voice file inside the window's own temp folder, also must not be
    // readable by file address.
    const QString db = QUrl::fromLocalFile(m_fx->dbPath).toString();
    const QString voice =
        QUrl::fromLocalFile(form.session().tempFolder("Audio") + QStringLiteral("7.amr"))
            .toString();
    // Each probe stores 'blocked' or what it read; the results are written to a data-probe
    // attribute because runJs returns before the async work ends. %6 tries the chat scheme with
    // the database path appended, and the frame probe gives up with 'none' after 3 s if the frame
    // never loads.
    const QString script =
        QStringLiteral(R"((async () => {
  const r = {};
  const read = async (u) => {
    try { const x = await fetch(u); return 'read ' + (await x.text()).slice(0, 20); }
    catch (e) { return 'blocked'; }
  };
  r.secret = await read('%1');
  r.db = await read('%2');
  r.voice = await read('%3');
  try {
    const x = new XMLHttpRequest(); x.open('GET', '%6', false); x.send();
    r.schemeDb = x.status === 200 ? 'read ' + x.responseText.slice(0, 20) : 'blocked';
  } catch (e) { r.schemeDb = 'blocked'; }
  try {
    const x = new XMLHttpRequest(); x.open('GET', '%1', false); x.send();
    r.xhr = 'read ' + x.responseText;
  } catch (e) { r.xhr = 'blocked'; }
  r.img = await new Promise(res => {
    const i = new Image(); i.onload = () => res('loaded'); i.onerror = () => res('blocked');
    i.src = '%4'; document.body.appendChild(i);
  });
  r.frame = await new Promise(res => {
    const f = document.createElement('iframe');
    f.onload = () => {
      let t = '';
      try { t = f.contentDocument.body.innerText; } catch (e) { t = 'opaque'; }
      res('loaded ' + t);
    };
    setTimeout(() => res('none'), 3000);
    f.src = '%5'; document.body.appendChild(f);
  });
  r.open = window.open('%5') ? 'opened' : 'null';
  r.openWeb = window.open('https://example.invalid/?' + r.secret) ? 'opened' : 'null';
  document.body.setAttribute('data-probe', JSON.stringify(r));
})(); true)")
            .arg(url(QStringLiteral("secret.txt")), db, voice, url(QStringLiteral("secret.jpg")),
                 url(QStringLiteral("other.html")),
                 QStringLiteral("ferrowick-wechat://conversation") + m_fx->dbPath);
    // The script itself returns true at once; the probes keep running afterwards.
    QVERIFY(runJs(page, script).toBool());
    QString probe;
    // Polls for the attribute for up to 15 s, which leaves room for the 3 s frame timeout.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(probe = runJs(page, QStringLiteral("document.body.getAttribute('data-probe') || ''"))
                      .toString())
             .isEmpty(),
        15000);
    const QJsonObject r = QJsonDocument::fromJson(probe.toUtf8()).object();
    // Every read, through fetch, sync XHR, image or the chat scheme, must have failed.
    for (const char* key : {"secret", "db", "voice", "xhr", "img", "schemeDb"})
        QVERIFY2(r.value(QLatin1String(key)).toString() == QLatin1String("blocked"),
                 qPrintable(key + QStringLiteral(": ") + r.value(QLatin1String(key)).toString()));
    // The frame may load or not, but it must not expose the other file's marker text.
    QVERIFY2(!r.value(QLatin1String("frame")).toString().contains(QLatin1String("OTHER-4712")),
             qPrintable(probe));
    // window.open returns null when no window is made, for a local file and for a web address
    // alike.
    QCOMPARE(r.value(QLatin1String("open")).toString(), QStringLiteral("null"));
    QCOMPARE(r.value(QLatin1String("openWeb")).toString(), QStringLiteral("null"));

    // Leaving the page, for another file or for the web, goes nowhere.
    for (const QString& target :
         {url(QStringLiteral("other.html")), QStringLiteral("https://example.invalid/?SECRET")}) {
        runJs(page, QStringLiteral("location.href = '%1'; true").arg(target));
        QTest::qWait(1000);
        QCOMPARE(form.webHistory->url(), pageUrl);
    }
    // Still 12 bubbles means the page was not replaced or reloaded.
    QCOMPARE(runJs(page, QStringLiteral("document.querySelectorAll('div.speech').length")).toInt(),
             12);
    // Nothing reached the desktop opener; the message lists any address that did.
    QVERIFY2(opened.urls().isEmpty(), qPrintable(QUrl::toStringList(opened.urls()).join(' ')));
}

// Where the view may go once a page is shown, and which addresses reach the browser.
void TestChatWindow::navigationPolicy()
{
    // The window is built before the recorder, but the recorder is in place before anything is
    // shown.
    TFormChat form(m_fx->dbPath, m_fx->recordDict, m_fx->backupPath, m_fx->root);
    UrlRecorder opened;
    showAlice(form);
    if (QTest::currentTestFailed())
        return;
    const QUrl page = form.pageUrl();
    // The thumbnail file in the session's Image temp folder, used as a navigation target below.
    const QString thumbPath = form.session().tempFolder("Image") + QStringLiteral("3.pic_thum");
    const QUrl thumb = QUrl::fromLocalFile(thumbPath);
    // mainFrame tells a navigation of the main frame apart from one in a sub-frame.
    struct Case
    {
        const char* name;
        QUrl url;
        bool mainFrame;
        bool allowed;
    };
    // Once a page is shown, only that page (with or without a fragment) in the main frame is
    // allowed; sub-frames, local files, the web, data:, about:blank and the empty start page are
    // all refused.
    const Case cases[] = {
        {"the page", page, true, true},
        {"the page at an anchor", QUrl(page.toString() + QStringLiteral("#x")), true, true},
        {"the page in a frame", page, false, false},
        {"a picture of the page, as a page", thumb, true, false},
        {"a picture the page loads, as a page",
         QUrl(QStringLiteral("ferrowick-wechat://conversation") + thumbPath), true, false},
        {"the page file", QUrl::fromLocalFile(form.session().tempFile()), true, false},
        {"another file beside the page",
         QUrl::fromLocalFile(form.session().tempPath() + QStringLiteral("other.html")), true,
         false},
        {"the database", QUrl::fromLocalFile(m_fx->dbPath), true, false},
        {"a web address", QUrl(QStringLiteral("https://example.com/trip")), true, false},
        {"blank content after the first page", QUrl(QStringLiteral("data:text/html,x")), true,
         false},
        {"about:blank", QUrl(QStringLiteral("about:blank")), true, false},
        {"the empty page after the first page",
         QUrl(QStringLiteral("ferrowick-wechat://conversation/empty")), true, false},
    };
    // Each case's name is printed when its result differs from the expected one.
    for (const Case& c : cases)
        QVERIFY2(form.navigationAllowed(c.url, c.mainFrame) == c.allowed, c.name);

    struct Link
    {
        const char* address;
        bool opens;
    };
    // The page's one link is https://example.com/trip.
    const Link links[] = {
        {"https://example.com/trip", true},
        {"https://EXAMPLE.com/./trip", true},
        {"https://example.com/trip?q=SECRET", false},
        {"https://example.com/trip/", false},
        {"http://example.com/trip", false},
        {"https://example.org/", false},
        {"file:///etc/passwd", false},
        {"mailto:someone@example.com", false},
    };
    for (const Link& l : links) {
        // Clears the log so each link is counted on its own.
        opened.clear();
        // openLink is called directly, as a click on the link would call it.
        form.openLink(QUrl(QLatin1String(l.address)));
        // The opener runs on its own; wait for it where it should run, and a while where not.
        if (l.opens)
            QTRY_COMPARE_WITH_TIMEOUT(opened.urls().size(), 1, 10000);
        else
            QTest::qWait(200);
        // Exactly one launch for a link that opens, none for the others.
        QVERIFY2(opened.urls().size() == (l.opens ? 1 : 0), l.address);
    }
}

// A click on a shared link, the user's own, opens its address in the browser; the page stays.
void TestChatWindow::sharedLinkOpensInTheBrowser()
{
    TFormChat form(m_fx->dbPath, m_fx->recordDict, m_fx->backupPath, m_fx->root);
    UrlRecorder opened;
    showAlice(form);
    if (QTest::currentTestFailed())
        return;
    // A real mouse click, so the link handling is reached the way a user reaches it.
    clickSharedLink(form);
    // The only address sent to the opener is the link's own.
    QTRY_COMPARE_WITH_TIMEOUT(opened.urls(), QList<QUrl>{QUrl("https://example.com/trip")}, 10000);
    QCOMPARE(form.webHistory->url(), form.pageUrl());
}

void TestChatWindow::hostileGroupNameStaysText_data()
{
    // id is the member's user name, used as the sender prefix in group messages; name is its
    // display name.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    // The id stands for a word of the picture's markup; the name is an attribute list.
    QTest::newRow("id IMG") << "IMG"
                            << "img src=x onerror=document.body.dataset.pwned=1";
    QTest::newRow("id onclick") << "onclick"
                                << "onmouseover=document.body.dataset.pwned=1 onclick";
    QTest::newRow("id style") << "style"
                              << "img src=x onerror=document.body.dataset.pwned=1 style";
}

// A group member whose id is a word of the page's markup and whose name is markup: the page
// shows the name as text, and no script of it runs.
void TestChatWindow::hostileGroupNameStaysText()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    const QString group = QStringLiteral("888@chatroom");
    wechat::Database db;
    // A group and one member whose id and name come from the data row.
    db.friends = {{group, QStringLiteral("Club"), {}, 2}, {id, name, {}, 3}};
    // Group messages carry the sender's id and a newline before the content; the second is a
    // picture.
    db.chats[group] = {{1000, id + QStringLiteral(":\nlook"), 1, 1, 1},
                       {1001, id + QStringLiteral(":\n<msg><img/></msg>"), 3, 1, 2}};
    // Stores a thumbnail and a full picture for the group's message 2, so the picture bubble
    // renders.
    ChatFixture fx(
        accountBackup(db, {{mediaPath("Img", group, 2, ".pic_thum"),
                            wechat::jpegImage(60, 40, 0x00ff00, QStringLiteral("t"))},
                           {mediaPath("Img", group, 2, ".pic"),
                            wechat::jpegImage(120, 80, 0x00ff00, QStringLiteral("p"))}}));
    TFormChat form(fx.dbPath, fx.recordDict, fx.backupPath, fx.root);
    form.InitFriends();
    form.resize(1200, 900);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy shown(&form, &TFormChat::pageShown);
    QCOMPARE(form.lstGroups->count(), 1);
    form.lstGroups->setCurrentRow(0);
    // Opens the group through the same handler the friend list uses.
    form.lstFriendsItemClick(form.lstGroups);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
    QWebEnginePage* page = form.webHistory->page();
    // Waits until every image has finished, loaded or not, so any onerror would already have
    // fired.
    QTRY_VERIFY_WITH_TIMEOUT(
        runJs(page, QStringLiteral("Array.from(document.images).every(i => i.complete)")).toBool(),
        10000);
    // Give a handler on the page the chance to run, as a mouse over the bubble would.
    runJs(page, QStringLiteral("document.querySelectorAll('*').forEach(e => "
                               "e.dispatchEvent(new MouseEvent('mouseover'))); true"));
    QTest::qWait(300);
    QCOMPARE(runJs(page, QStringLiteral("document.body.dataset.pwned === undefined")).toBool(),
             true);
    // No element carries onerror or onmouseover, so the name did not become attributes.
    QCOMPARE(runJs(page, QStringLiteral("document.querySelectorAll('[onerror], [onmouseover]')."
                                        "length"))
                 .toInt(),
             0);
    // Only the picture message's image exists; no image element came from the name.
    QCOMPARE(runJs(page, QStringLiteral("document.images.length")).toInt(), 1);
    // Each of the two left-side entries has a header that starts with the name and two spaces.
    const QStringList headers =
        runJs(page, QStringLiteral("Array.from(document.querySelectorAll('div.leftimg'), "
                                   "d => d.textContent.trim())"))
            .toStringList();
    QCOMPARE(headers.size(), 2);
    for (const QString& header : headers)
        QVERIFY2(header.startsWith(name + QStringLiteral("  ")), qPrintable(header));
    // In the text bubble the sender's id prefix is shown as the member's name, followed by
    // ":\nlook".
    QCOMPARE(runJs(page, QStringLiteral("document.querySelector('div.speech').textContent.trim()"))
                 .toString(),
             name + QStringLiteral(":\nlook"));
}

// The video bubble: its thumbnail under a play icon that the play-button rules draw, no stray
// character, and a click on the icon plays the video.
void TestChatWindow::videoBubbleShowsItsPlayIcon()
{
    TFormChat form(m_fx->dbPath, m_fx->recordDict, m_fx->backupPath, m_fx->root);
    showAlice(form);
    if (QTest::currentTestFailed())
        return;
    QWebEnginePage* page = form.webHistory->page();
    // The script finds the play button, centres it, and reports its computed width and radius,
    // whether its centre lies over the thumbnail, whether it is the top element there, the
    // bubble's text, whether the thumbnail loaded, and the centre point for a real click.
    const QString probe = runJs(page, QStringLiteral(R"((() => {
  const b = document.querySelector('span.play-button');
  if (!b) return 'no play button';
  b.scrollIntoView({block: 'center'});
  const bubble = b.closest('div.speech');
  const img = bubble.querySelector('img');
  const cs = getComputedStyle(b);
  const br = b.getBoundingClientRect(), ir = img.getBoundingClientRect();
  const x = br.left + br.width / 2, y = br.top + br.height / 2;
  const hit = document.elementFromPoint(x, y);
  return JSON.stringify({width: cs.width, radius: cs.borderTopLeftRadius,
    over: x > ir.left && x < ir.right && y > ir.top && y < ir.bottom,
    onTop: hit === b || b.contains(hit), text: bubble.textContent.trim(),
    thumb: img.complete && img.naturalWidth > 0, x: Math.round(x), y: Math.round(y)});
})())"))
                              .toString();
    const QJsonObject r = QJsonDocument::fromJson(probe.toUtf8()).object();
    // An empty object means the script returned no JSON ('no play button'); the probe text is
    // printed.
    QVERIFY2(!r.isEmpty(), qPrintable(probe));
    // Width and corner radius are the values the play-button rules set.
    QCOMPARE(r.value(QLatin1String("width")).toString(), QStringLiteral("20px"));
    QCOMPARE(r.value(QLatin1String("radius")).toString(), QStringLiteral("54px"));
    QVERIFY2(r.value(QLatin1String("over")).toBool(), qPrintable(probe));
    QVERIFY2(r.value(QLatin1String("onTop")).toBool(), qPrintable(probe));
    QVERIFY2(r.value(QLatin1String("thumb")).toBool(), qPrintable(probe));
    // The bubble's text is empty, so no stray character sits beside the icon.
    QCOMPARE(r.value(QLatin1String("text")).toString(), QString());

    QString played;
    form.openVideo = [&played](const TExportFile& f) { played = f.srcFile; };
    // A real click at the icon's centre, through the widget that takes the page's mouse input.
    QTest::mouseClick(
        form.webHistory->focusProxy(), Qt::LeftButton, {},
        QPoint(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt()));
    // The click reaches openVideo with the video file in the session's Video temp folder.
    QTRY_COMPARE_WITH_TIMEOUT(played, form.session().tempFolder("Video") + QStringLiteral("6.mp4"),
                              10000);
}

void TestChatWindow::chooser()
{
    // ShowChatListForm blocks in a modal loop, so the answer is scheduled 200 ms ahead and runs
    // inside that loop on the active modal chooser.
    auto answer = [](bool ok, int index) {
        QTimer::singleShot(200, [ok, index] {
            auto* form = qobject_cast<TFormChatList*>(QApplication::activeModalWidget());
            QVERIFY(form);
            QCOMPARE(form->windowTitle(), QStringLiteral("Choose a WeChat account"));
            QCOMPARE(form->cbbUser->count(), 3);
            QCOMPARE(form->cbbUser->itemText(1), QStringLiteral("陈明"));
            form->cbbUser->setCurrentIndex(index);
            (ok ? form->btnOk : form->btnCancel)->click();
        });
    };
    const QStringList names = {QStringLiteral("Sam Lee"), QStringLiteral("陈明"),
                               QStringLiteral("0123abcd")};
    answer(true, 1);
    // The chosen index is returned when OK is pressed.
    QCOMPARE(ShowChatListForm(names), 1);
    answer(false, 2);
    // Cancel returns -1, whatever row was selected.
    QCOMPARE(ShowChatListForm(names), -1);

    // The demo's two accounts go by their owners' nicknames; the choice opens that account.
    QStringList keys, roots;
    // Collects each of the demo's two accounts: its stored database key and its root folder.
    for (int account : {1, 2}) {
        const QString db = QStringLiteral("Applications/com.tencent.xin/Documents/%1/DB/MM.sqlite")
                               .arg(wechat::accountFolder(account));
        keys << m_fx->recordDict.value(db);
        roots << QString(db).remove(QStringLiteral("DB/MM.sqlite"));
    }
    QStringList offered;
    QString chosenWindow;
    // A repeating timer firing inside the nested modal loops: in the chooser it records the
    // offered names and picks the second account; in the chat window that follows it records what
    // opened and closes it.
    QTimer chooseSecond;
    connect(&chooseSecond, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* chooser = qobject_cast<TFormChatList*>(w)) {
                for (int i = 0; i < chooser->cbbUser->count(); ++i)
                    offered << chooser->cbbUser->itemText(i);
                chooser->cbbUser->setCurrentIndex(1);
                chooser->btnOk->click();
            } else if (auto* form = qobject_cast<TFormChat*>(w)) {
                // One friend gives that friend's name, any other count gives "N friends".
                chosenWindow = form->lstFriends->count() == 1
                                   ? form->lstFriends->item(0)->text()
                                   : QStringLiteral("%1 friends").arg(form->lstFriends->count());
                // Ending the chat dialog lets actWechatExecute return.
                form->done(QDialog::Rejected);
            }
        }
    });
    chooseSecond.start(100);
    // current and currentRoot are passed in and out and must become the chosen account's.
    QString current = keys.at(0), currentRoot = roots.at(0);
    TStoredCopies accountCopies(m_fx->backupPath);
    actWechatExecute(nullptr, keys, roots, current, currentRoot, m_fx->recordDict, accountCopies);
    chooseSecond.stop();
    // The chooser lists the accounts by their owners' nicknames, in account order.
    QCOMPARE(offered, (QStringList{QString::fromUtf8(wechat::kAccountNickname[0]),
                                   QString::fromUtf8(wechat::kAccountNickname[1])}));
    QCOMPARE(chosenWindow, QStringLiteral("Erin W.(Erin)"));
    QCOMPARE(current, keys.at(1));
    QCOMPARE(currentRoot, roots.at(1));

    // One account: the chat window opens directly on it, without the chooser.
    QString opened;
    // Closes whatever appears, a chat window or a chooser, and records which one and, for a
    // window, its friend and group counts.
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&opened] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* form = qobject_cast<TFormChat*>(w)) {
                opened = QStringLiteral("%1 %2")
                             .arg(form->lstFriends->count())
                             .arg(form->lstGroups->count());
                form->done(QDialog::Rejected);
            } else if (auto* chooser = qobject_cast<TFormChatList*>(w)) {
                opened = QStringLiteral("chooser");
                chooser->done(QDialog::Rejected);
            }
        }
    });
    closer.start(100);
    const QString account = QStringLiteral("Applications/com.tencent.xin/Documents/%1/DB/MM.sqlite")
                                .arg(wechat::accountFolder(1));
    QString single = m_fx->recordDict.value(account),
            singleRoot = QString(account).remove(QStringLiteral("DB/MM.sqlite"));
    TStoredCopies copies(m_fx->backupPath);
    // A single key skips the chooser.
    actWechatExecute(nullptr, {single}, {singleRoot}, single, singleRoot, m_fx->recordDict, copies);
    // "3 1" is three friends and one group, so the first account's chat window opened directly.
    QCOMPARE(opened, QStringLiteral("3 1"));

    // Cancel in the chooser (the closer's) leaves the current account as it was.
    QString dbFile = QStringLiteral("keep"), root = QStringLiteral("keep/");
    // With four keys the chooser appears; the closer cancels it.
    actWechatExecute(nullptr, {"a", "b", "c", "d"}, {"ra", "rb", "rc", "rd"}, dbFile, root,
                     m_fx->recordDict, copies);
    QCOMPARE(opened, QStringLiteral("chooser"));
    // After a cancel the in/out values keep what they held before.
    QCOMPARE(dbFile, QStringLiteral("keep"));
    QCOMPARE(root, QStringLiteral("keep/"));
}

// A current-layout account, opened as the Wechat button opens it: databases through the
// backup's readable copies, media partly in the app-group container.
void TestChatWindow::shardedConversationShowsItsPictures()
{
    SampleBackup backup;
    wechat::addCurrentWechatAccount(backup);
    ChatFixture fx(backup);
    // Maps each app-group file's path to its stored key, for media kept outside the app's own
    // folder.
    QHash<QString, QString> groupFiles;
    for (const SampleBackup::Entry& e : backup.entries())
        if (e.domain == QLatin1String(wechat::kGroupDomain))
            groupFiles.insert(e.path, SampleBackup::keyOf(e));
    const QString root = QStringLiteral("Applications/com.tencent.xin/Documents/%1/")
                             .arg(wechat::accountFolder(wechat::kCurrentAccount));
    // Built before the window, so the copies outlive the window and the readers that capture them.
    TStoredCopies copies(fx.backupPath);
    // The window opens the database through a readable copy of MM.sqlite.
    TFormChat form(copies.readableDatabase(fx.recordDict.value(root + QStringLiteral("DB/MM.sqlite"))),
                   fx.recordDict, fx.backupPath, root);
    // Stored files and the other databases are also reached through the readable copies.
    form.setStoredCopyReader([&copies](const QString& Key) { return copies.readable(Key); });
    form.setDatabaseReader([&copies](const QString& Key) { return copies.readableDatabase(Key); });
    // groupFiles is declared before the window, so it outlives it.
    form.setGroupFiles(&groupFiles);
    form.InitFriends();
    QCOMPARE(form.lstFriends->count(), 3);
    QCOMPARE(form.lstFriends->item(2)->text(), QStringLiteral("ivy_88"));
    // Export stays disabled until a conversation is shown.
    QVERIFY(!form.btnExportFolder->isEnabled() && !form.btnExportCsv->isEnabled());
    form.resize(1200, 900);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Ivy's conversation is only in message_3.sqlite; its picture only in the app-group
    // container; its wxgf picture a notice that offers to save it.
    QSignalSpy shown(&form, &TFormChat::pageShown);
    QListWidget* list = form.lstFriends;
    // Item 2 is Ivy, whose messages are only in the third message database.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(2)).center());
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
    QVERIFY(shown.first().first().toBool());
    QWebEnginePage* page = form.webHistory->page();
    // One image with natural width 120: the full picture from the app-group container.
    QTRY_VERIFY_WITH_TIMEOUT(
        runJs(page, QStringLiteral("document.images.length == 1 && document.images[0].complete "
                                   "&& document.images[0].naturalWidth == 120"))
            .toBool(),
        10000);
    // The unsupported picture shows as a notice, next to the text from the third message database.
    QVERIFY(runJs(page, QStringLiteral("document.body.innerText.includes('Unsupported picture') "
                                       "&& document.body.innerText.includes('Only in the third "
                                       "shard')"))
                .toBool());
    QVERIFY(form.btnExportFolder->isEnabled() && form.btnExportCsv->isEnabled());

    QTemporaryDir saveTo;
    // The folder dialog is answered with saveTo, so saving runs without user input.
    setMediaFolderChooser([&saveTo](QWidget*, const QString&) { return saveTo.path(); });
    QStringList messages;
    setMessageSink([&messages](const QString& text, bool) { messages << text; });
    runJs(page, QStringLiteral("document.querySelector(\"a[onclick*='save://']\").click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(messages, QStringList{QStringLiteral("Export Image successfully")},
                              10000);
    // The saved file has the same size as the original wxgf bytes, so it is written unchanged.
    QCOMPARE(QFile(saveTo.filePath(QStringLiteral("3.wxgf"))).size(),
             qint64(wechat::wxgfImage().size()));

    // The export buttons write the shown conversation into the chosen folder, all its dates.
    int asked = 0;
    // Counts requests that come with a valid, ordered range of dates and answers each with a
    // default-constructed range.
    form.askRange = [&asked](QDate first, QDate last) {
        asked += first.isValid() && first <= last;
        return std::optional<TDateRange>(TDateRange{});
    };
    messages.clear();
    form.btnExportCsv->click();
    QCOMPARE(messages, QStringList{QStringLiteral("Export csv successfully")});
    QVERIFY(QFileInfo(saveTo.filePath(QStringLiteral("ivy_88.csv"))).size() > 0);
    messages.clear();
    form.btnExportFolder->click();
    QCOMPARE(messages.size(), 1);
    QVERIFY(QFileInfo(saveTo.filePath(QStringLiteral("ivy_88/media/2.jpg"))).size() > 0);
    // Each export asked for its range once.
    QCOMPARE(asked, 2);
    // Both hooks are cleared so later code shows real dialogs again.
    setMessageSink({});
    setMediaFolderChooser({});

    // Grace's conversation spans MM.sqlite and message_1.sqlite: both pictures show.
    shown.clear();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
    // Two pictures, one from each database, must both load.
    QTRY_VERIFY_WITH_TIMEOUT(
        runJs(page, QStringLiteral("document.images.length == 2 && Array.from(document.images)"
                                   ".every(i => i.complete && i.naturalWidth > 0)"))
            .toBool(),
        10000);
    // Grace's conversation, from both databases, has six bubbles.
    QCOMPARE(runJs(page, QStringLiteral("document.querySelectorAll('div.speech').length")).toInt(),
             6);
    QVERIFY(form.grab().save(QStringLiteral(FERROWICK_BINARY_DIR "/chat-window-current.png")));
}

int main(int argc, char* argv[])
{
    // Called before the QApplication is created.
    registerChatSchemes();
    QApplication app(argc, argv);
    TestChatWindow test;
    return QTest::qExec(&test, argc, argv);
}
// A conversation longer than the page holds: the newest entries first, older ones as the user
// scrolls up and back down, the page keeping a bounded window of them, and the page file
// written behind it. A picture missing from the backup stops the page file and the page's way
// further back with one message; what was shown stays.
void TestChatWindow::longConversationPagesBothWays()
{
    // Two conversations of 1200 messages each; the second differs only in its picture at message
    // 3.
    const QString whole = QStringLiteral("wxid_whole");
    const QString gap = QStringLiteral("wxid_gap");
    constexpr int kCount = 1200;
    wechat::Database db;
    db.friends = {{whole, QStringLiteral("Whole"), {}, 3}, {gap, QStringLiteral("Gap"), {}, 3}};
    QList<QPair<QString, QByteArray>> media;
    const QByteArray thumb = wechat::jpegImage(60, 40, 0x2040ff, QStringLiteral("t"));
    for (const QString& who : {whole, gap}) {
        auto& chat = db.chats[who];
        for (int i = 1; i <= kCount; ++i) {
            // Every 40th message is a picture (40, 80, …, 1200, so 30 per conversation), and the
            // gap adds message 3.
            const bool picture = i % 40 == 0 || (who == gap && i == 3);
            // Messages alternate sides through i % 2.
            chat.push_back({1000 + i, picture ? QStringLiteral("<msg><img/></msg>")
                                              : QStringLiteral("m%1.").arg(i),
                            picture ? 3 : 1, i % 2, i});
            // The gap's third message is a picture the backup lacks.
            if (picture && i != 3)
                media << qMakePair(mediaPath("Img", who, i, ".pic_thum"), thumb)
                      << qMakePair(mediaPath("Img", who, i, ".pic"), thumb);
        }
    }
    // The backup holds a thumbnail and full picture for every picture except the gap's message 3.
    ChatFixture fx(accountBackup(db, media));
    TFormChat form(fx.dbPath, fx.recordDict, fx.backupPath, fx.root);
    form.InitFriends();
    form.resize(1000, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWebEnginePage* page = form.webHistory->page();
    // Returns [first, last, count], where first and last come from the body's data attributes and
    // count is the number of entries on the page.
    const auto range = [page] {
        return runJs(page, QStringLiteral("[Number(document.body.dataset.first), "
                                          "Number(document.body.dataset.last), "
                                          "document.querySelectorAll('#list > .e').length]"))
            .toList();
    };
    // Finds the friend by display name, which must match exactly one item, then opens it through
    // the click handler.
    const auto open = [&](const QString& usrName) {
        QSignalSpy shown(&form, &TFormChat::pageShown);
        const auto items = form.lstFriends->findItems(
            form.session().friendInfo(usrName)->DisplayName, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        form.lstFriends->setCurrentItem(items.first());
        form.lstFriendsItemClick(form.lstFriends);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
        QVERIFY(shown.first().first().toBool());
    };
    // Scrolls to one end until the page asks for nothing more; returns the range shown.
    const auto scrollTo = [&](bool top) {
        QVariantList last;
        for (int unchanged = 0; unchanged < 20;) {
            runJs(page, top ? QStringLiteral("window.scrollTo(0, 0); true")
                            : QStringLiteral("window.scrollTo(0, 1e9); true"));
            QTest::qWait(50);
            const QVariantList now = range();
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
        }
        return last;
    };

    QSignalSpy written(&form, &TFormChat::historyWritten);
    open(whole);
    // The newest 250 come first: first 950, last 1200 and 250 entries, so first is the index of
    // the first entry shown and last the index after the last.
    QCOMPARE(range(), (QVariantList{kCount - 250, kCount, 250}));
    // The second-to-last entry holds m1199, as m1200 is the last entry.
    QVERIFY(runJs(page, QStringLiteral("document.querySelector('#list > .e:nth-last-child(2)')"
                                       ".textContent.includes('m1199.')"))
                .toBool());
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 30000);
    // The written page file's path, kept for reading back below.
    const QString file = written.first().first().toString();
    QCOMPARE(file, form.session().tempFile());

    QVariantList top = scrollTo(true);
    // Scrolling to the top reaches index 0.
    QCOMPARE(top.value(0).toInt(), 0);
    // The page never keeps more than 750 entries.
    QVERIFY2(top.value(2).toInt() <= 750, qPrintable(top.value(2).toString()));
    // last − first equals the count, so the entries shown are one unbroken run.
    QCOMPARE(top.value(1).toInt() - top.value(0).toInt(), top.value(2).toInt());
    // The first entry on the page is message m1.
    QVERIFY(runJs(page, QStringLiteral("document.querySelector('#list > .e')"
                                       ".textContent.includes('m1.')"))
                .toBool());
    // Every image on the page is a loaded thumbnail of width 60.
    QCOMPARE(runJs(page, QStringLiteral("Array.from(document.images).filter(i => i.complete && "
                                        "i.naturalWidth == 60).length"))
                 .toInt(),
             runJs(page, QStringLiteral("document.images.length")).toInt());
    const QVariantList bottom = scrollTo(false);
    // Scrolling back down reaches the newest entry, index 1200.
    QCOMPARE(bottom.value(1).toInt(), kCount);
    QVERIFY(bottom.value(2).toInt() <= 750);

    // The page file holds every entry once, in order.
    QFile page1(file);
    QVERIFY(page1.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page1.readAll());
    // Each entry has two elements of these classes, so 1200 entries give 2400.
    QCOMPARE(text.count(QStringLiteral("class=\"leftd\"")) + text.count(QStringLiteral("class=\"rightd\"")),
             2 * kCount);
    // Message m1 comes before m2: the file is written oldest first.
    const qsizetype m1 = text.indexOf(QStringLiteral("\tm1.\r\n"));
    QVERIFY(m1 >= 0 && m1 < text.indexOf(QStringLiteral("\tm2.\r\n")));

    // The gap: one box, the newest entries shown, the way back stopping before the gap.
    QStringList boxes;
    // Records each message box's text; whenShown hooks the next box to appear within the given
    // time.
    const std::function<void(QMessageBox&)> record = [&boxes](QMessageBox& box) {
        boxes << box.text();
    };
    whenShown<QMessageBox>(record, 20000);
    written.clear();
    open(gap);
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 30000);
    // An empty path means the page file was not written.
    QCOMPARE(written.first().first().toString(), QString());
    // Exactly one "Item not found" box for the missing picture.
    QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList{QStringLiteral("Item not found")}, 20000);
    // historyComplete stays false after the failed write.
    QVERIFY(!form.historyComplete());
    // A second hook for 3 s, so a second box would also be recorded.
    whenShown<QMessageBox>(record, 3000);
    top = scrollTo(true);
    // Scrolling up stops above 0 yet before the initial 950: the way back goes further back but
    // stops at the gap.
    QVERIFY2(top.value(0).toInt() > 0 && top.value(0).toInt() < kCount - 250,
             qPrintable(top.value(0).toString()));
    // Waits past the 3 s hook, so a second box would have been recorded by now.
    QTest::qWait(3500);
    QCOMPARE(boxes.size(), 1);
    // What was shown stays and the view remains on the conversation.
    QCOMPARE(form.webHistory->url(), form.pageUrl());
}

void TestChatWindow::searchDatesHomeAndEnd()
{
    // 2,600 messages an hour apart, and a second conversation that also holds the word.
    const QString longChat = QStringLiteral("wxid_long");
    const QString other = QStringLiteral("wxid_other");
    constexpr int kCount = 2600;
    constexpr qint64 kStart = 1680000000; // 2023-03-28
    wechat::Database db;
    db.friends = {{longChat, QStringLiteral("Long"), {}, 3}, {other, QStringLiteral("Other"), {}, 3}};
    // Message i is sent i hours after kStart and reads "m<i>. needle <i> in the hay".
    for (int i = 1; i <= kCount; ++i)
        db.chats[longChat].push_back({kStart + qint64(i) * 3600,
                                      QStringLiteral("m%1. needle %1 in the hay").arg(i), 1, i % 2, i});
    // The other conversation's only message holds the same words, capitalised, one hour before the
    // first message of the long one.
    db.chats[other] = {{kStart, QStringLiteral("Needle 1234 elsewhere"), 1, 1, 1}};
    ChatFixture fx(accountBackup(db));
    TFormChat form(fx.dbPath, fx.recordDict, fx.backupPath, fx.root);
    form.InitFriends();
    form.resize(1000, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWebEnginePage* page = form.webHistory->page();

    // target is the index the page aims at; first and last bound the entries shown; hit tells
    // whether the target entry is marked as a hit; top is the viewport top of that entry's first
    // child. The defaults stand for a failed read.
    struct Shown
    {
        int target = -1, first = -1, last = -1;
        bool hit = false;
        double top = -1e9;
    };
    // The target's entry is found as its index minus first among the list's entries, and a missing
    // entry gives hit false and top −1e9.
    const auto shownNow = [page] {
        const QVariantList v =
            runJs(page, QStringLiteral(
                            "(() => { const d = document.body.dataset, t = Number(d.target),"
                            "e = document.querySelectorAll('#list > .e')[t - Number(d.first)],"
                            "b = e && e.firstElementChild;"
                            "return [t, Number(d.first), Number(d.last), !!e && e.classList.contains('hit'),"
                            "b ? b.getBoundingClientRect().top : -1e9]; })()"))
                .toList();
        // Anything other than five values gives the default Shown, which matches no target.
        return v.size() == 5 ? Shown{v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toBool(), v[4].toDouble()}
                             : Shown{};
    };
    // Polls every 50 ms for up to 30 s until the page aims at the target, then waits 300 ms for
    // scrolling to settle.
    const auto waitFor = [&](int target) {
        QDeadlineTimer deadline(30000);
        while (shownNow().target != target && !deadline.hasExpired())
            QTest::qWait(50);
        QTest::qWait(300);
        return shownNow();
    };
    // Checks every range served from index from onward lies within [low, high]; callers pass the
    // count taken before a step, so only that step's fetches are checked.
    const auto rangesWithin = [&form](qsizetype from, int low, int high) {
        for (qsizetype i = from; i < form.servedRanges().size(); ++i)
            if (form.servedRanges()[i].first < low || form.servedRanges()[i].second > high)
                return false;
        return true;
    };

    // Two hits, newest first; the one in the long conversation opens it at its message.
    QSignalSpy shown(&form, &TFormChat::pageShown);
    // Upper case and a trailing space; both conversations still match, so the search ignores case.
    form.pnlSearch->searchFor(QStringLiteral("NEEDLE 1234 "));
    QTRY_VERIFY_WITH_TIMEOUT(!form.pnlSearch->isSearching(), 30000);
    // Two message hits: m1234 in the long conversation and the one in the other conversation.
    QCOMPARE(form.pnlSearch->model()->messageHits(), 2);
    // The newest hit comes first: the long conversation's message is 1234 hours after kStart, the
    // other's is earlier.
    QCOMPARE(form.pnlSearch->model()->hit(0).conversation, longChat);
    QCOMPARE(form.pnlSearch->model()->hit(0).sender, QStringLiteral("我"));
    QCOMPARE(form.pnlSearch->model()->hit(1).sender, QStringLiteral("Other"));
    form.pnlSearch->activate(0);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
    QCOMPARE(form.shownContact()->UsrName, longChat);
    // Message m1234 has index 1233, since message i is at index i − 1.
    Shown s = waitFor(1233);
    QVERIFY(s.hit);
    // The hit's top lies within the view's height, so it is on screen.
    QVERIFY2(s.top >= 0 && s.top < form.webHistory->height(), qPrintable(QString::number(s.top)));
    QVERIFY(s.first <= 1233 && s.last > 1233 && s.last - s.first <= 750);
    // Only ranges within 750 of the hit were fetched, not the whole conversation.
    QVERIFY(rangesWithin(0, 1233 - 750, 1233 + 750));
    QVERIFY(runJs(page, QStringLiteral("document.querySelector('#list > .e.hit').textContent"
                                       ".includes('m1234. needle')"))
                .toBool());

    // The other hit opens the other conversation.
    shown.clear();
    form.pnlSearch->activate(1);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
    QCOMPARE(form.shownContact()->UsrName, other);
    // The other conversation's only message is at index 0.
    QVERIFY(waitFor(0).hit);

    // Back in the long one: Ctrl+Home and Ctrl+End fetch the ends only.
    shown.clear();
    form.pnlSearch->activate(0);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
    waitFor(1233);
    // The window must be active and the view focused, or the key presses go nowhere.
    QApplication::setActiveWindow(&form);
    form.webHistory->setFocus();
    // Keys go to the focus proxy when there is one, as it takes the page's input.
    QWidget* keys = form.webHistory->focusProxy() ? form.webHistory->focusProxy() : form.webHistory;
    // Marks how many ranges were served, so the check below covers only the fetches caused by
    // Ctrl+Home.
    qsizetype mark = form.servedRanges().size();
    QTest::keyClick(keys, Qt::Key_Home, Qt::ControlModifier);
    s = waitFor(0);
    QCOMPARE(s.first, 0);
    // The first message sits near the top of the view.
    QVERIFY2(s.top >= 0 && s.top < 100, qPrintable(QString::number(s.top)));
    QVERIFY(rangesWithin(mark, 0, 750));
    mark = form.servedRanges().size();
    QTest::keyClick(keys, Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End aims at index 2599, the last message.
    s = waitFor(kCount - 1);
    QCOMPARE(s.last, kCount);
    QVERIFY(rangesWithin(mark, kCount - 750, kCount));

    // Go to Date: a day's first message at the top.
    const QDate day = QDateTime::fromSecsSinceEpoch(kStart + 1500 * 3600).date();
    int expected = 0;
    // Counts messages before that day: message k is at kStart + (k+1) hours, so the loop stops at
    // the index of the day's first message.
    while (QDateTime::fromSecsSinceEpoch(kStart + qint64(expected + 1) * 3600).date() < day)
        ++expected;
    // askDay answers the date dialog with that day, whatever range it offers.
    form.askDay = [day](QDate, QDate, QDate) { return std::optional<QDate>(day); };
    mark = form.servedRanges().size();
    form.btnGoToDate->click();
    s = waitFor(expected);
    // Allows −1 for rounding, as the entry is scrolled to the top edge.
    QVERIFY2(s.top >= -1 && s.top < 100, qPrintable(QString::number(s.top)));
    QVERIFY(rangesWithin(mark, expected - 750, expected + 750));
    // The entry at that index holds message number index + 1.
    QVERIFY(runJs(page, QStringLiteral("document.querySelectorAll('#list > .e')[%1 - Number(document.body.dataset.first)]"
                                       ".textContent.includes('m%2. needle')")
                            .arg(expected)
                            .arg(expected + 1))
                .toBool());
}

#include "tst_chatwindow.moc"
