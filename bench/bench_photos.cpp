// The camera window's thumbnail grid on a 20,000-photo roll (half HEIC, half JPEG, all in one
// folder, the worst case for the grid): time until the first screen of thumbnails shows, time
// until every thumbnail is made, and the GUI thread's longest stall meanwhile, while the grid
// is scrolled a page every 200 ms as a user would. A second opening reads the cache. Then the
// image window's times (until it shows something, until the whole picture is decoded at the
// screen's size) for tiled 12- and 48-megapixel HEIC photos, an untiled 48-megapixel HEIC and a
// 48-megapixel JPEG, with libde265's decoding of each HEIC (the way before FFmpeg's decoder)
// and heif-convert's time on it beside them.
// Run: QT_QPA_PLATFORM=offscreen build/bench/bench_photos [photos [width height]]
//      [--decode-only | --roll-only | --window-only] [--keep FOLDER]
// --window-only: the image window alone, no roll. --keep: the large photos are written into
// FOLDER and taken from there when present (x265 takes minutes to make them).
// BENCH_X265_PRESET: the tiles' encoding.
// Figures are wall-clock, with the process's CPU time beside them: the machine is shared.
#include "CurrentPhotos.h"
#include "MediaData.h"
#include "app/Application.h"
#include "media/FormImage.h"
#include "media/FormPhoto.h"
#include "media/PictureReader.h"
#include "media/ThumbnailLoader.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <set>
#include <sys/resource.h>
#include <time.h>

