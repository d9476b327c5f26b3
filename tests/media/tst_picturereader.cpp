/*
 * Checks the picture-reading layer against pictures made by media:: generators and by the
 * heif-enc, heif-convert and ffmpeg tools, which must be installed. readPicture is tested for
 * orientation, tiling, decoder choice, scaling and broken input, and readThumbnail and
 * readStoredThumbnail for small copies. The lower-level heifGrid, lengthPrefixedToAnnexB,
 * isHeifContent and writeJpegCopy are tested as well. Every input is written into one temporary
 * folder created in initTestCase, often under a fixed name that later rows overwrite. Generated
 * pictures carry a green top-left and a red top-right mark, so cornerColour with isGreen and isRed
 * tells which way a result was turned.
 */
#include "CurrentPhotos.h"
#include "MediaData.h"
#include "media/HeifGrid.h"
#include "media/HevcDecoder.h"
#include "media/PictureReader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

// Pictures read by content: HEIC through libheif with its own rotation, JPEG with its EXIF
// orientation, each turned exactly once, and large photos decoded at the size asked for.
class TestPictureReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void orientation_data();
    void orientation();
    void heifEncFileAndThumbnail();
    void tiledHeic_data();
    void tiledHeic();
    void ffmpegMatchesLibde265_data();
    void ffmpegMatchesLibde265();
    void annexB_data();
    void annexB();
    void gridLayout();
    void storedThumbnail_data();
    void storedThumbnail();
    void jpegExifThumbnail_data();
    void jpegExifThumbnail();
    void contentNotName_data();
    void contentNotName();
    void brokenFilesFail_data();
    void brokenFilesFail();
    void largeJpegOpensScaled();
    void jpegCopy();
    void parallelReads();

private:
    // Writes bytes under name in the temporary folder and returns the path. A failed write stops
    // the whole run with qFatal, because no later check would mean anything.
    QString write(const QString& name, const QByteArray& bytes);
    QByteArray heifEnc(const QImage& image, const QStringList& options);
    // Created in initTestCase; every written input lives here until the test object is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// Corners as seen in the result picture, after any turn.
enum Corner
{
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight
};

// The colour near corner c of a picture drawn by media::markedPicture (after any turn).
QColor cornerColour(const QImage& image, Corner c)
{
    // The sample sits one eighth of the shorter side in from each edge, away from the edges that
    // scaling and lossy coding blur. For 240 x 160, s = 20, so TopLeft reads (20, 20) and TopRight
    // reads (219, 20).
    const int s = std::min(image.width(), image.height()) / 8;
    const int x = (c == TopLeft || c == BottomLeft) ? s : image.width() - 1 - s;
    const int y = (c == TopLeft || c == TopRight) ? s : image.height() - 1 - s;
    return image.pixelColor(x, y);
}

// Loose bounds leave room for lossy coding and colour conversion.
bool isGreen(const QColor& c)
{
    return c.green() > 140 && c.red() < 90 && c.blue() < 90;
}

bool isRed(const QColor& c)
{
    return c.red() > 150 && c.green() < 90 && c.blue() < 90;
}

// Quality 90; a failed save returns an empty array.
QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

bool run(const QString& program, const QStringList& args)
{
    // Output and errors share one channel, so a failure prints everything the tool said. Neither
    // wait has a time limit, so a hung tool hangs the test.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1))
        return false;
    // A crash or a non-zero exit code counts as failure.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << p.readAll();
        return false;
    }
    return true;
}

// image converted by the ffmpeg tool into format (its muxer name).
QByteArray ffmpegPicture(const QImage& image, const char* format)
{
    // A fresh folder for each call. The output name ends in the format, so ffmpeg picks the muxer
    // from it, and an empty array signals any failure.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png"));
    const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(format));
    if (!image.save(in, "PNG") ||
        !run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                        QStringLiteral("-i"), in, QStringLiteral("-frames:v"),
                                        QStringLiteral("1"), out}))
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mean difference of two pictures of one size, per colour channel (0 to 255).
double meanDifference(const QImage& a, const QImage& b)
{
    // Both images must have the same size; only a's dimensions drive the loop. Converting to RGB32
    // drops alpha, so only colour is compared.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    // The sum covers three channels per pixel, so dividing by 3 * width * height gives the mean
    // per channel.
    return sum / (3.0 * x.width() * x.height());
}

} // namespace

