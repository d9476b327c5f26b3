// Loads big backup folders (made with `ferrowick-samplegen --records N --no-copies`) through the
// real main window (offscreen) and prints, per folder, the first load in a fresh process beside
// the best of three more, split into catalog and tree+index, the process's peak memory, and
// Python's sqlite3 reading the same rows of the same Manifest.db. A load ends when the Main page
// has been painted; "adv" is then the time until the Advanced tab's tree has been painted too.
// Run: build/bench/bench_load FOLDER...   (offscreen)
//      xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb build/bench/bench_load FOLDER...
//      (the real window on an X display)
//      BENCH_PHASE_CPU=1 build/bench/bench_load --one FOLDER   (one process, CPU time per phase
//      of each of its four loads on stderr)
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "backup/BackupFileManager.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// VmHWM: the most resident memory the process has had, in MB.
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Notes when a widget gets painted.
class PaintWatch final : public QObject
{
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Handles events until watch has seen a paint; false after 30 s without one.
bool waitForPaint(PaintWatch& watch)
{
    QElapsedTimer clock;
    clock.start();
    while (!watch.painted && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return watch.painted;
}

// One folder, in this (fresh) process: prints "first catalog tree cpu | best catalog tree cpu
// | records peakMB | first shown, first tree painted, best shown, best tree painted".
int loadOne(const QString& folder, int runs)
{
    TdmGlobal dm;
    double first[6] = {};
    double best[6] = {1e18, 0, 0, 0, 0, 0};
    size_t records = 0;
    for (int run = 0; run < runs; ++run) {
        TFormMain form(dm);
        form.show();
        form.chooseBackupFile = [&folder] {
            return QDir(folder).filePath(QStringLiteral("Info.plist"));
        };
        form.btnBrowseClick();
        {
            // The Start page on screen, as when the user clicks Next.
            PaintWatch start(form.tabStart);
            waitForPaint(start);
        }
        PaintWatch mainPage(form.tabWizard);
        PaintWatch tree(form.tvTree->viewport());
        QElapsedTimer clock;
        qint64 catalogDone = -1;
        double catalogCpu = 0;
        TFormMain::EventHook handleEvents = TFormMain::defaultEventHook();
        form.setEventHook([&] {
            if (catalogDone < 0 && form.session().treeProgress() > 0) {
                catalogDone = clock.nsecsElapsed();
                catalogCpu = cpuSeconds();
            }
            handleEvents();
        });
        const double cpuStart = cpuSeconds();
        clock.start();
        form.actNext->trigger();
        const double loaded = clock.nsecsElapsed() / 1e6;
        if (form.tbcMain->currentWidget() != form.tabMain || !waitForPaint(mainPage)) {
            std::fprintf(stderr, "%s: the Main page was not reached\n", qPrintable(folder));
            return 1;
        }
        const double total = clock.nsecsElapsed() / 1e6;
        const double cpu = (cpuSeconds() - cpuStart) * 1e3;
        if (qEnvironmentVariableIsSet("BENCH_PHASE_CPU"))
            std::fprintf(stderr, "cpu: catalog %.0f, tree and page %.0f\n",
                         (catalogCpu - cpuStart) * 1e3, cpu - (catalogCpu - cpuStart) * 1e3);
        // The user's next step: the Advanced tab with the whole tree.
        form.tbcWizard->setCurrentWidget(form.tabAdv);
        if (!waitForPaint(tree)) {
            std::fprintf(stderr, "%s: the tree was not painted\n", qPrintable(folder));
            return 1;
        }
        const double treeShown = clock.nsecsElapsed() / 1e6;
        records = form.session().catalog()->Records().size();
        const double figures[6] = {total, catalogDone / 1e6, loaded - catalogDone / 1e6, cpu,
                                   total - loaded, treeShown - total};
        if (run == 0)
            std::copy(figures, figures + 6, first);
        else if (total < best[0])
            std::copy(figures, figures + 6, best);
    }
    std::printf("%.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f %zu %.0f %.0f %.0f %.0f %.0f\n", first[0],
                first[1], first[2], first[3], best[0], best[1], best[2], best[3], records,
                peakMegabytes(), first[4], first[5], best[4], best[5]);
    return 0;
}

// Python's sqlite3 module reading the rows the program reads; best of three, ms and peak MB.
QString pythonBaseline(const QString& db)
{
    const QString script = QStringLiteral(R"(
import sqlite3, time, resource, sys
best = 1e18
for run in range(3):
    t = time.perf_counter()
    c = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro&immutable=1', uri=True)
    rows = c.execute('select domain, relativePath, fileID from Files').fetchall()
    best = min(best, time.perf_counter() - t)
    del rows
    c.close()
print('%.0f %.0f' % (best * 1000, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))
)");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, db});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return QStringLiteral("- -");
    return QString::fromLatin1(python.readAllStandardOutput()).trimmed();
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.filePath(QStringLiteral("data")).toUtf8());
    TApplication app(argc, argv);
    setMessageSink(
        [](const QString& text, bool) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--one"))
        return loadOne(args[1], 4);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_load FOLDER...\n");
        return 2;
    }

    std::printf("Next until the Main page is painted (%s), events handled every 5 ms; ms wall (cpu). "
                "first = a fresh process, best = best of the next three; catalog, tree = its "
                "parts; paint = the page's painting; adv = then the Advanced tab's tree painted "
                "(first/best)\n",
                qPrintable(QGuiApplication::platformName()));
    std::printf("%-10s %-13s %8s %22s %22s %8s %8s %8s %10s %8s\n", "folder", "catalog", "records",
                "first: total (cpu)", "best: total (cpu)", "catalog", "tree", "paint", "adv",
                "peak MB");
    double previousBest = 0;
    size_t previousRecords = 0;
    for (const QString& folder : args) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(), {QStringLiteral("--one"), folder});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "%s: the load failed\n", qPrintable(folder));
            return 1;
        }
        const QStringList f = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
        const bool mbdb = QFileInfo::exists(QDir(folder).filePath(QStringLiteral("Manifest.mbdb")));
        const size_t records = f.value(8).toULongLong();
        std::printf("%-10s %-13s %8zu %12s (%6s) %14s (%6s) %8s %8s %8s %10s %8s",
                    qPrintable(QFileInfo(folder).fileName()),
                    mbdb ? "Manifest.mbdb" : "Manifest.db", records, qPrintable(f.value(0)),
                    qPrintable(f.value(3)), qPrintable(f.value(4)), qPrintable(f.value(7)),
                    qPrintable(f.value(5)), qPrintable(f.value(6)), qPrintable(f.value(12)),
                    qPrintable(f.value(11) + QLatin1Char('/') + f.value(13).trimmed()),
                    qPrintable(f.value(9)));
        const double best = f.value(4).toDouble();
        if (previousRecords > 0 && records >= 2 * previousRecords - 2)
            std::printf("   %.2fx the previous", best / previousBest);
        std::printf("\n");
        if (!mbdb) {
            const QStringList py = pythonBaseline(QDir(folder).filePath(QStringLiteral("Manifest.db"))).split(' ');
            std::printf("%-10s %-13s %8s %12s %8s %14s %8s %8s %8s %8s %10s %8s\n", "",
                        "python sqlite3", "", "", "", qPrintable(py.value(0)), "", "", "", "", "",
                        qPrintable(py.value(1)));
        }
        std::fflush(stdout);
        previousBest = best;
        previousRecords = records;
    }
    return 0;
}
