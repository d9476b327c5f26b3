#include "media/PictureReader.h"

#include "media/HevcDecoder.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTransform>
#include <QtEndian>

#include <QThread>

#include <libheif/heif.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <memory>
#include <optional>

namespace {

// A full-size picture may need this much memory (a 48-megapixel photo takes 195 MB as RGBA);
// beyond it a file is taken for hostile rather than a photo.
constexpr int kFullSizeLimitMb = 768;
constexpr qint64 kMaxPixels = qint64(kFullSizeLimitMb) * 1024 * 1024 / 4;
constexpr int kMaxHeifSide = 32768;
constexpr int kJpegQuality = 92;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Qt's limit is one for the whole process (128 MB by default, too small for a 48-megapixel
// photo at full size, which saving needs); raised once, before any picture is read.
void raiseQtAllocationLimit()
{
    static const bool done = [] {
        QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(),
                                                  kFullSizeLimitMb));
        return true;
    }();
    Q_UNUSED(done);
}

// libheif is set up once per process (its decoder plugins); never torn down, as decoding may
// run on pool threads up to the end.
void initHeif()
{
    static const bool done = [] {
        heif_init(nullptr);
        registerFfmpegHevcDecoder();
        return true;
    }();
    Q_UNUSED(done);
}

struct HeifContextFree
{
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct HeifHandleFree
{
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct HeifImageFree
{
    void operator()(heif_image* p) const { heif_image_release(p); }
};
struct HeifOptionsFree
{
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
using HeifContextPtr = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandlePtr = std::unique_ptr<heif_image_handle, HeifHandleFree>;
using HeifImagePtr = std::unique_ptr<heif_image, HeifImageFree>;

bool failed(const heif_error& err, QString* error)
{
    if (err.code == heif_error_Ok)
        return false;
    setError(error, QString::fromUtf8(err.message ? err.message : "HEIF failure"));
    return true;
}

// The size a picture of size shown takes within fit: smaller only, never larger.
QSize fittedSize(QSize shown, QSize fit)
{
    if (!fit.isValid() || fit.isEmpty() || !shown.isValid())
        return shown;
    if (shown.width() <= fit.width() && shown.height() <= fit.height())
        return shown;
    return shown.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QByteArray firstBytes(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, file.errorString());
        return {};
    }
    return file.read(64);
}

int decodingThreads()
{
    return std::max(1, QThread::idealThreadCount());
}

// The decoded image's pixels as FFmpeg names their layout; AV_PIX_FMT_NONE for layouts the
// scaler is not given (RGB-coded or with more than 12 bits).
AVPixelFormat pixelFormatOf(const heif_image* image)
{
    if (heif_image_get_colorspace(image) == heif_colorspace_monochrome) {
        switch (heif_image_get_bits_per_pixel_range(image, heif_channel_Y)) {
        case 8: return AV_PIX_FMT_GRAY8;
        case 10: return AV_PIX_FMT_GRAY10LE;
        case 12: return AV_PIX_FMT_GRAY12LE;
        default: return AV_PIX_FMT_NONE;
        }
    }
    if (heif_image_get_colorspace(image) != heif_colorspace_YCbCr)
        return AV_PIX_FMT_NONE;
    const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_Y);
    if (heif_image_get_bits_per_pixel_range(image, heif_channel_Cb) != bits ||
        heif_image_get_bits_per_pixel_range(image, heif_channel_Cr) != bits)
        return AV_PIX_FMT_NONE;
    // Planes of more than 8 bits are 16-bit words in the machine's order (little-endian here).
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    const int index = bits == 8 ? 0 : bits == 10 ? 1 : bits == 12 ? 2 : -1;
    if (index < 0)
        return AV_PIX_FMT_NONE;
    switch (heif_image_get_chroma_format(image)) {
    case heif_chroma_420:
        return std::array{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE,
                          AV_PIX_FMT_YUV420P12LE}[size_t(index)];
    case heif_chroma_422:
        return std::array{AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10LE,
                          AV_PIX_FMT_YUV422P12LE}[size_t(index)];
    case heif_chroma_444:
        return std::array{AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10LE,
                          AV_PIX_FMT_YUV444P12LE}[size_t(index)];
    default: return AV_PIX_FMT_NONE;
    }
}

// The matrix libheif would convert with (the image's nclx profile; BT.601 full range when the
// file names none, as libheif assumes), as the scaler's coefficients.
std::pair<int, bool> colourMatrixOf(const heif_image* image)
{
    heif_color_profile_nclx* nclx = nullptr;
    int matrix = SWS_CS_ITU601;
    bool fullRange = true;
    if (heif_image_get_nclx_color_profile(image, &nclx).code == heif_error_Ok && nclx) {
        fullRange = nclx->full_range_flag != 0;
        switch (nclx->matrix_coefficients) {
        case heif_matrix_coefficients_ITU_R_BT_709_5: matrix = SWS_CS_ITU709; break;
        case heif_matrix_coefficients_US_FCC_T47: matrix = SWS_CS_FCC; break;
        case heif_matrix_coefficients_SMPTE_240M: matrix = SWS_CS_SMPTE240M; break;
        case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
        case heif_matrix_coefficients_ITU_R_BT_2020_2_constant_luminance:
            matrix = SWS_CS_BT2020;
            break;
        default: matrix = SWS_CS_ITU601; break;
        }
        heif_nclx_color_profile_free(nclx);
    }
    return {matrix, fullRange};
}

struct SwsFree
{
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct FrameFree
{
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A frame over memory it does not own (the scaler then neither copies nor frees it).
FramePtr frameOver(AVPixelFormat format, int w, int h, const std::array<uint8_t*, 3>& planes,
                   const std::array<int, 3>& strides)
{
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return {};
    frame->format = format;
    frame->width = w;
    frame->height = h;
    for (size_t i = 0; i < planes.size(); ++i) {
        frame->data[i] = planes[i];
        frame->linesize[i] = strides[i];
    }
    frame->buf[0] = av_buffer_create(planes[0], 1, [](void*, uint8_t*) {}, nullptr, 0);
    if (!frame->buf[0])
        return {};
    return frame;
}

// YCbCr (or grey) planes straight to RGB at the target size in one pass of FFmpeg's scaler,
// on one thread per core: for a 48-megapixel photo shown on a screen this replaces libheif's
// single-threaded conversion of every pixel and a second pass to scale the result.
QImage scaledToRgb(const heif_image* image, AVPixelFormat format, QSize target, QString* error)
{
    const int w = heif_image_get_width(image, heif_channel_Y);
    const int h = heif_image_get_height(image, heif_channel_Y);
    std::array<uint8_t*, 3> planes = {};
    std::array<int, 3> strides = {};
    const bool grey = format == AV_PIX_FMT_GRAY8 || format == AV_PIX_FMT_GRAY10LE ||
                      format == AV_PIX_FMT_GRAY12LE;
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (size_t i = 0; i < (grey ? 1u : 3u); ++i) {
        // The scaler only reads: the const goes for FFmpeg's frame fields.
        planes[i] = const_cast<uint8_t*>(
            heif_image_get_plane_readonly(image, channels[i], &strides[i]));
        if (!planes[i]) {
            setError(error, QStringLiteral("HEIF picture without pixels"));
            return {};
        }
    }
    QImage out(target, QImage::Format_RGB32);
    if (out.isNull() || w <= 0 || h <= 0) {
        setError(error, QStringLiteral("out of memory"));
        return {};
    }
    std::unique_ptr<SwsContext, SwsFree> sws(sws_alloc_context());
    const auto [matrix, fullRange] = colourMatrixOf(image);
    // Area averaging when shrinking (every source pixel counts, as in a smooth scale).
    const int flags = (target.width() < w ? SWS_AREA : SWS_BICUBIC) | SWS_ACCURATE_RND |
                      SWS_FULL_CHR_H_INT;
    if (!sws || av_opt_set_int(sws.get(), "srcw", w, 0) < 0 ||
        av_opt_set_int(sws.get(), "srch", h, 0) < 0 ||
        av_opt_set_int(sws.get(), "src_format", format, 0) < 0 ||
        av_opt_set_int(sws.get(), "dstw", target.width(), 0) < 0 ||
        av_opt_set_int(sws.get(), "dsth", target.height(), 0) < 0 ||
        av_opt_set_int(sws.get(), "dst_format", AV_PIX_FMT_BGRA, 0) < 0 ||
        av_opt_set_int(sws.get(), "sws_flags", flags, 0) < 0 ||
        av_opt_set_int(sws.get(), "src_range", fullRange ? 1 : 0, 0) < 0 ||
        av_opt_set_int(sws.get(), "dst_range", 1, 0) < 0 ||
        av_opt_set_int(sws.get(), "threads", decodingThreads(), 0) < 0 ||
        sws_init_context(sws.get(), nullptr, nullptr) < 0) {
        setError(error, QStringLiteral("the picture's colours cannot be converted"));
        return {};
    }
    const int* table = sws_getCoefficients(matrix);
    sws_setColorspaceDetails(sws.get(), table, fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const FramePtr src = frameOver(format, w, h, planes, strides);
    const FramePtr dst = frameOver(AV_PIX_FMT_BGRA, target.width(), target.height(),
                                   {out.bits(), nullptr, nullptr},
                                   {int(out.bytesPerLine()), 0, 0});
    if (!src || !dst || sws_scale_frame(sws.get(), dst.get(), src.get()) < 0) {
        setError(error, QStringLiteral("the picture's colours cannot be converted"));
        return {};
    }
    return out;
}

// Decodes handle as heif_decode_image does, its HEVC through FFmpeg first: what that path does
// not cover or cannot decode, libde265 decodes again (the first failure is the one reported).
bool decodeHeif(heif_image_handle* handle, HeifImagePtr& out, heif_colorspace colorspace,
                heif_chroma chroma, THevcDecoding decoding, QString* error)
{
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
    if (!options) {
        setError(error, QStringLiteral("out of memory"));
        return false;
    }
    options->convert_hdr_to_8bit = 1;
    // The highest priority wins by default: FFmpeg's decoder for HEVC, libheif's for AV1.
    options->decoder_id = decoding == THevcDecoding::hdLibde265     ? kLibde265DecoderId
                          : decoding == THevcDecoding::hdFfmpegOnly ? kFfmpegHevcDecoderId
                                                                    : nullptr;
    heif_image* raw = nullptr;
    const heif_error err = heif_decode_image(handle, &raw, colorspace, chroma, options.get());
    if (err.code != heif_error_Ok) {
        // The text lives in the context, which the next call may overwrite.
        QString first;
        failed(err, &first);
        if (decoding == THevcDecoding::hdFfmpeg) {
            options->decoder_id = kLibde265DecoderId;
            raw = nullptr;
            if (heif_decode_image(handle, &raw, colorspace, chroma, options.get()).code !=
                heif_error_Ok)
                raw = nullptr;
        }
        if (!raw) {
            setError(error, first);
            return false;
        }
    }
    out.reset(raw);
    return true;
}

// Decodes one image item (grid tiles on several threads), its transformations (rotation,
// mirroring, crop) applied by libheif, and brings it to fit in the same pass as its
// conversion to RGB where the layout allows; else libheif converts and Qt scales.
QImage decodeHeifHandle(heif_image_handle* handle, QSize fit, THevcDecoding decoding,
                        QString* error)
{
    const int w = heif_image_handle_get_width(handle);
    const int h = heif_image_handle_get_height(handle);
    if (w <= 0 || h <= 0 || qint64(w) * h > kMaxPixels) {
        setError(error, QStringLiteral("picture size %1 x %2 out of range").arg(w).arg(h));
        return {};
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    // Shown smaller: 4:2:0 planes, the layout of phone photos (libheif converts nothing then;
    // another layout loses no more than the smaller picture shows). At full size (saving)
    // libheif's own conversion keeps every pixel's colour as it was coded.
    if (!alpha && fit.isValid() && (w > fit.width() || h > fit.height())) {
        HeifImagePtr planar;
        if (!decodeHeif(handle, planar, heif_colorspace_YCbCr, heif_chroma_420, decoding, error))
            return {};
        const AVPixelFormat format = pixelFormatOf(planar.get());
        if (format != AV_PIX_FMT_NONE) {
            const int iw = heif_image_get_width(planar.get(), heif_channel_Y);
            const int ih = heif_image_get_height(planar.get(), heif_channel_Y);
            if (iw <= 0 || ih <= 0 || qint64(iw) * ih > kMaxPixels) {
                setError(error, QStringLiteral("HEIF picture without pixels"));
                return {};
            }
            return scaledToRgb(planar.get(), format, fittedSize(QSize(iw, ih), fit), error);
        }
    }
    HeifImagePtr decoded;
    if (!decodeHeif(handle, decoded, heif_colorspace_RGB,
                    alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, decoding,
                    error))
        return {};
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved,
                                                        &stride);
    const int iw = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!data || iw <= 0 || ih <= 0 || stride < iw * (alpha ? 4 : 3)) {
        setError(error, QStringLiteral("HEIF picture without pixels"));
        return {};
    }
    // Ownership of the decoded image passes to the QImage's cleanup function.
    heif_image* owned = decoded.release();
    const QImage image(
        data, iw, ih, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888,
        [](void* p) { heif_image_release(static_cast<heif_image*>(p)); }, owned);
    const QSize target = fittedSize(image.size(), fit);
    if (target != image.size())
        return image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The largest of an item's stored thumbnails shown the same way round as the item (a
// thumbnail turned otherwise lacks the item's rotation); with fit, the smallest one that covers
// fit. None when it has none.
HeifHandlePtr storedHeifThumbnail(heif_image_handle* primary, QSize fit)
{
    HeifHandlePtr chosen;
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    std::vector<heif_item_id> ids(size_t(std::clamp(count, 0, 16)));
    const int listed =
        ids.empty() ? 0
                    : heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), int(ids.size()));
    for (int i = 0; i < listed; ++i) {
        heif_image_handle* thumb = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[size_t(i)], &thumb).code != heif_error_Ok)
            continue;
        HeifHandlePtr candidate(thumb);
        const QSize size(heif_image_handle_get_width(thumb), heif_image_handle_get_height(thumb));
        const bool samePose = (size.width() >= size.height()) ==
                              (heif_image_handle_get_width(primary) >=
                               heif_image_handle_get_height(primary));
        if (!samePose || size.isEmpty())
            continue;
        const int chosenWidth = chosen ? heif_image_handle_get_width(chosen.get()) : 0;
        if (fit.isValid()) {
            if ((size.width() >= fit.width() || size.height() >= fit.height()) &&
                (!chosen || chosenWidth > size.width()))
                chosen = std::move(candidate);
        } else if (!chosen || chosenWidth < size.width()) {
            chosen = std::move(candidate);
        }
    }
    return chosen;
}