QString TestPictureReader::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// image encoded by the heif-enc tool with options; empty when it fails.
QByteArray TestPictureReader::heifEnc(const QImage& image, const QStringList& options)
{
    const QString png = write(QStringLiteral("heif-enc-in.png"), encode(image, "PNG"));
    // The -A option selects the .avif name and anything else gives .heic. The old output is
    // removed first, so a run that writes nothing cannot return an earlier result.
    const QString out = m_dir->filePath(QStringLiteral("heif-enc-out") +
                                        (options.contains(QStringLiteral("-A"))
                                             ? QStringLiteral(".avif")
                                             : QStringLiteral(".heic")));
    QFile::remove(out);
    if (!run(QStringLiteral("heif-enc"), options + QStringList{png, QStringLiteral("-o"), out}))
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestPictureReader::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPictureReader::orientation_data()
{
    QTest::addColumn<bool>("heic");
    QTest::addColumn<int>("exifOrientation");
    QTest::addColumn<QSize>("fit");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("green"); // Corner
    QTest::addColumn<int>("red");

    // Stored pixels are 240 x 160 with green top-left and red top-right.
    const QSize none;
    // Each case runs for both HEIC and JPEG, as "heic upright", "jpeg upright" and so on.
    for (bool heic : {true, false}) {
        const char* kind = heic ? "heic" : "jpeg";
        auto row = [&](const char* what, int o, QSize fit, QSize shown, Corner g, Corner r) {
            QTest::addRow("%s %s", kind, what) << heic << o << fit << shown << int(g) << int(r);
        };
        // Orientation values as in EXIF: 1 is upright, 3 turned 180, 6 turned 90 clockwise and 8
        // turned 270 clockwise; 6 and 8 swap width and height.
        row("upright", 1, none, {240, 160}, TopLeft, TopRight);
        row("turned 180", 3, none, {240, 160}, BottomRight, BottomLeft);
        row("turned 90 cw", 6, none, {160, 240}, TopRight, BottomRight);
        row("turned 270 cw", 8, none, {160, 240}, BottomLeft, TopLeft);
        // The fit applies after turning: 160 x 240 into 100 x 100 scales by 100/240 to 66 x 100,
        // with the fraction dropped.
        row("turned 90 cw, fit", 6, {100, 100}, {66, 100}, TopRight, BottomRight);
        row("upright, fit", 1, {120, 120}, {120, 80}, TopLeft, TopRight);
        // A fit larger than the picture never enlarges it.
        row("fit larger than picture", 1, {1000, 1000}, {240, 160}, TopLeft, TopRight);
    }
}

void TestPictureReader::orientation()
{
    QFETCH(bool, heic);
    QFETCH(int, exifOrientation);
    QFETCH(QSize, fit);
    QFETCH(QSize, shown);
    QFETCH(int, green);
    QFETCH(int, red);

    const QImage source = media::markedPicture(240, 160, QStringLiteral("turn"));
    // The HEIC carries the turn twice, in irot and in EXIF, as phones write it; applying both
    // would turn it twice.
    const QByteArray bytes = heic ? media::heicPicture(source, exifOrientation, 0, 80)
                                  : media::withExifOrientation(encode(source, "JPEG"),
                                                               exifOrientation);
    // No extension, as with stored copies, so the reader must go by content.
    const QString path = write(QStringLiteral("turn-%1-%2").arg(heic).arg(exifOrientation), bytes);

    QString error;
    // error serves only as the failure message printed below.
    const QImage image = readPicture(path, fit, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), shown);
    QVERIFY2(isGreen(cornerColour(image, Corner(green))),
             qPrintable(cornerColour(image, Corner(green)).name()));
    QVERIFY2(isRed(cornerColour(image, Corner(red))),
             qPrintable(cornerColour(image, Corner(red)).name()));
}

