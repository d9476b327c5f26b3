// `ferrowick extract` against the system's own copy, on the same backup in the same run:
//   20,000 stored copies of 50 kB extracted into their tree, beside `cp -r` of the backup;
//   one big file (4 GB by default) extracted, beside `cp` of its stored copy.
// Each pair runs three times, alternating, with dirty pages written back before each run (not
// timed); prints every run, the medians, the throughput ratio and the extract process's peak
// memory (its maximum resident set, from wait4).
// Run: build/bench/bench_cli SCRATCH_FOLDER [big file GB] (the folder is emptied at the end).
// BENCH_ONLY=files or big runs one step.
#include "SampleBackup.h"
#include "backup/BackupFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Timed
{
    double seconds = 0;
    double cpuSeconds = 0; // user and system: steadier than the wall time on a busy machine
    double peakMegabytes = 0;
};

// Runs program to its end; throws when it fails.
Timed runTimed(const QStringList& command)
{
    std::vector<QByteArray> bytes;
    for (const QString& part : command)
        bytes.push_back(part.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& part : bytes)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    // The progress lines on stderr would only clutter the figures.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        throw std::runtime_error("cannot start " + bytes[0].toStdString());
    int status = 0;
    rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(bytes[0].toStdString() + " failed");
    const auto secondsOf = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return {double(timer.nsecsElapsed()) / 1e9,
            secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime),
            double(usage.ru_maxrss) / 1024.0};
}

Timed timed(const QStringList& command)
{
    runTimed({QStringLiteral("sync")});
    return runTimed(command);
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2)
                                       : QStringLiteral("?");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString list(const std::vector<double>& v)
{
    QStringList parts;
    for (const double x : v)
        parts << QString::number(x, 'f', 2);
    return parts.join(QStringLiteral(", "));
}

// Writes size bytes of pseudo-random data (no file system or disk compresses them away).
void writeData(const QString& path, qint64 size, quint64 seed)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    quint64 state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, block.size());
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qint64 i = 0; i < (n + 7) / 8; ++i) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            words[i] = state;
        }
        if (out.write(block.constData(), n) != n)
            throw std::runtime_error("cannot write " + path.toStdString());
        left -= n;
    }
}

// Three alternating runs of extract and the baseline; prints them and the medians.
void compare(const char* what, double megabytes, const std::function<Timed()>& ours,
             const std::function<Timed()>& theirs, const char* baseline)
{
    std::vector<double> a, b, cpuA, cpuB, peaks;
    for (int round = 0; round < 3; ++round) {
        // The second round starts with the baseline: neither side always comes first.
        const auto runOurs = [&] {
            const Timed t = ours();
            a.push_back(t.seconds);
            cpuA.push_back(t.cpuSeconds);
            peaks.push_back(t.peakMegabytes);
        };
        const auto runTheirs = [&] {
            const Timed t = theirs();
            b.push_back(t.seconds);
            cpuB.push_back(t.cpuSeconds);
        };
        if (round == 1) {
            runTheirs();
            runOurs();
        } else {
            runOurs();
            runTheirs();
        }
    }
    const double ma = median(a);
    const double mb = median(b);
    std::printf("%s: extract %s s (CPU %s s) | %s %s s (CPU %s s)\n", what, qPrintable(list(a)),
                qPrintable(list(cpuA)), baseline, qPrintable(list(b)), qPrintable(list(cpuB)));
    std::printf("%s (median): extract %.2f s %.0f MB/s | %s %.2f s %.0f MB/s | throughput %.2fx "
                "of %s | extract peak memory %s MB | load %s\n",
                what, ma, megabytes / ma, baseline, mb, megabytes / mb, mb / ma, baseline,
                qPrintable(list(peaks)), qPrintable(loadAverage()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_cli SCRATCH_FOLDER [big file GB]\n");
        return 2;
    }
    const QString program = QStringLiteral(FERROWICK_PROGRAM);
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const int bigGb = argc > 2 ? std::atoi(argv[2]) : 4;
    const QByteArray only = qgetenv("BENCH_ONLY");
    QDir().mkpath(root.path());
    std::printf("ferrowick extract beside cp, page cache warm, dirty pages written back before "
                "each run; load %s\n",
                qPrintable(loadAverage()));
    try {
        if (only.isEmpty() || only == "files") {
            const QString backup = root.filePath(QStringLiteral("files-backup"));
            const int files = 20000;
            const qint64 size = 50 * 1000;
            SampleBackup sample;
            sample.deviceName = QStringLiteral("Bench");
            for (int i = 0; i < files; ++i)
                sample.addFile(
                    QStringLiteral("CameraRollDomain"),
                    QStringLiteral("Media/DCIM/%1APPLE/IMG_%2.JPG").arg(100 + i / 1000).arg(i),
                    "x");
            sample.write(backup);
            for (const SampleBackup::Entry& entry : sample.entries())
                writeData(GetRealFileName(backup, SampleBackup::keyOf(entry)), size,
                          quint64(&entry - sample.entries().data()));
            const QString out = root.filePath(QStringLiteral("files-out"));
            const QString cpOut = root.filePath(QStringLiteral("files-cp"));
            compare(
                "20,000 files of 50 kB", double(files) * double(size) / 1e6,
                [&] {
                    QDir(out).removeRecursively();
                    return timed({program, QStringLiteral("extract"), backup, out});
                },
                [&] {
                    QDir(cpOut).removeRecursively();
                    return timed({QStringLiteral("cp"), QStringLiteral("-r"), backup, cpOut});
                },
                "cp -r");
            QDir(out).removeRecursively();
            QDir(cpOut).removeRecursively();
            QDir(backup).removeRecursively();
        }
        if (only.isEmpty() || only == "big") {
            const QString backup = root.filePath(QStringLiteral("big-backup"));
            SampleBackup sample;
            sample.deviceName = QStringLiteral("Bench");
            sample.addFile(QStringLiteral("CameraRollDomain"),
                           QStringLiteral("Media/DCIM/100APPLE/IMG_0001.MOV"), "x");
            sample.write(backup);
            const QString stored =
                GetRealFileName(backup, SampleBackup::keyOf(sample.entries()[0]));
            const qint64 size = qint64(bigGb) << 30;
            writeData(stored, size, 7);
            const QString out = root.filePath(QStringLiteral("big-out"));
            const QString cpOut = root.filePath(QStringLiteral("big-cp"));
            compare(
                qPrintable(QStringLiteral("one file of %1 GiB").arg(bigGb)), double(size) / 1e6,
                [&] {
                    QDir(out).removeRecursively();
                    return timed({program, QStringLiteral("extract"), backup, out});
                },
                [&] {
                    QFile::remove(cpOut);
                    return timed({QStringLiteral("cp"), stored, cpOut});
                },
                "cp");
            QDir(out).removeRecursively();
            QFile::remove(cpOut);
            QDir(backup).removeRecursively();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