namespace {

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray jpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// A photo-like picture: markedPicture with grain, so it compresses and decodes like a photo.
QImage grainyPicture(int w, int h, const QString& label)
{
    QImage image = media::markedPicture(w, h, label).convertToFormat(QImage::Format_RGB32);
    quint32 seed = uint(qHash(label)) | 1u;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const int n = int(seed % 24) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                           std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

// Measures the longest time the GUI thread went without running a 5 ms timer.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

struct GridRun
{
    qint64 firstScreenMs = -1;
    qint64 allMs = -1;
    double cpu = 0;
    qint64 stallMs = 0;
    int failed = 0;
};

GridRun runGrid(const std::vector<TExportFile>& list, const QString& cache)
{
    GridRun run;
    TFormPhoto form;
    form.FPhotos = &list;
    form.thumbnailFolder = cache;
    form.InitGUI();
    form.resize(1280, 1024);
    form.show();
    QCoreApplication::processEvents();

    StallMeter stalls;
    QElapsedTimer clock;
    const double cpu0 = cpuSeconds();
    stalls.start();
    clock.start();
    form.showThumbnails(true);
    TThumbnailLoader* loader = form.thumbnailLoader();
    std::set<int> done;
    QObject::connect(loader, &TThumbnailLoader::ready,
                     [&done](int i, const QImage&) { done.insert(i); });
    QObject::connect(loader, &TThumbnailLoader::failed,
                     [&run](int, const QString&) { ++run.failed; });
    QCoreApplication::processEvents();

    // The first screen: the rows the viewport shows at the start.
    QListView* view = form.lvThumbs;
    std::vector<int> firstScreen;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (!view->viewport()->rect().intersects(view->visualRect(view->model()->index(row, 0))))
            break;
        firstScreen.push_back(row);
    }
    QTimer scroll;
    scroll.setInterval(200);
    QObject::connect(&scroll, &QTimer::timeout, [view] {
        QScrollBar* bar = view->verticalScrollBar();
        bar->setValue(bar->value() + bar->pageStep());
    });
    while (!loader->isIdle() || loader->finishedCount() < loader->count()) {
        QCoreApplication::processEvents(
            QEventLoop::WaitForMoreEvents); // as the window's own loop: no spinning
        if (run.firstScreenMs < 0 &&
            std::all_of(firstScreen.begin(), firstScreen.end(),
                        [&done](int row) { return done.count(row) > 0; })) {
            run.firstScreenMs = clock.elapsed();
            scroll.start();
        }
        if (clock.elapsed() > 600000)
            break;
    }
    run.allMs = clock.elapsed();
    run.cpu = cpuSeconds() - cpu0;
    run.stallMs = stalls.longestMs();
    std::printf("  first screen: %d thumbnails\n", int(firstScreen.size()));
    return run;
}

double processCpuSeconds()
{
    timespec ts = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The CPU time of the child processes that have ended and been waited for.
double childrenCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The image window on path: the time until it has something to show (a stored thumbnail, or
// the whole picture), and until the whole picture is shown; then heif-convert of the same file
// to JPEG, the libheif tool's own decoding, for scale.
void timeImageWindow(const char* name, const QString& path, bool heif)
{
    TExportFile file;
    file.srcFile = path;
    file.dstFile = QStringLiteral("/DCIM/100APPLE/") + QFileInfo(path).fileName();
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer clock;
        const double cpu0 = processCpuSeconds();
        clock.start();
        TFormImage form;
        form.loadFile(file);
        const qint64 firstMs = clock.elapsed();
        const QSize first = form.imgPhoto->image().size();
        while (!form.showsFullPicture() && !form.decodingFailed() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 fullMs = clock.elapsed();
        std::printf("%-28s shown %5lld ms (%dx%d), whole picture %5lld ms (cpu %.2f s), %dx%d "
                    "of a %dx%d screen%s\n",
                    name, static_cast<long long>(firstMs), first.width(), first.height(),
                    static_cast<long long>(fullMs), processCpuSeconds() - cpu0,
                    form.imgPhoto->image().width(), form.imgPhoto->image().height(),
                    form.displaySize().width(), form.displaySize().height(),
                    form.decodingFailed() ? " FAILED"
                    : round == 0          ? " (first)"
                                          : "");
    }
    if (!heif)
        return;
    {
        // The way before, for comparison: the same decoding with libde265 instead of FFmpeg.
        QElapsedTimer clock;
        const double cpu0 = processCpuSeconds();
        clock.start();
        const QImage shown = readPicture(path, QSize(800, 800), nullptr, THevcDecoding::hdLibde265);
        std::printf("%-28s libde265 instead of FFmpeg %5lld ms (cpu %.2f s), %dx%d\n", name,
                    static_cast<long long>(clock.elapsed()), processCpuSeconds() - cpu0,
                    shown.width(), shown.height());
    }
    QTemporaryDir out;
    QElapsedTimer clock;
    const double children0 = childrenCpuSeconds();
    clock.start();
    QProcess convert;
    convert.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    convert.start(QStringLiteral("heif-convert"), {QStringLiteral("-q"), QStringLiteral("90"), path,
                                                   out.filePath(QStringLiteral("out.jpg"))});
    const bool converted = convert.waitForFinished(-1) && convert.exitCode() == 0;
    std::printf("%-28s heif-convert to JPEG %5lld ms (cpu %.2f s)%s\n", name,
                static_cast<long long>(clock.elapsed()), childrenCpuSeconds() - children0,
                converted ? "" : " FAILED");
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2)
                                       : QStringLiteral("?");
}

// The camera window's grid on a roll of photos pictures of size in dir: -1 when the run goes on
// to the image window, else the exit code.
int runRoll(const QStringList& args, int photos, QSize size, const QString& dir)
{
    const QString rollDir = QDir(dir).filePath(QStringLiteral("roll"));
    QDir().mkpath(rollDir);

    // Eight distinct pictures of each kind, written under 20,000 names. Each carries the small
    // copy phones store: a 320 x 240 thumbnail item in a HEIC, a 160 x 120 EXIF one in a JPEG.
    QElapsedTimer clock;
    clock.start();
    std::vector<QByteArray> heics;
    std::vector<QByteArray> jpegs;
    for (int i = 0; i < 8; ++i) {
        const QImage picture =
            grainyPicture(size.width(), size.height(), QStringLiteral("bench %1").arg(i));
        heics.push_back(media::heicPicture(picture, i % 4 == 3 ? 6 : 1, 320, 50));
        // Cameras store a 160 x 120 copy in the EXIF block; the grid uses it.
        jpegs.push_back(media::withExifOrientation(
            jpeg(picture, 85), 1,
            jpeg(picture.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation), 80)));
    }
    std::vector<TExportFile> list;
    list.reserve(size_t(photos));
    for (int i = 0; i < photos; ++i) {
        const bool heic = i % 2 == 0;
        const QString name = QStringLiteral("IMG_%1.%2")
                                 .arg(i, 5, 10, QLatin1Char('0'))
                                 .arg(heic ? QStringLiteral("HEIC") : QStringLiteral("JPG"));
        TExportFile file;
        file.srcFile = QDir(rollDir).filePath(QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')));
        file.dstFile = QStringLiteral("/export/Media/DCIM/100APPLE/") + name;
        file.parentFolder = QStringLiteral("100APPLE");
        if (!writeFile(file.srcFile, heic ? heics[size_t(i / 2 % 8)] : jpegs[size_t(i / 2 % 8)]))
            return 1;
        list.push_back(std::move(file));
    }
    // What one thumbnail costs on one thread, without the window.
    for (int kind = 0; kind < 2; ++kind) {
        const QString& one = list[size_t(kind)].srcFile;
        const double cpu0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        constexpr int kRounds = 200;
        for (int i = 0; i < kRounds; ++i)
            readThumbnail(one, QSize(160, 160));
        std::printf("one %s thumbnail: %.2f ms (cpu %.2f ms)\n", kind == 0 ? "HEIC" : "JPEG",
                    double(t.elapsed()) / kRounds, (cpuSeconds() - cpu0) * 1000 / kRounds);
    }
    if (args.contains(QStringLiteral("--decode-only")))
        return 0;
    std::printf(
        "roll: %d photos of %dx%d (HEIC %lld bytes, JPEG %lld bytes each), made in %.1f s\n",
        photos, size.width(), size.height(), static_cast<long long>(heics[0].size()),
        static_cast<long long>(jpegs[0].size()), clock.elapsed() / 1000.0);

    const QString cache = QDir(dir).filePath(QStringLiteral("thumbnails"));
    const char* labels[] = {"thumbnails made", "thumbnails from the cache"};
    for (const char* label : labels) {
        std::printf("%s:\n", label);
        const GridRun run = runGrid(list, cache);
        std::printf("  first screen %lld ms (goal < 1000), all %lld ms (goal < 60000), cpu %.1f s,"
                    " longest GUI stall %lld ms, failed %d\n",
                    static_cast<long long>(run.firstScreenMs), static_cast<long long>(run.allMs),
                    run.cpu, static_cast<long long>(run.stallMs), run.failed);
    }

    return args.contains(QStringLiteral("--roll-only")) ? 0 : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show as they come, also into a file
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.filePath("data").toUtf8());
    TApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Leading numbers: photos, then width and height.
    QList<int> numbers;
    for (qsizetype i = 1; i < args.size() && args[i].toInt() > 0; ++i)
        numbers.append(args[i].toInt());
    const int photos = numbers.size() > 0 ? numbers[0] : 20000;
    const int w = numbers.size() > 2 ? numbers[1] : 1024;
    const int h = numbers.size() > 2 ? numbers[2] : 768;
    const qsizetype keepAt = args.indexOf(QStringLiteral("--keep"));
    const QString keep = keepAt > 0 && keepAt + 1 < args.size() ? args[keepAt + 1] : QString();

    QTemporaryDir dir;
    QElapsedTimer clock;
    if (!args.contains(QStringLiteral("--window-only"))) {
        const int result = runRoll(args, photos, QSize(w, h), dir.path());
        if (result >= 0)
            return result;
    }

    // Large photos: HEIC as phones write them (512 x 512 tiles under a grid item, a 320-pixel
    // thumbnail), a portrait 12-megapixel one turned by irot, then the same 48-megapixel picture
    // as one untiled HEVC image and as a JPEG.
    clock.start();
    const QDir large(keep.isEmpty() ? dir.path() : keep);
    QDir().mkpath(large.path());
    const QString heic12 = large.filePath(QStringLiteral("IMG_12MP.HEIC"));
    const QString heic48 = large.filePath(QStringLiteral("IMG_48MP.HEIC"));
    const QString single48 = large.filePath(QStringLiteral("IMG_48MP_UNTILED.HEIC"));
    const QString jpeg48 = large.filePath(QStringLiteral("IMG_48MP.JPG"));
    const char* preset = qEnvironmentVariableIsSet("BENCH_X265_PRESET")
                             ? qgetenv("BENCH_X265_PRESET").constData()
                             : "medium";
    const QByteArray presetName(preset);
    const bool made = QFileInfo::exists(jpeg48);
    if (!made) {
        const QImage picture48 = grainyPicture(8064, 6048, QStringLiteral("48"));
        writeFile(heic12, media::heicGridPicture(grainyPicture(4032, 3024, QStringLiteral("12")), 6,
                                                 320, 50, presetName.constData()));
        writeFile(heic48, media::heicGridPicture(picture48, 1, 320, 50, presetName.constData()));
        writeFile(single48, media::heicPicture(picture48, 1, 320, 50));
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc2=size=8064x6048"), QStringLiteral("-vf"),
                           QStringLiteral("noise=alls=12:allf=t"), QStringLiteral("-frames:v"),
                           QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("3"),
                           jpeg48});
    }
    std::printf("large photos %s in %.1f s (x265 preset %s; tiled 12 MP %lld bytes, 48 MP "
                "%lld bytes); load %s\n",
                made ? "taken from --keep" : "made", clock.elapsed() / 1000.0,
                made ? "unknown" : preset, static_cast<long long>(QFileInfo(heic12).size()),
                static_cast<long long>(QFileInfo(heic48).size()), qPrintable(loadAverage()));
    timeImageWindow("12 MP tiled HEIC (< 500 ms)", heic12, true);
    timeImageWindow("48 MP tiled HEIC (< 1000 ms)", heic48, true);
    timeImageWindow("48 MP untiled HEIC", single48, true);
    timeImageWindow("48 MP JPEG", jpeg48, false);
    std::printf("load %s\n", qPrintable(loadAverage()));
    return 0;
}