void TestPictureReader::heifEncFileAndThumbnail()
{
    // heif-enc, the command-line encoder, is an independent producer of HEIC files.
    const QString png =
        write(QStringLiteral("enc.png"),
              encode(media::markedPicture(640, 480, QStringLiteral("enc")), "PNG"));
    const QString heic = m_dir->filePath(QStringLiteral("IMG_ENC"));
    QVERIFY(run(QStringLiteral("heif-enc"),
                {QStringLiteral("-q"), QStringLiteral("60"), QStringLiteral("-t"),
                 QStringLiteral("160"), png, QStringLiteral("-o"), heic + ".heic"}));
    QVERIFY(QFile::rename(heic + ".heic", heic)); // stored copies have no extension

    QFile file(heic);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first 64 bytes are enough for isHeifContent to recognise the file.
    QVERIFY(isHeifContent(file.read(64)));

    QString error;
    const QImage full = readPicture(heic, {}, &error);
    QVERIFY2(!full.isNull(), qPrintable(error));
    QCOMPARE(full.size(), QSize(640, 480));
    QVERIFY(isGreen(cornerColour(full, TopLeft)));

    // The stored 160 x 120 thumbnail covers a 100 x 100 cell; a 400 x 400 cell needs the photo.
    const QImage small = readThumbnail(heic, {100, 100}, &error);
    QVERIFY2(!small.isNull(), qPrintable(error));
    // 160 x 120 scaled into 100 x 100 keeps its 4:3 shape, giving 100 x 75.
    QCOMPARE(small.size(), QSize(100, 75));
    QVERIFY(isGreen(cornerColour(small, TopLeft)));
    QVERIFY(isRed(cornerColour(small, TopRight)));
    // Above the stored size, the full photo is scaled instead: 640 x 480 into 400 x 400 gives 400
    // x 300.
    QCOMPARE(readThumbnail(heic, {400, 400}, &error).size(), QSize(400, 300));
}

void TestPictureReader::tiledHeic_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("green"); // Corner
    QTest::addColumn<int>("red");
    QTest::newRow("one tile") << QSize(500, 400) << 1 << QSize(500, 400) << int(TopLeft)
                              << int(TopRight);
    // With 512-pixel tiles, as gridLayout states, 1100 x 700 needs 3 x 2 tiles, and the rightmost
    // and bottom ones reach past the picture and are cut.
    QTest::newRow("3 x 2 tiles, the last ones cut")
        << QSize(1100, 700) << 1 << QSize(1100, 700) << int(TopLeft) << int(TopRight);
    QTest::newRow("turned 90 cw") << QSize(1100, 700) << 6 << QSize(700, 1100) << int(TopRight)
                                  << int(BottomRight);
    QTest::newRow("turned 180") << QSize(1024, 520) << 3 << QSize(1024, 520)
                                << int(BottomRight) << int(BottomLeft);
}

