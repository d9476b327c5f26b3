// The demo backup as a new user meets it: the real program started from a root shell on a
// machine without a sound card, neither Qt WebEngine's sandbox switch nor SDL's audio driver
// set. Messages and WeChat show their conversations, and a camera video plays (silently, with a
// notice) to its end, where Pause turns back to Play.
#include "ChatWindowSupport.h"
#include "ModalTestSupport.h"
#include "SampleBackup.h"
#include "WebTestSupport.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "chat/ChatSchemes.h"
#include "chat/FormChat.h"
#include "chat/FormChatList.h"
#include "chat/FormMessages.h"
#include "media/FormPhoto.h"
#include "media/FormVideo.h"
#include "player/AVPlayer.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class TestNewUserDemo final : public QObject
{
    Q_OBJECT

public:
    explicit TestNewUserDemo(bool switched) : m_switched(switched) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sandboxSwitchedOffOnlyAsRoot();
    void messagesAndWechatShowConversations();
    void videoPlaysWithoutASoundDevice();

private:
    // Runs walk while the demo backup is loaded in the real main window.
    void inMainWindow(const std::function<void(TFormMain&)>& walk);

    const bool m_switched;
    QTemporaryDir m_dir;
    QStringList m_messages;
};

void TestNewUserDemo::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    QDir().mkpath(m_dir.filePath("tmp"));
    qputenv("TMPDIR", m_dir.filePath("tmp").toUtf8());
    qputenv("PATH", QByteArray(FERROWICK_BINARY_DIR "/src:") + qgetenv("PATH"));
    SampleBackup::demo().write(m_dir.filePath("data/Apple Computer/MobileSync/Backup/demo"));
    setMessageSink([this](const QString& text, bool) { m_messages << text; });
}

void TestNewUserDemo::cleanupTestCase()
{
    setMessageSink({});
}

void TestNewUserDemo::sandboxSwitchedOffOnlyAsRoot()
{
    if (::geteuid() == 0) {
        QVERIFY(m_switched);
        QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    } else {
        QVERIFY(!m_switched);
        QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    }
    // A setting the user made is left alone.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QVERIFY(!allowWebEngineAsRoot());
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
}

void TestNewUserDemo::inMainWindow(const std::function<void(TFormMain&)>& walk)
{
    TdmGlobal dm;
    TFormMain form(dm);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The one backup is selected already: Next is the first click.
    QCOMPARE(form.cbbBackup->currentIndex(), 0);
    QTRY_VERIFY(form.btnNext->isEnabled());
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.tbcMain->currentWidget(), form.tabMain, 30000);
    walk(form);
}

void TestNewUserDemo::messagesAndWechatShowConversations()
{
    m_messages.clear();
    QStringList pages;
    QString millenniumMeta;
    int wechatBubbles = -1;
    bool rendererEndReported = false;
    inMainWindow([&](TFormMain& form) {
        QTRY_VERIFY(form.btnMessages->isEnabled());
        whenShown<TFormMessages>([&](TFormMessages& w) {
            QSignalSpy shown(&w, &TFormMessages::conversationShown);
            for (int i = 0; i < w.lvConversations->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = w.lvConversations->topLevelItem(i);
                w.lvConversations->scrollToItem(item);
                QTest::mouseClick(w.lvConversations->viewport(), Qt::LeftButton, {},
                                  w.lvConversations->visualItemRect(item).center());
                QTRY_VERIFY_WITH_TIMEOUT(shown.count() > i, 30000);
                QWebEnginePage* page = w.webMessages->page();
                pages << runJs(page, QStringLiteral("document.body.innerText")).toString();
                const QString meta =
                    runJs(page, QStringLiteral(
                                    "(() => { const m = Array.from(document.querySelectorAll('.m'))"
                                    ".find(e => e.innerText.includes('Happy new millennium!'));"
                                    "const t = m && m.querySelector('.meta');"
                                    "return t ? t.innerText : ''; })()"))
                        .toString();
                if (!meta.isEmpty())
                    millenniumMeta = meta;
            }
        });
        QTest::mouseClick(form.btnMessages, Qt::LeftButton); // returns when the window closes

        QTRY_VERIFY(form.btnWechat->isEnabled());
        whenShown<TFormChatList>([](TFormChatList& chooser) {
            chooser.cbbUser->setCurrentIndex(0);
            chooser.btnOk->click();
        });
        whenShown<TFormChat>([&](TFormChat& chat) {
            QCOMPARE(showFriendPage(chat, QStringLiteral("Alice(Ally)")), std::optional(true));
            QWebEnginePage* page = chat.webHistory->page();
            wechatBubbles =
                runJs(page, QStringLiteral("document.querySelectorAll('.e').length")).toInt();
            // A renderer that dies leaves no empty view without a word.
            const qint64 pid = page->renderProcessPid();
            QVERIFY(pid > 0);
            ::kill(pid_t(pid), SIGKILL);
            QTRY_VERIFY_WITH_TIMEOUT(
                rendererEndReported = m_messages.join('\n').contains(
                    QStringLiteral("The page viewer stopped")),
                20000);
        });
        QTest::mouseClick(form.btnWechat, Qt::LeftButton);
    });
    QVERIFY2(pages.size() >= 2, qPrintable(pages.join("\n----\n")));
    const QString all = pages.join('\n');
    QVERIFY2(all.contains(QStringLiteral("Happy new millennium!")), qPrintable(all));
    // The message the phone flags as carrying a file, whose attachment rows the database lacks.
    QVERIFY2(all.contains(QStringLiteral("attachment not in this backup")), qPrintable(all));
    // Dated 0: the first second of 2001, not "no date".
    const QString expected = QLocale().toString(
        QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toLocalTime(),
        QLocale::ShortFormat);
    QVERIFY2(millenniumMeta.contains(expected), qPrintable(millenniumMeta + " / " + expected));
    QVERIFY(wechatBubbles > 0);
    QVERIFY(rendererEndReported);
}

