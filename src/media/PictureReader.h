#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

// Pictures of the camera roll and of chats: JPEG, PNG, GIF and WebP through Qt's readers,
// HEIC/HEIF through libheif with FFmpeg's HEVC decoder (libde265 for what that does not cover).
// Stored copies carry no extension, so the format is always told by
// the content. Everything here is safe on any thread (no GUI objects).

// Whether firstBytes (the file's first 12 bytes or more) begin a HEIF file libheif reads.
bool isHeifContent(QByteArrayView firstBytes);

// Reads the picture at path: JPEG, PNG, GIF, WebP, and HEIC/HEIF told by content (libheif,
// its own rotation applied once; JPEG's EXIF orientation applied once), scaled to fit within
// fit (aspect kept) when fit is valid, decoding at that size where the format allows
// (QImageReader::setScaledSize; so a 48-megapixel JPEG never hits Qt's allocation limit; HEVC
// has no reduced decoding, so a HEIF picture is decoded whole, a grid's tiles on one thread per
// core into 4:2:0 planes, and brought to fit in the pass that turns it into RGB).
// Pictures smaller than fit keep their size. A null image and *error set on failure.
QImage readPicture(const QString& path, QSize fit = {}, QString* error = nullptr);

// Which HEVC decoder a HEIF picture goes through: FFmpeg's, with libheif's own (libde265) for
// whatever that path does not cover (the default); libde265 alone; or FFmpeg's alone, failing
// where the default would turn to libde265 (to compare the two).
enum class THevcDecoding { hdFfmpeg, hdLibde265, hdFfmpegOnly };
QImage readPicture(const QString& path, QSize fit, QString* error, THevcDecoding decoding);

// A small picture for a grid: like readPicture, but a HEIF picture's own stored thumbnail is
// used when it is at least as large as fit, which spares decoding the whole photo.
QImage readThumbnail(const QString& path, QSize fit, QString* error = nullptr);

// The small copy a photo carries, shown the photo's way round: a HEIF picture's largest stored
// thumbnail, a JPEG file's EXIF one. A null image when there is none (*error set only when the
// file cannot be read).
QImage readStoredThumbnail(const QString& path, QString* error = nullptr);

// Writes the picture at source as a JPEG file at target, at full size and shown the right way
// up. target is replaced only once the whole file is written. False and *error on failure.
bool writeJpegCopy(const QString& source, const QString& target, QString* error = nullptr);