void TestPictureReader::tiledHeic()
{
    QFETCH(QSize, size);
    QFETCH(int, orientation);
    QFETCH(QSize, shown);
    QFETCH(int, green);
    QFETCH(int, red);
    // The data tag, with spaces turned into underscores, names the file, so each row writes its
    // own file.
    const QString path = write(
        QStringLiteral("tiled-%1").arg(QTest::currentDataTag()).replace(' ', '_'),
        media::heicGridPicture(media::markedPicture(size.width(), size.height(), "tiles"),
                               orientation, 160, 80));
    // libheif's own tool is the reference: it reads the grid and converts with its own code.
    const QString png = path + QStringLiteral(".png");
    QVERIFY(run(QStringLiteral("heif-convert"), {path, png}));
    const QImage reference(png);
    // heif-convert applies the rotation itself, so its output already has the turned size.
    QCOMPARE(reference.size(), shown);

    QString error;
    const QImage full = readPicture(path, {}, &error);
    QVERIFY2(!full.isNull(), qPrintable(error));
    QCOMPARE(full.size(), shown);
    QVERIFY(isGreen(cornerColour(full, Corner(green))));
    QVERIFY(isRed(cornerColour(full, Corner(red))));
    const double fullDifference = meanDifference(full, reference);
    // Below 2 of 255 on average per channel, which leaves room for rounding in colour conversion.
    QVERIFY2(fullDifference < 2.0, qPrintable(QString::number(fullDifference)));

    // Brought to fit in the conversion: alike libheif's picture scaled by Qt.
    const QImage fitted = readPicture(path, {400, 400}, &error);
    QVERIFY2(!fitted.isNull(), qPrintable(error));
    // For 1100 x 700 in 400 x 400 this is 400 wide and about 254 high; expandedTo keeps both sides
    // at least 1.
    QCOMPARE(fitted.size(), shown.scaled(400, 400, Qt::KeepAspectRatio).expandedTo({1, 1}));
    const double fittedDifference = meanDifference(
        fitted, reference.scaled(fitted.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QVERIFY2(fittedDifference < 3.0, qPrintable(QString::number(fittedDifference)));

    // The grid's thumbnail, turned as the photo.
    const QImage thumb = readStoredThumbnail(path, &error);
    QVERIFY2(!thumb.isNull(), qPrintable(error));
    // The stored thumbnail is turned like the photo, with 160 as its longer side.
    QCOMPARE(thumb.size(), shown.scaled(160, 160, Qt::KeepAspectRatio));
    QVERIFY(isGreen(cornerColour(thumb, Corner(green))));
}

void TestPictureReader::ffmpegMatchesLibde265_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ffmpegCovers"); // false: FFmpeg's path declines, libde265 decodes
    QTest::addColumn<int>("green");          // Corner

    const auto marked = [](int w, int h) { return media::markedPicture(w, h, "decoders"); };
    QTest::newRow("grid, last tiles cut by the output size")
        << media::heicGridPicture(marked(1100, 700), 1, 160, 60) << true << int(TopLeft);
    QTest::newRow("grid turned 90 cw by irot")
        << media::heicGridPicture(marked(1100, 700), 6, 160, 60) << true << int(TopRight);
    QTest::newRow("grid turned 180") << media::heicGridPicture(marked(1024, 520), 3, 0, 60)
                                     << true << int(BottomRight);
    QTest::newRow("one image, mirrored by imir") << media::heicPicture(marked(300, 200), 2)
                                                 << true << int(TopRight);
    QTest::newRow("one image, turned and mirrored") << media::heicPicture(marked(300, 200), 5)
                                                    << true << int(TopLeft);
    QTest::newRow("heif-enc, odd size cut by clap")
        << heifEnc(marked(321, 243), {QStringLiteral("-q"), QStringLiteral("70")}) << true
        << int(TopLeft);
    QTest::newRow("heif-enc, BT.709 limited range")
        << heifEnc(marked(320, 240), {QStringLiteral("--matrix_coefficients"), QStringLiteral("1"),
                                      QStringLiteral("--full_range_flag"), QStringLiteral("0")})
        << true << int(TopLeft);
    // The lower half fades from transparent to opaque across.
    QImage translucent = marked(320, 240).convertToFormat(QImage::Format_ARGB32);
    // Only the lower half, rows 120 to 239, gets alpha, and it runs from 0 to 255 across each
    // 256-pixel stretch; at x = 240 the alpha is 240.
    for (int y = 120; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x) {
            QColor c = translucent.pixelColor(x, y);
            c.setAlpha(x % 256);
            translucent.setPixelColor(x, y, c);
        }
    QTest::newRow("heif-enc, alpha") << heifEnc(translucent, {}) << true << int(TopLeft);
    // 10 bits per channel is the case FFmpeg's path declines, so libde265 must decode it.
    QTest::newRow("heif-enc, 10 bits")
        << heifEnc(marked(320, 240).convertToFormat(QImage::Format_RGBX64),
                   {QStringLiteral("-b"), QStringLiteral("10")})
        << false << int(TopLeft);
}

void TestPictureReader::ffmpegMatchesLibde265()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ffmpegCovers);
    QFETCH(int, green);
    QVERIFY2(!bytes.isEmpty(), "the encoder failed");
    const QString path = write(QStringLiteral("decoders"), bytes);

    // At full size (libheif converts to RGB) and brought to fit (FFmpeg's scaler converts).
    for (const QSize fit : {QSize(), QSize(150, 150)}) {
        QString error;
        // hdLibde265 forces libde265 decoding, which serves as the reference for the default read
        // below.
        const QImage reference = readPicture(path, fit, &error, THevcDecoding::hdLibde265);
        QVERIFY2(!reference.isNull(), qPrintable(error));
        QVERIFY(isGreen(cornerColour(reference, Corner(green))));
        const QImage shown = readPicture(path, fit, &error);
        QVERIFY2(!shown.isNull(), qPrintable(error));
        QCOMPARE(shown.size(), reference.size());
        QCOMPARE(shown.hasAlphaChannel(), reference.hasAlphaChannel());
        // Both decoders follow the standard to the bit; rounding may differ by one at most.
        const double difference = meanDifference(shown, reference);
        // A mean of 0.05 of 255 per channel means nearly every value matches.
        QVERIFY2(difference < 0.05, qPrintable(QString::number(difference)));
        if (reference.hasAlphaChannel()) {
            // Three quarters across and down, the pixel lies in the faded lower half. At full
            // size, x = 240 of 320 carries alpha 240, so both decoders must keep it below 250 and
            // equal.
            const QPoint lower(shown.width() * 3 / 4, shown.height() * 3 / 4);
            QVERIFY(shown.pixelColor(lower).alpha() < 250);
            QCOMPARE(shown.pixelColor(lower).alpha(), reference.pixelColor(lower).alpha());
        }

        // hdFfmpegOnly allows no fallback. Where FFmpeg covers the file it must give exactly the
        // default result, and otherwise a null image with an error.
        const QImage ffmpeg = readPicture(path, fit, &error, THevcDecoding::hdFfmpegOnly);
        QCOMPARE(!ffmpeg.isNull(), ffmpegCovers);
        if (ffmpegCovers)
            QCOMPARE(ffmpeg, shown);
        else
            QVERIFY(!error.isEmpty());
    }
}