enum class THeifPart { hpPicture, hpThumbnailCovering, hpStoredThumbnail };

// part: the picture; a stored thumbnail covering fit, else the picture; or the largest stored
// thumbnail alone (a null image when there is none, without error).
QImage readHeif(const QString& path, QSize fit, THeifPart part, THevcDecoding decoding,
                QString* error)
{
    initHeif();
    HeifContextPtr ctx(heif_context_alloc());
    if (!ctx) {
        setError(error, QStringLiteral("out of memory"));
        return {};
    }
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxHeifSide);
    heif_context_set_max_decoding_threads(ctx.get(), decodingThreads());
    if (failed(heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr),
               error))
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (failed(heif_context_get_primary_image_handle(ctx.get(), &rawHandle), error))
        return {};
    HeifHandlePtr primary(rawHandle);

    if (part == THeifPart::hpStoredThumbnail) {
        const HeifHandlePtr thumb = storedHeifThumbnail(primary.get(), {});
        return thumb ? decodeHeifHandle(thumb.get(), fit, decoding, error) : QImage();
    }
    HeifHandlePtr chosen;
    if (part == THeifPart::hpThumbnailCovering && fit.isValid())
        chosen = storedHeifThumbnail(primary.get(), fit);
    return decodeHeifHandle(chosen ? chosen.get() : primary.get(), fit, decoding, error);
}

