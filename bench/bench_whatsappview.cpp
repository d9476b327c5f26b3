// Times the WhatsApp window on one long chat (100,000 messages by default) beside the Messages
// window on a conversation of the same length, in the same run: from the click to the first
// page loaded in the view (model read, newest entries rendered, page loaded), then scrolling up
// until every message has been on the page, and the view processes' memory afterwards. Goals:
// first page under 1 s, the view under 300 MB.
// Run: QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 build/bench/bench_whatsappview [n]
#include "MessagesDatabases.h"
#include "PhoneDatabases.h"
#include "SampleBackup.h"
#include "WhatsAppData.h"
#include "app/Application.h"
#include "chat/ChatSchemes.h"
#include "chat/FormConversations.h"
#include "chat/FormMessages.h"
#include "chat/MessagesStore.h"
#include "chat/WhatsAppStore.h"
#include "ViewBench.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <cstdio>

using viewbench::runJs;
using viewbench::viewMemory;

namespace {

// One window's results, filled by measure() except readMs and entries, which main sets.
struct Figures
{
    double readMs = 0; // the model alone: open, list, every entry, on this thread
    int entries = 0;
    int atStart = 0;
    // Milliseconds from openConversation until conversationShown, or until the 60 s deadline if
    // the signal never comes.
    double firstPageMs = 0;
    // Seconds spent scrolling up until the page reports its first entry is index 0, or until the
    // 900 s limit.
    double toTopS = 0;
    int atTop = 0;
    // Both memory figures come from viewMemory() after the scroll and a two-second settle, printed
    // in MB.
    double renderer = 0;
    double all = 0;
};

// Keeps the event loop running for ms milliseconds whatever arrives, so pending work in the window
// finishes before the next step.
void wait(QApplication& app, int ms)
{
    QDeadlineTimer settle(ms);
    while (!settle.hasExpired())
        app.processEvents(QEventLoop::AllEvents, 20);
}

// Opens the first conversation of form (a TFormMessages or TFormConversations) and measures.
template <class Form>
Figures measure(QApplication& app, Form& form, QWebEngineView* view)
{
    Figures f;
    // The view is prepared, sized and shown before the timer starts, so only the opening of the
    // conversation is timed.
    form.prepareView();
    form.resize(1280, 900);
    form.show();
    QElapsedTimer timer;
    timer.start();
    bool shown = false;
    QObject::connect(&form, &Form::conversationShown, [&](bool) { shown = true; });
    form.openConversation(0);
    QDeadlineTimer deadline(60000);
    while (!shown && !deadline.hasExpired())
        app.processEvents(QEventLoop::AllEvents, 5);
    f.firstPageMs = timer.nsecsElapsed() / 1e6;
    QWebEnginePage* page = view->page();
    // Counts the direct children of #list with class m or ev, the entries currently on the page.
    const QString onPage = QStringLiteral("document.querySelectorAll('#list > .m, #list > .ev').length");
    f.atStart = runJs(page, onPage).toInt();
    timer.restart();
    int first = -1;
    QDeadlineTimer scrolling(900000);
    // Each pass scrolls to the top and reads data-first from the body; events are processed
    // between passes. The loop ends when that value is 0 or after 900 s.
    do {
        first = runJs(page, QStringLiteral("window.scrollTo(0, 0); Number(document.body.dataset.first)"))
                    .toInt();
        app.processEvents(QEventLoop::AllEvents, 5);
    } while (first != 0 && !scrolling.hasExpired());
    f.toTopS = timer.nsecsElapsed() / 1e9;
    f.atTop = runJs(page, onPage).toInt();
    wait(app, 2000);
    // viewMemory() returns two values, unpacked into the renderer and all-processes figures.
    std::tie(f.renderer, f.all) = viewMemory();
    return f;
}

void print(const char* name, const Figures& f)
{
    std::printf("%s: %d entries, read into the model in %.0f ms\n", name, f.entries, f.readMs);
    std::printf("  first page shown (%d newest entries): %.0f ms (goal: under 1000 ms)\n",
                f.atStart, f.firstPageMs);
    std::printf("  scrolled to the oldest message: %.1f s, %d entries on the page\n", f.toTopS,
                f.atTop);
    std::printf("  view memory at the top: renderer %.0f MB, all web processes %.0f MB (goal: "
                "under 300 MB)\n",
                f.renderer, f.all);
}

} // namespace