void TestPictureReader::annexB_data()
{
    QTest::addColumn<QByteArray>("units");
    QTest::addColumn<QByteArray>("annexB"); // empty: rejected
    // A four-byte start code, the same length as each prefix, so the conversion can overwrite in
    // place and the size stays the same.
    const QByteArray start("\0\0\0\1", 4);
    // Each four-byte big-endian length is replaced by the start code: lengths 2 and 3 cover "ab"
    // and "cde", 13 bytes in all.
    QTest::newRow("two units") << QByteArray("\0\0\0\2ab\0\0\0\3cde", 13)
                               << start + "ab" + start + "cde";
    QTest::newRow("one unit filling all") << QByteArray("\0\0\0\1x", 5) << start + "x";
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The second length, 4, asks for one byte more than the 3 that remain.
    QTest::newRow("length past the end") << QByteArray("\0\0\0\2ab\0\0\0\4cde", 13)
                                         << QByteArray();
    QTest::newRow("length of four gigabytes") << QByteArray("\xff\xff\xff\xff" "ab", 6)
                                              << QByteArray();
    // A unit of length zero is rejected.
    QTest::newRow("a unit of no bytes") << QByteArray("\0\0\0\0\0\0\0\1a", 9) << QByteArray();
    // Two bytes left over, too few for another length, make the whole buffer invalid.
    QTest::newRow("bytes after the last unit") << QByteArray("\0\0\0\1a\0\0", 7) << QByteArray();
}

void TestPictureReader::annexB()
{
    QFETCH(QByteArray, units);
    QFETCH(QByteArray, annexB);
    QByteArray bytes = units;
    // Conversion happens in the buffer itself; on failure only ok is checked, not what is left in
    // bytes.
    const bool ok = lengthPrefixedToAnnexB(bytes.data(), bytes.size());
    QCOMPARE(ok, !annexB.isEmpty());
    if (ok)
        QCOMPARE(bytes, annexB);
}

void TestPictureReader::gridLayout()
{
    // 1100 x 700 in 512-pixel tiles: 3 columns, 2 rows, the last ones cut; turned by irot 3.
    QByteArray bytes =
        media::heicGridPicture(media::markedPicture(1100, 700, QStringLiteral("layout")), 6, 64);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // The generator numbers the tiles 1 to 6, the grid 7, its thumbnail 8.
    const std::optional<THeifGrid> grid = heifGrid(buffer, 7);
    QVERIFY(grid);
    QCOMPARE(grid->columns, 3);
    QCOMPARE(grid->rows, 2);
    QCOMPARE(QSize(grid->width, grid->height), QSize(1100, 700));
    QCOMPARE(grid->quarterTurns, 3);
    QCOMPARE(grid->tiles.size(), size_t(6));
    for (const THeifTile& tile : grid->tiles) {
        QVERIFY(!tile.hvcC.isEmpty());
        QVERIFY(!tile.data.isEmpty());
    }
    QVERIFY(!heifGrid(buffer, 8)); // the thumbnail is a single image
    QVERIFY(!heifGrid(buffer, 99));

    QByteArray single = media::heicPicture(media::markedPicture(64, 64, QStringLiteral("one")));
    QBuffer one(&single);
    QVERIFY(one.open(QIODevice::ReadOnly));
    // A file that holds one plain picture has no grid at item 1.
    QVERIFY(!heifGrid(one, 1));

    // Cut anywhere in its boxes, or with any of their bytes changed, the file gives no layout
    // or a bounded one, and is never read past its end.
    const qsizetype metaEnd = bytes.indexOf("mdat");
    QVERIFY(metaEnd > 0);
    // At every seventh length from 0 up to that offset, some box the layout needs is incomplete,
    // so no grid may come back.
    for (qsizetype cut = 0; cut < metaEnd; cut += 7) {
        QByteArray part = bytes.left(cut);
        QBuffer b(&part);
        QVERIFY(b.open(QIODevice::ReadOnly));
        QVERIFY(!heifGrid(b, 7));
    }
    // Every third byte from offset 8 on is inverted on its own. Whatever comes back must be
    // consistent: as many tiles as rows times columns, sides of at most 32768, and no more tile
    // data than the file could hold for each tile.
    for (qsizetype at = 8; at < metaEnd; at += 3) {
        QByteArray changed = bytes;
        changed[at] = char(~changed[at]);
        QBuffer b(&changed);
        QVERIFY(b.open(QIODevice::ReadOnly));
        const std::optional<THeifGrid> g = heifGrid(b, 7);
        if (g) {
            QVERIFY(g->rows * g->columns == int(g->tiles.size()));
            QVERIFY(g->width <= 32768 && g->height <= 32768);
            qint64 total = 0;
            for (const THeifTile& tile : g->tiles)
                total += tile.data.size();
            QVERIFY(total <= qint64(g->tiles.size()) * changed.size());
        }
    }
}

