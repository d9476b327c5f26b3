#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "chat/ChatSchemes.h"
#include "util/WorkFolder.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A command runs without any window, display or GUI platform.
    if (isCommandLineCall(arguments)) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Ferrowick"));
        return runCommandLine(QCoreApplication::arguments());
    }

    // The chat page's link schemes must be known before the application object exists.
    registerChatSchemes();
    allowWebEngineAsRoot();
    TApplication app(argc, argv);
    // What Qt leaves of the arguments: nothing, or the backup folder to open.
    const QStringList rest = QCoreApplication::arguments().mid(1);
    if (rest.size() > 1 || (rest.size() == 1 && rest.first().startsWith(QLatin1Char('-')))) {
        std::fputs(commandLineUsage().toLocal8Bit().constData(), stderr);
        return ecBadUsage;
    }
    // SIGINT and SIGTERM end the program as Close does, private copies removed.
    app.quitOnTerminationSignals();
    int result = 0;
    {
        TdmGlobal dmGlobal;
        TFormMain formMain(dmGlobal);
        formMain.show();
        if (!rest.isEmpty())
            formMain.openBackupFolder(rest.first());
        result = app.exec();
    }
    TWorkFolder::removeAll();
    return result;
}
