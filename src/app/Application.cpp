/*
 * Sets up the application object and the path every message to the user takes. notify() catches
 * what escapes an event handler and passes it to ShowException; ShowMessage and ShowException both
 * go through showBox, which translates the text and either hands it to the sink set by
 * setMessageSink or opens a modal box. Termination signals are turned into event-loop work through
 * a socket pair: the handler only writes one byte, and a QSocketNotifier on the other end removes
 * the working folders and exits.
 */
#include "app/Application.h"

#include "app/Language.h"
#include "util/Error.h"
#include "util/WorkFolder.h"

#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends stay -1 until quitOnTerminationSignals creates the pair; the signal handler writes to
// [1] and the notifier reads [0].
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    // Only async-signal-safe work here: the event loop does the rest.
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

MessageSink& messageSink()
{
    // A function-local static, created on first use; an empty function means message boxes are
    // used.
    static MessageSink sink;
    return sink;
}

void showBox(const QString& text, bool isError, const QString& details = {})
{
    const QString translated = translateMessage(text);
    if (messageSink()) {
        messageSink()(details.isEmpty() ? translated : translated + QStringLiteral("\n\n") + details,
                      isError);
        return;
    }
    QMessageBox box(isError ? QMessageBox::Critical : QMessageBox::Information,
                    translateMessage(QStringLiteral("Ferrowick")), translated, QMessageBox::Ok,
                    QApplication::activeWindow());
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

} // namespace

bool allowWebEngineAsRoot()
{
    static const char kSwitch[] = "QTWEBENGINE_DISABLE_SANDBOX";
    // Does nothing unless the effective user is root, and leaves any value the user already set
    // untouched.
    if (::geteuid() != 0 || qEnvironmentVariableIsSet(kSwitch))
        return false;
    // The pages shown are built here from the backup, every text escaped, under a request
    // filter that lets only the window's own scheme load: no web content is ever fetched.
    qputenv(kSwitch, "1");
    return true;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Ferrowick"));
    // Desktops match the windows to the installed desktop entry (and its icon) by this name.
    setDesktopFileName(QStringLiteral(FERROWICK_APP_ID));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Error(QStringLiteral("unknown failure")));
    }
    // Reached only after a failure was shown: the event counts as not handled, and the program
    // carries on.
    return false;
}

void TApplication::quitOnTerminationSignals()
{
    // A second call, or a failed socketpair, returns at once; in the second case the signals keep
    // their default action.
    if (g_signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &byte, 1);
        TWorkFolder::removeAll();
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void ShowMessage(const QString& text)
{
    showBox(text, false);
}

void ShowMessage(const QString& text, const QString& details)
{
    showBox(text, false, details);
}

void ShowException(const std::exception& e)
{
    // An Error supplies its own message; any other exception's what() is decoded as local 8-bit
    // text.
    const auto* error = dynamic_cast<const Error*>(&e);
    showBox(error ? error->message() : QString::fromLocal8Bit(e.what()), true);
}

void setMessageSink(MessageSink sink)
{
    messageSink() = std::move(sink);
}
