// Times the WeChat window on one long conversation (100,000 messages by default, one in 100 a
// picture, one in 250 a SILK voice message): from the click to the first page loaded in the
// view, the page file written behind it and the longest the window waited meanwhile, then
// scrolling up until the oldest message is on the page, and the memory of the view's
// processes afterwards; before the scrolling, Home (the oldest message at once) and End. Goals: first page under 1 s, the page file under 2 s, no freeze, the
// view process under 300 MB.
// Run: QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 build/bench/bench_chatview [n]
#include "SampleBackup.h"
#include "ViewBench.h"
#include "WechatData.h"
#include "app/Application.h"
#include "backup/BackupFileManager.h"
#include "chat/ChatSchemes.h"
#include "chat/FormChat.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>

using viewbench::runJs;
using viewbench::viewMemory;

namespace {

// The account folder "Documents/<kAccount>/" holds the database, pictures and voice files, and the
// root handed to the form is built from the same string, so both must stay in step.
const QString kAccount = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kFriend = QStringLiteral("wxid_bench");

// Hex MD5 of the UTF-8 bytes; it names the conversation's folder under Img/ and Audio/, where the
// form looks for the friend's media.
QString md5(const QString& s)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Pumps events in slices of at most 5 ms until done() is true or ms pass, and returns the elapsed
// ms either way. Callers must test the condition again to know which happened. done() runs on
// every pass, so a script call in it runs many times.
template <typename Done>
double waitUntil(TApplication& app, Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        app.processEvents(QEventLoop::AllEvents, 5);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    registerChatSchemes();
    TApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, which is raised to 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;

    wechat::Database db;
    db.friends = {
        {kFriend, QStringLiteral("Bench"), wechat::remarkRecord(QStringLiteral("Bencher")), 3}};
    auto& chat = db.chats[kFriend];
    chat.reserve(size_t(count));
    SampleBackup backup;
    const QString domain = QLatin1String(wechat::kDomain);
    const QString account = QStringLiteral("Documents/%1/").arg(kAccount);
    const QByteArray thumb = wechat::jpegImage(160, 120, 0x3a7bd5, QStringLiteral("t"));
    const QByteArray full = wechat::jpegImage(1280, 960, 0x3a7bd5, QStringLiteral("f"));
    const QByteArray voice = wechat::silkVoice(2.0, 440.0);
    int pictures = 0, voices = 0;
    // The picture test comes first, so a number divisible by both 100 and 250 becomes a picture.
    // For 100,000 messages that gives 1,000 pictures, and 400 multiples of 250 minus the 200
    // multiples of 500, which is 200 voices.
    for (int i = 1; i <= count; ++i) {
        QString text = QStringLiteral("Message number %1: the quick brown fox jumps over the lazy dog").arg(i);
        int type = 1;
        if (i % 100 == 0) {
            type = 3;
            text = QStringLiteral("<msg><img length=\"60000\"/></msg>");
            const QString base = account + QStringLiteral("Img/%1/%2").arg(md5(kFriend)).arg(i);
            backup.addFile(domain, base + QStringLiteral(".pic_thum"), thumb);
            backup.addFile(domain, base + QStringLiteral(".pic"), full);
            ++pictures;
        } else if (i % 250 == 0) {
            type = 34;
            text = QStringLiteral("<msg><voicemsg voicelength=\"2000\"/></msg>");
            backup.addFile(domain, account + QStringLiteral("Audio/%1/%2.aud").arg(md5(kFriend)).arg(i),
                           voice);
            ++voices;
        }
        // Times rise 7 s per message, so time order matches i. Every third message gets 0 in the
        // fourth field and the rest get 1. i is the last field.
        chat.push_back({1462104000 + i * 7, text, type, i % 3 == 0 ? 0 : 1, i});
    }
    // The database is added only after the loop, so its bytes hold every message pushed above.
    backup.addFile(domain, account + QStringLiteral("DB/MM.sqlite"), db.bytes());
    QTemporaryDir dir;
    const QString backupPath = dir.filePath(QStringLiteral("backup"));
    backup.write(backupPath);
    QHash<QString, QString> dict;
    // The key drops the first 10 characters of the domain, so entries take the same
    // "Applications/…/Documents/…" form as root below. A mismatch makes dict.value return an empty
    // key.
    for (const auto& e : backup.entries())
        dict.insert(QStringLiteral("Applications/") + e.domain.mid(10) + QLatin1Char('/') + e.path,
                    SampleBackup::keyOf(e));
    const QString root = QStringLiteral("Applications/com.tencent.xin/") + account;
    const QString dbPath =
        GetRealFileName(backupPath, dict.value(root + QStringLiteral("DB/MM.sqlite")));

    TFormChat form(dbPath, dict, backupPath, root);
    form.InitFriends();
    form.prepareView();
    form.resize(1280, 900);
    form.show();
    // With no friend row the click below has nothing to select, so the run stops early.
    if (form.lstFriends->count() < 1) {
        std::fprintf(stderr, "no conversation\n");
        return 1;
    }

    // These flags are set by the form's signals and polled by waitUntil. The lambdas capture
    // locals by reference, and those locals live until main returns.
    bool shown = false;
    bool written = false;
    QString writtenPath;
    QObject::connect(&form, &TFormChat::pageShown, [&](bool) { shown = true; });
    QObject::connect(&form, &TFormChat::historyWritten, [&](const QString& path) {
        written = true;
        writtenPath = path;
    });
    // The longest the window's event loop was kept from a 10 ms tick while the page file was
    // being written.
    QElapsedTimer tick;
    double longestWait = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // Each timeout takes the gap since the last one minus the 10 ms interval. For example, a tick
    // 160 ms late after the previous one records 150 ms. Gaps count only between the first page
    // and the written file.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (shown && !written)
            longestWait = std::max(longestWait, tick.nsecsElapsed() / 1e6 - 10);
        tick.restart();
    });

    QElapsedTimer clock;
    clock.start();
    form.lstFriends->setCurrentRow(0);
    form.lstFriendsItemClick(form.lstFriends);
    // The tick clock starts after the click, so the first gap does not include the setup.
    tick.start();
    ticker.start();
    waitUntil(app, [&] { return shown; }, 60000);
    const double firstPage = clock.nsecsElapsed() / 1e6;
    QWebEnginePage* page = form.webHistory->page();
    // Entries under #list just after the first page is shown.
    const int atStart = runJs(page, QStringLiteral("document.querySelectorAll('#list > .e').length")).toInt();
    // This uses the same clock as the first page, so the file's time is measured from the click.
    waitUntil(app, [&] { return written; }, 120000);
    const double history = clock.nsecsElapsed() / 1e6;
    ticker.stop();
    const qint64 historySize = QFileInfo(writtenPath).size();

    // Home: the oldest message at once, the page of entries around it fetched in place of the
    // pages between; then End back to the newest.
    clock.restart();
    form.goToFirst();
    // Home is done once the body's target and first entry are both index 0.
    waitUntil(app, [&] {
        return runJs(page, QStringLiteral("document.body.dataset.target === '0' && "
                                          "document.body.dataset.first === '0'"))
            .toBool();
    }, 60000);
    const double home = clock.nsecsElapsed() / 1e6;
    // Range requests served by the time Home settles.
    const int homeRanges = int(form.servedRanges().size());
    form.goToLast();
    // End is done once the target is the last entry. The second clause keeps the Home state
    // (target 0) from passing the test.
    waitUntil(app, [&] {
        return runJs(page, QStringLiteral("document.body.dataset.target === String(Number(document.body.dataset.last) - 1) && "
                                          "document.body.dataset.target !== '0'"))
            .toBool();
    }, 60000);

    clock.restart();
    int first = -1;
    QDeadlineTimer scrolling(600000);
    double longestScript = 0;
    // Each pass scrolls to the top and reads the first index. Handling events lets the page fetch
    // older entries. The loop stops at index 0 or after 600 s, and longestScript keeps the slowest
    // script answer.
    do {
        QElapsedTimer one;
        one.start();
        first = runJs(page, QStringLiteral("window.scrollTo(0, 0); Number(document.body.dataset.first)"))
                    .toInt();
        longestScript = std::max(longestScript, one.nsecsElapsed() / 1e6);
        app.processEvents(QEventLoop::AllEvents, 5);
    } while (first != 0 && !scrolling.hasExpired());
    const double toTop = clock.nsecsElapsed() / 1e6;
    const int atTop = runJs(page, QStringLiteral("document.querySelectorAll('#list > .e').length")).toInt();
    // Two seconds of event handling let the page finish its work before memory is read.
    QDeadlineTimer settle(2000);
    while (!settle.hasExpired())
        app.processEvents(QEventLoop::AllEvents, 20);
    const auto [renderer, all] = viewMemory();

    std::printf("conversation of %d messages (%d pictures, %d SILK voice messages)\n", count,
                pictures, voices);
    std::printf("first page shown (rows read, newest %d entries rendered, page loaded): %.0f ms "
                "(goal: under 1000 ms)\n",
                atStart, firstPage);
    std::printf("wechathistory.html written in the background: %.0f ms after the click, %.1f MB%s "
                "(goal: under 2000 ms); longest wait of the window meanwhile: %.0f ms\n",
                history, historySize / 1e6, written ? "" : " (NOT WRITTEN)", longestWait);
    std::printf("Home (Ctrl+Home) to the oldest message placed on the page: %.0f ms, %d range "
                "requests (goal: under 1000 ms)\n",
                home, homeRanges);
    std::printf("scrolled to the oldest message: %.1f s (longest answer of the page %.0f ms), %d "
                "entries on the page\n",
                toTop / 1000.0, longestScript, atTop);
    std::printf("view memory after scrolling to the top: renderer %.0f MB, all web processes %.0f "
                "MB (goal: under 300 MB)\n",
                renderer, all);
    // Success needs the top reached and the file written. Timeouts of Home or End do not change
    // the exit code.
    return first == 0 && written ? 0 : 1;
}