int main(int argc, char* argv[])
{
    registerChatSchemes();
    TApplication app(argc, argv);
    // At least one message: atoi gives 0 for text that is not a number, which becomes 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    // Writes bytes under the temporary folder, creating parent folders first, and returns the full
    // path. The program ends with status 2 if the file cannot be opened or is written short.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            std::exit(2);
        return path;
    };

    // Messages first, its window gone before WhatsApp's opens.
    Figures messages;
    {
        const auto sample = MessagesDatabases::longConversation(count);
        TFormMessages::Sources sources;
        sources.smsDb = write(QStringLiteral("sms.db"), sample.db);
        for (const auto& file : sample.files)
            write(QStringLiteral("media/") + file.path, file.content);
        // An attachment's key is its file under media/; an attachment with no path gets an empty
        // key.
        sources.attachments.keyOf = [&](const TMessageAttachment& a) {
            return a.path.isEmpty() ? QString() : dir.filePath(QStringLiteral("media/") + a.path);
        };
        sources.attachments.available = [](const QString& key) { return QFile::exists(key); };
        // The sample files are plain files on disk, so a key is already a readable path.
        sources.readable = [](const QString& key) { return key; };
        QElapsedTimer read;
        read.start();
        {
            // The store lives only in this block: the timed read covers opening it, listing
            // conversations and reading the first one's messages, and it is gone before the form
            // opens its own.
            const TMessagesStore store(sources.smsDb);
            (void)store.messages(store.conversations().front().id);
        }
        messages.readMs = read.nsecsElapsed() / 1e6;
        TFormMessages form(std::move(sources));
        form.loadConversations();
        // measure() returns a fresh Figures, which would overwrite readMs with 0, so it is saved
        // and put back.
        const double readMs = messages.readMs;
        messages = measure(app, form, form.webMessages);
        messages.readMs = readMs;
        messages.entries = int(form.messages().size());
    }
    // Lets events left by the destroyed Messages window run for three seconds before WhatsApp's
    // window is measured.
    wait(app, 3000);

    Figures whatsApp;
    {
        const auto sample = whatsapp::longChat(count);
        const QString db = write(QStringLiteral("ChatStorage.sqlite"), sample.db);
        for (const auto& file : sample.files)
            write(QStringLiteral("container/") + file.path, file.content);
        const TContactNames names(write(QStringLiteral("AddressBook.sqlitedb"),
                                        PhoneDatabases::addressBook()));
        TFormConversations::Sources sources;
        // The store resolves a chat's media paths to files under container/ in the temporary
        // folder.
        sources.source = std::make_shared<TWhatsAppStore>(db, names, [&](const QString& path) {
            return dir.filePath(QStringLiteral("container/") + path);
        });
        sources.media.available = [](const QString& key) { return QFile::exists(key); };
        sources.readable = [](const QString& key) { return key; };
        QElapsedTimer read;
        read.start();
        (void)sources.source->entries(sources.source->conversations().front().id);
        whatsApp.readMs = read.nsecsElapsed() / 1e6;
        TFormConversations form(std::move(sources));
        form.loadConversations();
        const double readMs = whatsApp.readMs;
        whatsApp = measure(app, form, form.webConversation);
        whatsApp.readMs = readMs;
        whatsApp.entries = int(form.entries().size());
    }

    std::printf("one conversation of %d messages in each window\n", count);
    print("Messages", messages);
    print("WhatsApp", whatsApp);
    return 0;
}