// JPEG files from cameras carry a small copy of the picture in their EXIF block (APP1: a TIFF
// structure whose second IFD points at a JPEG stream by tags 0x0201 offset and 0x0202 length,
// both from the TIFF header); the first IFD's tag 0x0112 holds the orientation, which applies
// to the small copy too. Every offset is checked against the block.
struct ExifThumbnail
{
    QByteArray jpeg;
    int orientation = 1;
};

std::optional<ExifThumbnail> exifThumbnail(const QByteArray& head)
{
    auto u8 = [&head](qsizetype at) { return quint8(head[at]); };
    // The APP1 segment, among the segments before the image data.
    qsizetype at = 2;
    QByteArray tiff;
    while (at + 4 <= head.size() && u8(at) == 0xFF) {
        const quint8 marker = u8(at + 1);
        if (marker == 0xDA || marker == 0xD9)
            break;
        const int length = (u8(at + 2) << 8) | u8(at + 3);
        if (length < 2)
            break;
        if (marker == 0xE1 && at + 2 + length <= head.size() &&
            head.mid(at + 4, 6) == QByteArray("Exif\0\0", 6)) {
            tiff = head.mid(at + 10, length - 8);
            break;
        }
        at += 2 + length;
    }
    if (tiff.size() < 8)
        return std::nullopt;
    const bool little = tiff.startsWith("II");
    if (!little && !tiff.startsWith("MM"))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(tiff.constData());
    const qsizetype size = tiff.size();
    auto u16 = [&](qint64 off) -> qint64 {
        if (off < 0 || off + 2 > size)
            return -1;
        return little ? qFromLittleEndian<quint16>(bytes + off) : qFromBigEndian<quint16>(bytes + off);
    };
    auto u32 = [&](qint64 off) -> qint64 {
        if (off < 0 || off + 4 > size)
            return -1;
        return little ? qFromLittleEndian<quint32>(bytes + off) : qFromBigEndian<quint32>(bytes + off);
    };
    ExifThumbnail result;
    // IFD0: the orientation, and the offset of IFD1.
    const qint64 ifd0 = u32(4);
    const qint64 count0 = u16(ifd0);
    if (count0 < 0 || count0 > 512)
        return std::nullopt;
    for (qint64 i = 0; i < count0; ++i) {
        const qint64 entry = ifd0 + 2 + i * 12;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const qint64 value = u16(entry + 8);
            if (value >= 1 && value <= 8)
                result.orientation = int(value);
        }
    }
    const qint64 ifd1 = u32(ifd0 + 2 + count0 * 12);
    const qint64 count1 = ifd1 > 0 ? u16(ifd1) : -1;
    if (count1 < 0 || count1 > 512)
        return std::nullopt;
    qint64 offset = -1;
    qint64 length = -1;
    for (qint64 i = 0; i < count1; ++i) {
        const qint64 entry = ifd1 + 2 + i * 12;
        const qint64 tag = u16(entry);
        if (tag == 0x0201)
            offset = u32(entry + 8);
        else if (tag == 0x0202)
            length = u32(entry + 8);
    }
    if (offset <= 0 || length <= 0 || offset + length > size)
        return std::nullopt;
    result.jpeg = tiff.mid(offset, length);
    return result;
}