void TestPictureReader::storedThumbnail_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("expected"); // empty: none
    const QImage picture = media::markedPicture(640, 480, QStringLiteral("small copy"));
    const QImage small = picture.scaled(160, 120);
    // With 200 as the third argument, the stored copy comes back as 200 x 150, the picture's 4:3
    // shape; turned by orientation 6, it becomes 150 x 200.
    QTest::newRow("HEIC with a thumbnail") << media::heicPicture(picture, 1, 200) << QSize(200, 150);
    QTest::newRow("HEIC turned, with a thumbnail")
        << media::heicPicture(picture, 6, 200) << QSize(150, 200);
    // Where there is no small copy, the result is a null image, whose size is 0 x 0.
    QTest::newRow("HEIC without") << media::heicPicture(picture) << QSize(0, 0);
    QTest::newRow("JPEG with an EXIF copy")
        << media::withExifOrientation(encode(picture, "JPEG"), 1, encode(small, "JPEG"))
        << QSize(160, 120);
    QTest::newRow("JPEG without") << encode(picture, "JPEG") << QSize(0, 0);
    QTest::newRow("PNG") << encode(picture, "PNG") << QSize(0, 0);
}

void TestPictureReader::storedThumbnail()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, expected);
    QString error;
    const QImage thumb = readStoredThumbnail(write(QStringLiteral("small-copy"), bytes), &error);
    QCOMPARE(thumb.size(), expected);
    // A missing small copy is not an error, so error must stay empty in every row.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (!expected.isEmpty())
        QVERIFY(isGreen(cornerColour(thumb, expected.width() < expected.height() ? TopRight
                                                                                 : TopLeft)));
}

void TestPictureReader::jpegExifThumbnail_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("thumbnailSize");
    QTest::addColumn<bool>("used");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("upright") << 1 << QSize(160, 120) << true << QSize(160, 120);
    QTest::newRow("turned 90 cw") << 6 << QSize(160, 120) << true << QSize(120, 160);
    // readThumbnail is asked for a 160 x 160 cell. 80 x 60 is too small and 160 x 160 does not
    // match the photo's 4:3 shape, so both fall back to the photo scaled to 160 x 120.
    QTest::newRow("too small for the cell") << 1 << QSize(80, 60) << false << QSize(160, 120);
    QTest::newRow("another shape") << 1 << QSize(160, 160) << false << QSize(160, 120);
}

