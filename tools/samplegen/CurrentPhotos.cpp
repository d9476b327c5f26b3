/*
 * Builds the camera roll of the current demo backup and the picture pieces that tests reuse.
 * markedPicture draws a recognisable test image. heicPicture passes it through the shared libheif
 * helpers and, for a turned picture, adds an Exif item built by tiffBlock. withExifOrientation
 * splices the same kind of TIFF block into a JPEG, and hevcClip asks ffmpeg for a short HEVC
 * movie. addCurrentCameraRoll first rewrites the filler camera files already in the backup, then
 * adds the photos, the Live Photo pair and the videos under the camera domain.
 */
#include "CurrentPhotos.h"

#include "HeifEncoding.h"
#include "MediaData.h"
#include "SampleBackup.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace media {

namespace {

[[noreturn]] void fail(const QString& message)
{
    // Errors leave as std::runtime_error, the same way the libheif helpers report theirs.
    throw std::runtime_error(message.toStdString());
}

// A TIFF block (big-endian): IFD0 with the Orientation tag, and, with a thumbnail, IFD1
// pointing at it (compression 6: JPEG).
QByteArray tiffBlock(int orientation, const QByteArray& thumbnail = {})
{
    // Big-endian TIFF header: byte order MM, magic 42, and IFD0 at offset 8, right after the
    // header.
    QByteArray t("MM\0\x2a\0\0\0\x08", 8);
    auto u16 = [&t](quint16 v) {
        char b[2];
        qToBigEndian(v, b);
        t.append(b, 2);
    };
    auto u32 = [&t](quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        t.append(b, 4);
    };
    // IFD0 takes 2 + 12 + 4 bytes, covering offsets 8 to 25, which is why a following IFD1 starts
    // at 26.
    u16(1);      // one entry
    u16(0x0112); // Orientation
    u16(3);      // SHORT
    u32(1);
    // A SHORT value sits left-justified in the 4-byte value field, so two zero bytes pad it.
    u16(quint16(orientation));
    u16(0);
    if (thumbnail.isEmpty()) {
        u32(0); // no next IFD
        return t;
    }
    u32(26); // IFD1 right after
    // IFD1 holds three entries. Its 2 + 36 + 4 bytes run from offset 26 to 67, so the thumbnail
    // appended after the block begins at 68, the value written for JPEGInterchangeFormat.
    u16(3);
    u16(0x0103); // Compression: JPEG
    u16(3);
    u32(1);
    u16(6);
    u16(0);
    u16(0x0201); // JPEGInterchangeFormat
    u16(4);
    u32(1);
    u32(68);
    u16(0x0202); // JPEGInterchangeFormatLength
    u16(4);
    u32(1);
    u32(quint32(thumbnail.size()));
    u32(0);
    // TIFF offsets count from the header, so the thumbnail must follow the block directly.
    return t + thumbnail;
}

} // namespace

QImage markedPicture(int w, int h, const QString& label)
{
    QImage image(w, h, QImage::Format_RGB32);
    // The background hue comes from the hash of label, so different labels usually get different
    // colours; the circle takes the opposite hue.
    const uint hue = uint(qHash(label)) % 360;
    image.fill(QColor::fromHsv(int(hue), 60, 200));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv(int((hue + 180) % 360), 200, 160));
    painter.drawEllipse(QPoint(w / 2, h / 2), w / 5, h / 5);
    // For 800 x 600, side is 150: a 150-pixel green square sits at the top left and a red one at
    // the top right.
    const int side = std::min(w, h) / 4;
    painter.fillRect(0, 0, side, side, QColor(0, 200, 0));
    painter.fillRect(w - side, 0, side, side, QColor(220, 0, 0));
    return image;
}