// Turns image as EXIF orientation says (1 to 8).
QImage oriented(QImage image, int orientation)
{
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

// The EXIF thumbnail of a JPEG file when it covers fit and shows the picture's shape.
QImage jpegExifThumbnail(const QString& path, QSize fit, QSize stored)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(70 * 1024); // an APP1 segment holds at most 64 KB
    if (!head.startsWith("\xff\xd8"))
        return {};
    const std::optional<ExifThumbnail> exif = exifThumbnail(head);
    if (!exif)
        return {};
    QImage small = QImage::fromData(exif->jpeg, "JPEG");
    if (small.isNull() || (small.width() < fit.width() && small.height() < fit.height()))
        return {};
    // A copy of another shape (cropped, or of another picture) would mislead.
    if (stored.isValid() && std::abs(double(small.width()) / small.height() -
                                     double(stored.width()) / stored.height()) > 0.05)
        return {};
    small = oriented(std::move(small), exif->orientation);
    const QSize target = fittedSize(small.size(), fit);
    return target == small.size()
               ? small
               : small.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage readWithQt(const QString& path, QSize fit, bool thumbnail, QString* error)
{
    raiseQtAllocationLimit();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && qint64(stored.width()) * stored.height() > kMaxPixels) {
        setError(error, QStringLiteral("picture size %1 x %2 out of range")
                            .arg(stored.width())
                            .arg(stored.height()));
        return {};
    }
    if (fit.isValid() && stored.isValid()) {
        // The scaled size applies to the stored pixels, before the EXIF turn.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize shown = turned ? stored.transposed() : stored;
        const QSize target = fittedSize(shown, fit);
        if (target != shown)
            reader.setScaledSize(turned ? target.transposed() : target);
        if (thumbnail && reader.format() == "jpeg") {
            // Decoding a 12-megapixel JPEG takes tens of milliseconds even scaled down.
            QImage small = jpegExifThumbnail(path, fit, stored);
            if (!small.isNull())
                return small;
            reader.setQuality(25); // the fast scaling path
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        setError(error, reader.errorString());
        return {};
    }
    // Formats without size in their header are scaled after reading.
    const QSize target = fittedSize(image.size(), fit);
    if (target != image.size())
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage read(const QString& path, QSize fit, bool thumbnail, THevcDecoding decoding,
            QString* error)
{
    const QByteArray head = firstBytes(path, error);
    if (head.isEmpty()) {
        if (error && error->isEmpty())
            *error = QStringLiteral("empty file");
        return {};
    }
    if (isHeifContent(head))
        return readHeif(path, fit, thumbnail ? THeifPart::hpThumbnailCovering : THeifPart::hpPicture,
                        decoding, error);
    return readWithQt(path, fit, thumbnail, error);
}

} // namespace

bool isHeifContent(QByteArrayView firstBytes)
{
    if (firstBytes.size() < 12 || firstBytes.sliced(4, 4) != QByteArrayView("ftyp"))
        return false;
    const heif_filetype_result kind = heif_check_filetype(
        reinterpret_cast<const uint8_t*>(firstBytes.data()), int(firstBytes.size()));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

QImage readPicture(const QString& path, QSize fit, QString* error)
{
    return read(path, fit, false, THevcDecoding::hdFfmpeg, error);
}

QImage readPicture(const QString& path, QSize fit, QString* error, THevcDecoding decoding)
{
    return read(path, fit, false, decoding, error);
}

QImage readThumbnail(const QString& path, QSize fit, QString* error)
{
    return read(path, fit, true, THevcDecoding::hdFfmpeg, error);
}

QImage readStoredThumbnail(const QString& path, QString* error)
{
    const QByteArray head = firstBytes(path, error);
    if (isHeifContent(head))
        return readHeif(path, {}, THeifPart::hpStoredThumbnail, THevcDecoding::hdFfmpeg, error);
    if (!head.startsWith("\xff\xd8"))
        return {};
    QImageReader reader(path);
    return jpegExifThumbnail(path, {}, reader.size());
}

bool writeJpegCopy(const QString& source, const QString& target, QString* error)
{
    QImage image = readPicture(source, {}, error);
    if (image.isNull())
        return false;
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: show it over white, as viewers do.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = std::move(flat);
    }
    // A new image takes the screen's resolution, which would make the copy's bytes depend on
    // the display (or its absence): the file says 72 dpi, as cameras' files do.
    constexpr int kDotsPerMeter72Dpi = 2835;
    image.setDotsPerMeterX(kDotsPerMeter72Dpi);
    image.setDotsPerMeterY(kDotsPerMeter72Dpi);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, file.errorString());
        return false;
    }
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image)) {
        setError(error, writer.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}