void TestPictureReader::jpegExifThumbnail()
{
    QFETCH(int, orientation);
    QFETCH(QSize, thumbnailSize);
    QFETCH(bool, used);
    QFETCH(QSize, shown);
    // The stored copy is blue all over, so it tells itself from the photo.
    QImage blue(thumbnailSize, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 230));
    const QByteArray bytes = media::withExifOrientation(
        encode(media::markedPicture(1600, 1200, QStringLiteral("exif")), "JPEG"), orientation,
        encode(blue, "JPEG"));
    const QString path = write(QStringLiteral("exif-thumb"), bytes);

    QString error;
    const QImage thumb = readThumbnail(path, {160, 160}, &error);
    QVERIFY2(!thumb.isNull(), qPrintable(error));
    QCOMPARE(thumb.size(), shown);
    const QColor middle = thumb.pixelColor(thumb.width() / 2, thumb.height() / 2);
    // A blue middle shows the small copy was used.
    QCOMPARE(middle.blue() > 180 && middle.red() < 60, used);
    // The picture itself never comes from the small copy.
    const QImage picture = readPicture(path, {160, 160}, &error);
    QCOMPARE(picture.size(), shown);
    // Even when a small copy is used for the thumbnail, readPicture shows the photo's own marks,
    // turned by the orientation.
    QVERIFY(isGreen(cornerColour(picture, orientation == 6 ? TopRight : TopLeft)));

    // Cut anywhere in the EXIF block, the file must fail or show, never read beyond its bytes.
    for (qsizetype cut = 4; cut < 220; cut += 3) {
        // Every third length from 4 to 219 bytes is written to the same file in turn; a null
        // result must come with an error text.
        const QString part = write(QStringLiteral("exif-cut"), bytes.left(cut));
        QString partError;
        if (readThumbnail(part, {160, 160}, &partError).isNull())
            QVERIFY(!partError.isEmpty());
    }
}

void TestPictureReader::contentNotName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("heif");

    const QImage image = media::markedPicture(48, 32, QStringLiteral("name"));
    QTest::newRow("HEIC without extension") << "a1b2c3" << media::heicPicture(image) << true;
    QTest::newRow("HEIC named .JPG") << "IMG_1.JPG" << media::heicPicture(image) << true;
    QTest::newRow("JPEG named .HEIC") << "IMG_2.HEIC" << encode(image, "JPEG") << false;
    QTest::newRow("PNG without extension") << "d4e5f6" << encode(image, "PNG") << false;
    // Qt writes no GIF; both made by the ffmpeg tool.
    QTest::newRow("WebP") << "w" << ffmpegPicture(image, "webp") << false;
    QTest::newRow("GIF") << "g" << ffmpegPicture(image, "gif") << false;
}

void TestPictureReader::contentNotName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, heif);
    QVERIFY2(!bytes.isEmpty(), "the encoder is missing");
    // Detection looks only at the bytes, never at the name the file is written under.
    QCOMPARE(isHeifContent(bytes.left(64)), heif);
    QString error;
    const QImage image = readPicture(write(name, bytes), {}, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    // Every row decodes to the generator's 48 x 32, whatever the file is called.
    QCOMPARE(image.size(), QSize(48, 32));
}

void TestPictureReader::brokenFilesFail_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray heic =
        media::heicPicture(media::markedPicture(64, 64, QStringLiteral("cut")), 6, 32);
    const QByteArray jpeg = encode(media::markedPicture(64, 64, QStringLiteral("cut")), "JPEG");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("HEIC cut in its header") << heic.left(heic.size() / 4);
    QTest::newRow("HEIC cut in its pixels") << heic.left(heic.size() - 40);
    QTest::newRow("only a file-type box") << QByteArray("\0\0\0\x18"
                                                        "ftypheic\0\0\0\0mif1heic",
                                                        24);
    QTest::newRow("JPEG header only") << jpeg.left(20);
    // A phone-like grid: cut among its tiles, and with a tile's bytes overwritten (the coded
    // lengths and slices then say nonsense).
    const QByteArray grid =
        media::heicGridPicture(media::markedPicture(1100, 700, QStringLiteral("cut")), 6, 64);
    QTest::newRow("grid HEIC cut among its tiles") << grid.left(grid.size() * 2 / 3);
    // Three places, a third of the way in, halfway, and 3000 bytes before the end, each get up to
    // 700 bytes overwritten with a pattern that depends on the position.
    for (const qsizetype at : {grid.size() / 3, grid.size() / 2, grid.size() - 3000}) {
        QByteArray damaged = grid;
        for (qsizetype i = at; i < at + 700 && i < damaged.size(); ++i)
            damaged[i] = char((i * 37) ^ 0x5a);
        QTest::addRow("grid HEIC damaged at %lld", static_cast<long long>(at)) << damaged;
    }
    QTest::newRow("text") << QByteArray("not a picture at all");
}