void TestNewUserDemo::videoPlaysWithoutASoundDevice()
{
    m_messages.clear();
    struct
    {
        bool shown = false;
        QString title;
        int pictures = 0;
        double duration = 0;
        QString notice;
        bool noticeVisible = false;
        QString captionAtEnd, captionAfterPlay;
        double positionAfterPlay = -1;
    } seen;
    inMainWindow([&](TFormMain& form) {
        QTRY_VERIFY(form.btnCamera->isEnabled());
        whenShown<TFormPhoto>([&](TFormPhoto& camera) {
            QVERIFY(camera.lstVideos->count() > 0);
            whenShown<TFormVideo>([&](TFormVideo& video) {
                seen.shown = true;
                seen.title = video.windowTitle();
                QSignalSpy pictures(video.Player, &TAVPlayer::OnVideoDisplay);
                QTRY_VERIFY_WITH_TIMEOUT(video.Player->Playing(), 20000);
                seen.duration = video.Player->Duration();
                seen.notice = video.lblNotice->text();
                seen.noticeVisible = video.lblNotice->isVisible();
                // Played to the end, the button offers Play; Play starts it again.
                QTRY_COMPARE_WITH_TIMEOUT(video.btnPause->text(), QStringLiteral("Play"), 30000);
                seen.pictures = int(pictures.count());
                seen.captionAtEnd = video.btnPause->text();
                QTest::mouseClick(video.btnPause, Qt::LeftButton);
                QTRY_COMPARE_WITH_TIMEOUT(video.btnPause->text(), QStringLiteral("Pause"), 5000);
                seen.captionAfterPlay = video.btnPause->text();
                QTest::qWait(300);
                seen.positionAfterPlay = video.Player->Position();
            });
            camera.lstVideosItemClick(camera.lstVideos->item(0));
            QVERIFY(camera.lvVideos->topLevelItemCount() > 0);
            camera.lvVideos->setCurrentItem(camera.lvVideos->topLevelItem(0));
            camera.lvVideosDblClick(); // returns when the playback window closes
        });
        QTest::mouseClick(form.btnCamera, Qt::LeftButton);
    });
    // The demo's camera roll names one photo whose stored copy is missing: said, not hidden.
    QCOMPARE(m_messages,
             QStringList{"1 files are not shown: the backup holds no stored copy of them"});
    QVERIFY(seen.shown);
    QVERIFY2(seen.title.startsWith(QStringLiteral("IMG_")), qPrintable(seen.title));
    QVERIFY(seen.duration > 1);
    // 15 pictures a second: most of them shown, without a sound device to pace them.
    QVERIFY2(seen.pictures >= int(seen.duration * 15 * 0.6), qPrintable(QString::number(seen.pictures)));
    QCOMPARE(seen.captionAtEnd, QStringLiteral("Play"));
    QCOMPARE(seen.captionAfterPlay, QStringLiteral("Pause"));
    QVERIFY2(seen.positionAfterPlay >= 0 && seen.positionAfterPlay < seen.duration - 0.5,
             qPrintable(QString::number(seen.positionAfterPlay)));
    if (!TAVPlayer::SilentAudioDevice())
        QSKIP("this machine has a sound device: the silent fallback was not needed");
    QVERIFY(seen.noticeVisible);
    QCOMPARE(seen.notice, QStringLiteral("No sound device: playing without sound."));
}

int main(int argc, char* argv[])
{
    // As the program starts from a root shell on a fresh machine: neither switch is set.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("SDL_AUDIODRIVER");
    const bool switched = allowWebEngineAsRoot();
    registerChatSchemes();
    TApplication app(argc, argv);
    TestNewUserDemo test(switched);
    return QTest::qExec(&test, argc, argv);
}
#include "tst_newuserdemo.moc"
