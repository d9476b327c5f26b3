// The WhatsApp window in the real program: the main window loads a backup holding a WhatsApp
// account (its newest rows only in the -wal) and the address book; the WhatsApp button opens
// the conversation list; a group shows its members' names; a picture opens in the image
// window; a voice note plays in the playback window; a conversation is exported.
#include "FolderSnapshot.h"
#include "ModalTestSupport.h"
#include "PhoneDatabases.h"
#include "SampleBackup.h"
#include "WebTestSupport.h"
#include "WhatsAppData.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "chat/ChatSchemes.h"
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

QTreeWidgetItem* itemTitled(QTreeWidget* list, const QString& title)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == title)
            return list->topLevelItem(i);
    return nullptr;
}

void clickItem(QTreeWidget* list, QTreeWidgetItem* item)
{
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// Clicks the element selector names on the page until opened() holds (the maximised window
// may still be settling).
bool clickUntil(QWebEngineView* view, const QString& selector, const std::function<bool()>& opened)
{
    for (int attempt = 0; attempt < 5 && !opened(); ++attempt) {
        const QVariantList at =
            runJs(view->page(),
                  QStringLiteral("(() => { const e = document.querySelector('%1'); if (!e) return [];"
                                 "e.scrollIntoView(); const r = e.getBoundingClientRect();"
                                 "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                      .arg(selector))
                .toList();
        if (at.size() != 2)
            return false;
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {},
                          QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
        QTest::qWaitFor(opened, 4000);
    }
    return opened();
}

} // namespace

class TestWhatsAppWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void groupPictureVoiceNoteAndExport();

private:
    QTemporaryDir m_dir;
    QStringList m_messages;
};

void TestWhatsAppWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    QDir().mkpath(m_dir.filePath("tmp"));
    qputenv("TMPDIR", m_dir.filePath("tmp").toUtf8());
    qputenv("TZ", "UTC");
    setMessageSink([this](const QString& text, bool) { m_messages << text; });
}

void TestWhatsAppWindow::cleanupTestCase()
{
    setMessageSink({});
}

void TestWhatsAppWindow::groupPictureVoiceNoteAndExport()
{
    SampleBackup backup;
    backup.addFile(QStringLiteral("HomeDomain"),
                   QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                   PhoneDatabases::addressBook());
    whatsapp::addWhatsAppAccount(backup);
    const QString backupPath =
        m_dir.filePath("data/Apple Computer/MobileSync/Backup") + QStringLiteral("/current");
    backup.write(backupPath);
    const auto before = folderSnapshot(backupPath);
    QTemporaryDir exportDir;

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
    } seen;

    TdmGlobal dm;
    TFormMain form(dm);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.cbbBackup->count(), 1);
    form.cbbBackup->setCurrentIndex(0);
    QTRY_VERIFY(form.btnNext->isEnabled());
    QVERIFY(!form.btnWhatsApp->isEnabled());
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.tbcMain->currentWidget(), form.tabMain, 30000);
    QTRY_VERIFY(form.btnWhatsApp->isEnabled());
    QCOMPARE(form.btnWhatsApp->text(), QStringLiteral("WhatsApp"));
    bool walked = false;
    whenShown<TFormConversations>([&](TFormConversations& w) {
        walked = true;
        w.askExportFolder = [&] { return exportDir.path(); };
        for (int i = 0; i < w.lvConversations->topLevelItemCount(); ++i)
            seen.titles << w.lvConversations->topLevelItem(i)->text(0);
        QSignalSpy shown(&w, &TFormConversations::conversationShown);
        QWebEnginePage* page = w.webConversation->page();

        // The group whose name is markup: its senders by name, its name as text.
        QTreeWidgetItem* group = itemTitled(w.lvConversations,
                                            QStringLiteral("<img src=x onerror=alert(1)> Family"));
        QVERIFY(group);
        clickItem(w.lvConversations, group);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 30000);
        QVERIFY(shown.last().first().toBool());
        seen.whoNames = runJs(page, QStringLiteral("Array.from(document.querySelectorAll('.who'))"
                                                   ".map(e => e.textContent).join('|')"))
                            .toString();
        seen.groupImages = runJs(page, QStringLiteral("document.images.length")).toInt();
        seen.scripts = runJs(page, QStringLiteral("document.scripts.length")).toInt();
        seen.groupTitle = runJs(page, QStringLiteral("document.title")).toString();

        // The chat with one of each: pictures, a missing one, the image and playback windows.
        QTreeWidgetItem* zhang = itemTitled(w.lvConversations, QStringLiteral("张伟"));
        QVERIFY(zhang);
        clickItem(w.lvConversations, zhang);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 2, 30000);
        seen.pictures = runJs(page, QStringLiteral("document.images.length")).toInt();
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
            seen.imageFile = image.FFile ? image.FFile->dstFile : QString();
            seen.imageSize = image.imgPhoto->image().size();
        });
        QVERIFY(clickUntil(w.webConversation, QStringLiteral("img.pic"),
                           [&] { return !seen.imageFile.isEmpty(); }));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == &w, 10000);

        // The voice note plays: the player opens the Ogg Opus file and its clock moves.
        whenShown<TFormVideo>([&](TFormVideo& video) {
            seen.voiceFile = video.FFile.dstFile;
            QTest::qWaitFor([&] { return video.Player->Position() > 0.3; }, 10000);
            seen.voiceDuration = video.Player->Duration();
            seen.voicePosition = video.Player->Position();
        });
        QVERIFY(clickUntil(w.webConversation, QStringLiteral("a.play[href*=\"/open/4/\"]"),
                           [&] { return !seen.voiceFile.isEmpty(); }));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == &w, 10000);

        // Bob's chat holds the row that lives only in the -wal.
        clickItem(w.lvConversations, itemTitled(w.lvConversations, QStringLiteral("Bob WA")));
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 3, 30000);
        seen.walText = runJs(page, QStringLiteral("document.querySelector('#list > .m:last-child "
                                                  ".b').textContent"))
                           .toString();

        // The export of the chat with the media.
        clickItem(w.lvConversations, zhang);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 4, 30000);
        QTest::mouseClick(w.btnExport, Qt::LeftButton);
        QDirIterator it(exportDir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            seen.exported << QDir(exportDir.path()).relativeFilePath(it.next());
        seen.exported.sort();
    });
    QTest::mouseClick(form.btnWhatsApp, Qt::LeftButton); // returns when the window closes
    QVERIFY(walked);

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
    QCOMPARE(seen.exported,
             (QStringList{QStringLiteral("张伟/media/11-1 aa11-sticker.webp"),
                          QStringLiteral("张伟/media/3-1 5f1c-picture.jpg"),
                          QStringLiteral("张伟/media/4-1 77aa-video.mp4"),
                          QStringLiteral("张伟/media/5-1 91bc-voice.opus"),
                          QStringLiteral("张伟/media/6-1 Report <2024>.pdf"),
                          QStringLiteral("张伟/messages.csv"), QStringLiteral("张伟/messages.html")}));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(QStringLiteral("1 attachments are not in this backup")),
             qPrintable(m_messages[0]));
    QCOMPARE(folderSnapshot(backupPath), before);
}

int main(int argc, char* argv[])
{
    registerChatSchemes();
    TApplication app(argc, argv);
    TestWhatsAppWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_whatsappwindow.moc"