void TestPictureReader::brokenFilesFail()
{
    QFETCH(QByteArray, bytes);
    const QString path = write(QStringLiteral("broken"), bytes);
    QString error;
    // A fit of 200 x 200 makes the scaling path run as well.
    const QImage image = readPicture(path, {200, 200}, &error);
    // A picture cut in its pixels may still come out partly grey; what must not happen is a
    // crash, or a failure without a reason.
    if (image.isNull())
        QVERIFY(!error.isEmpty());
    QString missing;
    // A file that does not exist must also fail with a reason; this check runs in every row.
    QVERIFY(readPicture(m_dir->filePath(QStringLiteral("absent")), {}, &missing).isNull());
    QVERIFY(!missing.isEmpty());
}

void TestPictureReader::largeJpegOpensScaled()
{
    // An iPhone 14 Pro's 48-megapixel photo: 8064 x 6048, 195 MB as RGBA, beyond Qt's default
    // allocation limit of 128 MB.
    const QString path = m_dir->filePath(QStringLiteral("IMG_48MP.JPG"));
    // ffmpeg's built-in test pattern at 8064 x 6048, written as one JPEG frame; -y lets ffmpeg
    // overwrite without asking.
    QVERIFY(run(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=8064x6048"), QStringLiteral("-frames:v"),
                 QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("5"), path}));
    const QSize stored = QImageReader(path).size();
    QCOMPARE(stored, QSize(8064, 6048));
    // 8064 x 6048 x 4 bytes is 195,084,288, above 128 MiB, which is 134,217,728 bytes.
    QVERIFY(qint64(stored.width()) * stored.height() * 4 > 128 * 1024 * 1024);

    QString error;
    const QImage shown = readPicture(path, {1280, 1024}, &error);
    QVERIFY2(!shown.isNull(), qPrintable(error));
    // 8064 x 6048 into 1280 x 1024 is bound by width: 6048 x 1280 / 8064 = 960.
    QCOMPARE(shown.size(), QSize(1280, 960));

    // Saving wants every pixel.
    const QString copy = m_dir->filePath(QStringLiteral("copy48.jpg"));
    // The copy keeps the full 8064 x 6048, despite the allocation limit.
    QVERIFY2(writeJpegCopy(path, copy, &error), qPrintable(error));
    QImageReader written(copy);
    QCOMPARE(written.size(), QSize(8064, 6048));
}

void TestPictureReader::jpegCopy()
{
    // Orientation 6 on 240 x 160 stored pixels.
    const QString heic = write(
        QStringLiteral("turned.heic"),
        media::heicPicture(media::markedPicture(240, 160, QStringLiteral("copy")), 6, 0, 80));
    const QString jpeg = m_dir->filePath(QStringLiteral("turned.jpg"));
    QString error;
    QVERIFY2(writeJpegCopy(heic, jpeg, &error), qPrintable(error));

    // The copy holds the turned pixels and no orientation tag, so every viewer shows it upright.
    QImageReader reader(jpeg);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    // TransformationNone: the reader finds no turn to apply.
    QCOMPARE(reader.transformation(), QImageIOHandler::TransformationNone);
    const QImage image = readPicture(jpeg, {}, &error);
    QCOMPARE(image.size(), QSize(160, 240));
    QVERIFY(isGreen(cornerColour(image, TopRight)));
    QVERIFY(isRed(cornerColour(image, BottomRight)));

    // A failed read leaves an existing target as it was.
    QVERIFY(!writeJpegCopy(m_dir->filePath(QStringLiteral("absent")), jpeg, &error));
    // The earlier copy is still the 160 x 240 one.
    QCOMPARE(QImageReader(jpeg).size(), QSize(160, 240));
}

void TestPictureReader::parallelReads()
{
    const QString heic = write(
        QStringLiteral("parallel.heic"),
        media::heicPicture(media::markedPicture(320, 240, QStringLiteral("parallel")), 8, 0, 70));
    // One result slot per thread. Each thread writes only its own, so the test itself needs no
    // locking.
    std::vector<QImage> images(8);
    std::vector<std::thread> threads;
    for (QImage& image : images)
        threads.emplace_back([&image, &heic] { image = readPicture(heic, QSize(120, 120)); });
    for (std::thread& t : threads)
        t.join();
    for (const QImage& image : images) {
        // Orientation 8 turns 320 x 240 into 240 x 320, which fits 120 x 120 as 90 x 120, and
        // every thread must get the same pixels.
        QCOMPARE(image.size(), QSize(90, 120));
        QCOMPARE(image, images.front());
    }
}

QTEST_GUILESS_MAIN(TestPictureReader)
#include "tst_picturereader.moc"
