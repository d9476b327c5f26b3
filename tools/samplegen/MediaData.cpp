/*
 * Builds sample media bytes for a backup. Pictures are painted with Qt and encoded in memory,
 * video and audio come from the external ffmpeg tool through runFfmpeg, and a fixed minimal PDF is
 * returned as is. madeOnce is a process-wide cache behind one mutex, which callers use to keep
 * slow tool runs to one per name. The add functions write these bytes into a SampleBackup under
 * the camera-roll and media domains; addMediaData first rewrites the existing filler DCIM entries
 * and then calls both.
 */
#include "MediaData.h"

#include <QHash>
#include <QMutex>

#include "SampleBackup.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace media {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}


} // namespace

QByteArray runFfmpeg(const QStringList& args, const QString& suffix)
{
    // The temporary folder and the output file in it are deleted when this function returns, so
    // the bytes are read into memory before that.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.") + suffix);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // "-v error" keeps the merged output down to error lines, which become the exception text.
    // "-y" lets ffmpeg overwrite, and the output path goes last because ffmpeg treats its final
    // argument as the output file.
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                args + QStringList{out});
    if (!p.waitForStarted(-1))
        fail(QStringLiteral("cannot run ffmpeg: %1").arg(p.errorString()));
    // Waits with no time limit. A crash (CrashExit) and a non-zero exit code both throw, carrying
    // whatever ffmpeg printed.
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("ffmpeg failed: %1").arg(QString::fromLocal8Bit(p.readAll())));
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(out));
    return file.readAll();
}

QByteArray madeOnce(const QString& name, const std::function<QByteArray()>& make)
{
    // These statics are shared by every caller in the process. The mutex stays locked while make()
    // runs and is not recursive, so a make() that calls madeOnce itself would deadlock.
    static QMutex mutex;
    static QHash<QString, QByteArray> made;
    QMutexLocker lock(&mutex);
    const auto it = made.constFind(name);
    if (it != made.constEnd())
        return *it;
    // If make() throws, nothing is stored and the locker releases the mutex, so a later call with
    // the same name tries again. An empty result is cached like any other.
    const QByteArray bytes = make();
    made.insert(name, bytes);
    return bytes;
}

QByteArray tinyPdf()
{
    // A catalog pointing at a page tree with no pages. The bytes are built on every call and are
    // not cached.
    return QByteArrayLiteral("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                             "trailer << /Root 1 0 R >>\n%%EOF\n");
}

QByteArray picture(int w, int h, const char* format, const QString& label)
{
    QImage image(w, h, QImage::Format_RGB32);
    // The label alone decides colours and shapes. For example, a label whose hash gives hue 100
    // gets a background of hue 100, an ellipse of hue (100 + 180) % 360 = 280, and 100 % 7 + 1 = 3
    // small rectangles, so between 1 and 7 rectangles are drawn.
    const uint hue = uint(qHash(label)) % 360;
    image.fill(QColor::fromHsv(int(hue), 120, 220));
    {
        // Shapes only: text would need fonts, which a plain command-line run does not have.
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setBrush(QColor::fromHsv(int((hue + 180) % 360), 200, 160));
        painter.drawEllipse(QPoint(w / 2, h / 2), w / 4, h / 4);
        for (int i = 0; i < int(hue % 7) + 1; ++i)
            painter.drawRect(QRect(w / 10 + i * w / 10, h - h / 6, w / 14, h / 10));
        // Shrinking by one pixel keeps the outline's right and bottom edges inside the image.
        painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // save returns false when Qt has no writer for the format, and that becomes an exception. 85
    // is the quality argument.
    if (!image.save(&buffer, format, 85))
        fail(QStringLiteral("cannot encode a %1 picture").arg(QLatin1String(format)));
    return bytes;
}

QByteArray clip(double seconds, const QString& container)
{
    // Mixes a test pattern and a 440 Hz tone from lavfi sources into H.264 video and AAC audio.
    // -shortest ends the output with the shorter stream, and container serves both as the -f
    // format and as the file extension.
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=duration=%1:size=320x240:rate=15").arg(seconds),
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                      QStringLiteral("-shortest"), QStringLiteral("-f"), container},
                     container);
}

QByteArray recording(double seconds, double frequency)
{
    // The "ipod" muxer writes the MP4 flavour used for .m4a files, so the format name and the file
    // suffix differ here.
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=44100")
                          .arg(frequency)
                          .arg(seconds),
                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"),
                      QStringLiteral("ipod")},
                     QStringLiteral("m4a"));
}

void addCameraRoll(SampleBackup& backup)
{
    const QString d = QLatin1String(kCameraDomain);
    const QString a = QStringLiteral("Media/DCIM/100APPLE/");
    const QString b = QStringLiteral("Media/DCIM/101APPLE/");
    backup.addFile(d, a + "IMG_0001.JPG", picture(640, 480, "JPEG", QStringLiteral("IMG_0001")));
    backup.addFile(d, a + "IMG_0002.PNG", picture(480, 640, "PNG", QStringLiteral("IMG_0002")));
    backup.addFile(d, a + "IMG_0003.MOV", clip(2, QStringLiteral("mov")));
    // The bytes are plain text, not an image, despite the picture-like extension.
    backup.addFile(d, a + "IMG_0004.JPEG", QByteArray("not a camera-roll file"));
    backup.addMissingFile(d, a + "IMG_0005.JPG");
    backup.addFile(d, b + "IMG_0006.JPG", picture(800, 600, "JPEG", QStringLiteral("IMG_0006")));
    backup.addFile(d, b + "IMG_0007.jpg", picture(600, 800, "JPEG", QStringLiteral("IMG_0007")));
    backup.addFile(d, b + "IMG_0008.MP4", clip(3, QStringLiteral("mp4")));
}

void addRecordings(SampleBackup& backup)
{
    const QString d = QLatin1String(kMediaDomain);
    const QString r = QStringLiteral("Media/Recordings/");
    // The manifest lists durations for only two recordings; the .M4A file and the .m4a.tmp file
    // are absent from it.
    backup.addFile(d, r + "AssetManifest.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\"><dict>"
                   "<key>20161229 102030.m4a</key><dict><key>duration</key><real>2</real></dict>"
                   "<key>20161230 081500.m4a</key><dict><key>duration</key><real>3</real></dict>"
                   "</dict></plist>\n");
    backup.addFile(d, r + "20161229 102030.m4a", recording(2, 440));
    backup.addFile(d, r + "20161230 081500.m4a", recording(3, 880));
    backup.addFile(d, r + "20161231 120000.M4A", recording(1, 660));
    backup.addFile(d, r + "20170101 090000.m4a.tmp", recording(1, 330));
}

void addMediaData(SampleBackup& backup)
{
    // The filler's camera files hold placeholder bytes; make them pictures that open.
    const QByteArray small = picture(160, 120, "JPEG", QStringLiteral("filler"));
    // Runs before addCameraRoll, so the photos added there are not replaced. The ".JPG" match is
    // case sensitive, so filler named .jpg or .JPEG keeps its bytes. Every matching entry gets the
    // same 160x120 picture.
    for (SampleBackup::Entry& e : backup.entries())
        if (e.kind == SampleBackup::File && e.path.startsWith(QLatin1String("Media/DCIM/")) &&
            e.path.endsWith(QLatin1String(".JPG")))
            e.content = small;
    addCameraRoll(backup);
    addRecordings(backup);
}

} // namespace media