QByteArray heicPicture(const QImage& picture, int orientation, int thumbnailSide, int quality)
{
    auto [ctx, encoder] = heif::hevcEncoder(quality);
    const heif::Ptr<heif_image> image = heif::imageOf(picture);
    heif::Ptr<heif_encoding_options> options(heif_encoding_options_alloc());
    // libheif writes this as irot/imir; values outside 1 to 8 are clamped.
    options->image_orientation = heif_orientation(std::clamp(orientation, 1, 8));
    heif_image_handle* rawHandle = nullptr;
    heif::check(heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(),
                                          &rawHandle),
                "HEIC encoding");
    heif::Ptr<heif_image_handle> handle(rawHandle);
    if (thumbnailSide > 0) {
        heif_image_handle* thumb = nullptr;
        heif::check(heif_context_encode_thumbnail(ctx.get(), image.get(), handle.get(),
                                                  encoder.get(), options.get(), thumbnailSide,
                                                  &thumb),
                    "HEIC thumbnail");
        // The thumbnail stays in the context; only this handle to it is released.
        if (thumb)
            heif_image_handle_release(thumb);
    }
    // Upright pictures get no Exif item. Others also carry the Orientation tag in a block with no
    // thumbnail.
    if (orientation != 1) {
        const QByteArray exif = tiffBlock(orientation);
        heif::check(heif_context_add_exif_metadata(ctx.get(), handle.get(), exif.constData(),
                                                   int(exif.size())),
                    "HEIC Exif");
    }
    return heif::bytesOf(ctx.get());
}

QByteArray withExifOrientation(const QByteArray& jpeg, int orientation, const QByteArray& thumbnail)
{
    if (!jpeg.startsWith("\xff\xd8"))
        fail(QStringLiteral("not a JPEG"));
    // The APP1 payload is the Exif identifier with its two zero bytes, followed by the TIFF block.
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiffBlock(orientation, thumbnail);
    QByteArray segment("\xff\xe1");
    char len[2];
    // A JPEG segment length counts its own two bytes but not the marker.
    qToBigEndian(quint16(app1.size() + 2), len);
    segment.append(len, 2).append(app1);
    // The APP1 segment goes directly after the two-byte SOI marker, ahead of every segment the
    // JPEG already had.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray hevcClip(double seconds)
{
    // The video is ffmpeg's test pattern at 320 x 240 and 15 frames a second, with a 523 Hz sine
    // tone; both last seconds. The hvc1 tag is the HEVC sample entry that QuickTime players
    // expect, and -shortest ends the file with the shorter stream.
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=duration=%1:size=320x240:rate=15").arg(seconds),
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=523:duration=%1").arg(seconds),
                      QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-preset"),
                      QStringLiteral("ultrafast"), QStringLiteral("-x265-params"),
                      QStringLiteral("log-level=error"), QStringLiteral("-tag:v"),
                      QStringLiteral("hvc1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"),
                      QStringLiteral("-f"), QStringLiteral("mov")},
                     QStringLiteral("mov"));
}

void addCurrentCameraRoll(SampleBackup& backup)
{
    // The filler's camera files hold placeholder bytes; make them pictures that open.
    const QByteArray small = picture(160, 120, "JPEG", QStringLiteral("filler"));
    // Only File entries under Media/DCIM/ that end in upper-case .JPG are replaced, and all of
    // them get the same 160 x 120 picture.
    for (SampleBackup::Entry& e : backup.entries())
        if (e.kind == SampleBackup::File && e.path.startsWith(QLatin1String("Media/DCIM/")) &&
            e.path.endsWith(QLatin1String(".JPG")))
            e.content = small;
    const QString d = QLatin1String(kCameraDomain);
    const QString a = QStringLiteral("Media/DCIM/100APPLE/");
    // Phones store the sensor's landscape pixels and turn portrait shots by irot.
    // A phone's own layout: 512 x 512 tiles under a grid item.
    backup.addFile(d, a + "IMG_0101.HEIC",
                   heicGridPicture(markedPicture(800, 600, QStringLiteral("IMG_0101")), 1, 320));
    // Stored landscape with orientation 6, a clockwise quarter turn, so viewers show it as
    // portrait.
    backup.addFile(d, a + "IMG_0102.HEIC",
                   heicPicture(markedPicture(800, 600, QStringLiteral("IMG_0102")), 6, 320));
    backup.addFile(d, a + "IMG_0103.HEIC",
                   heicPicture(markedPicture(800, 600, QStringLiteral("IMG_0103")), 1, 320));
    // It shares its base name with IMG_0103.HEIC, which pairs the two as a Live Photo.
    backup.addFile(d, a + "IMG_0103.MOV", hevcClip(1.5));
    backup.addFile(d, a + "IMG_0104.MOV", hevcClip(2));
    backup.addFile(d, a + "IMG_0105.JPG", picture(640, 480, "JPEG", QStringLiteral("IMG_0105")));
}

} // namespace media
