#include "media/PictureReader.h"

#include "media/HeifGrid.h"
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
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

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
        QImageReader::setAllocationLimit(
            std::max(QImageReader::allocationLimit(), kFullSizeLimitMb));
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
        case 8:
            return AV_PIX_FMT_GRAY8;
        case 10:
            return AV_PIX_FMT_GRAY10LE;
        case 12:
            return AV_PIX_FMT_GRAY12LE;
        default:
            return AV_PIX_FMT_NONE;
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
    default:
        return AV_PIX_FMT_NONE;
    }
}

// An nclx profile's matrix as the scaler's coefficients, and its range.
std::pair<int, bool> nclxMatrix(const heif_color_profile_nclx& nclx)
{
    switch (nclx.matrix_coefficients) {
    case heif_matrix_coefficients_ITU_R_BT_709_5:
        return {SWS_CS_ITU709, nclx.full_range_flag != 0};
    case heif_matrix_coefficients_US_FCC_T47:
        return {SWS_CS_FCC, nclx.full_range_flag != 0};
    case heif_matrix_coefficients_SMPTE_240M:
        return {SWS_CS_SMPTE240M, nclx.full_range_flag != 0};
    case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
    case heif_matrix_coefficients_ITU_R_BT_2020_2_constant_luminance:
        return {SWS_CS_BT2020, nclx.full_range_flag != 0};
    default:
        return {SWS_CS_ITU601, nclx.full_range_flag != 0};
    }
}

// The matrix libheif would convert with (the image's nclx profile; BT.601 full range when the
// file names none, as libheif assumes), as the scaler's coefficients.
std::pair<int, bool> colourMatrixOf(const heif_image* image)
{
    heif_color_profile_nclx* nclx = nullptr;
    std::pair<int, bool> matrix = {SWS_CS_ITU601, true};
    if (heif_image_get_nclx_color_profile(image, &nclx).code == heif_error_Ok && nclx) {
        matrix = nclxMatrix(*nclx);
        heif_nclx_color_profile_free(nclx);
    }
    return matrix;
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
    frame->buf[0] = av_buffer_create(
        planes[0], 1, [](void*, uint8_t*) {}, nullptr, 0);
    if (!frame->buf[0])
        return {};
    return frame;
}

// Planes of YCbCr (or grey) pixels and how to read them.
struct TPlanes
{
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    std::array<uint8_t*, 3> planes = {}; // only read
    std::array<int, 3> strides = {};
    int matrix = SWS_CS_ITU601;
    bool fullRange = true;
};

// The planes of a decoded image; false when one is missing.
bool planesOf(const heif_image* image, AVPixelFormat format, TPlanes& out)
{
    out.format = format;
    out.width = heif_image_get_width(image, heif_channel_Y);
    out.height = heif_image_get_height(image, heif_channel_Y);
    std::tie(out.matrix, out.fullRange) = colourMatrixOf(image);
    const bool grey = format == AV_PIX_FMT_GRAY8 || format == AV_PIX_FMT_GRAY10LE ||
                      format == AV_PIX_FMT_GRAY12LE;
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (size_t i = 0; i < (grey ? 1u : 3u); ++i) {
        // The scaler only reads: the const goes for FFmpeg's frame fields.
        out.planes[i] = const_cast<uint8_t*>(
            heif_image_get_plane_readonly(image, channels[i], &out.strides[i]));
        if (!out.planes[i])
            return false;
    }
    return out.width > 0 && out.height > 0;
}

// YCbCr (or grey) planes straight to RGB at the target size in one pass of FFmpeg's scaler,
// on one thread per core: for a 48-megapixel photo shown on a screen this replaces libheif's
// single-threaded conversion of every pixel and a second pass to scale the result.
QImage scaledToRgb(const TPlanes& in, QSize target, QString* error)
{
    const int w = in.width;
    const int h = in.height;
    const AVPixelFormat format = in.format;
    QImage out(target, QImage::Format_RGB32);
    if (out.isNull() || w <= 0 || h <= 0) {
        setError(error, QStringLiteral("out of memory"));
        return {};
    }
    std::unique_ptr<SwsContext, SwsFree> sws(sws_alloc_context());
    const int matrix = in.matrix;
    const bool fullRange = in.fullRange;
    // Area averaging when shrinking (every source pixel counts, as in a smooth scale).
    const int flags =
        (target.width() < w ? SWS_AREA : SWS_BICUBIC) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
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
    const FramePtr src = frameOver(format, w, h, in.planes, in.strides);
    const FramePtr dst = frameOver(AV_PIX_FMT_BGRA, target.width(), target.height(),
                                   {out.bits(), nullptr, nullptr}, {int(out.bytesPerLine()), 0, 0});
    if (!src || !dst || sws_scale_frame(sws.get(), dst.get(), src.get()) < 0) {
        setError(error, QStringLiteral("the picture's colours cannot be converted"));
        return {};
    }
    return out;
}

bool decodeHeif(heif_image_handle* handle, HeifImagePtr& out, heif_colorspace colorspace,
                heif_chroma chroma, QString* error)
{
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
    if (!options) {
        setError(error, QStringLiteral("out of memory"));
        return false;
    }
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    if (failed(heif_decode_image(handle, &raw, colorspace, chroma, options.get()), error))
        return false;
    out.reset(raw);
    return true;
}

// Decodes one image item (grid tiles on several threads), its transformations (rotation,
// mirroring, crop) applied by libheif, and brings it to fit in the same pass as its
// conversion to RGB where the layout allows; else libheif converts and Qt scales.
QImage decodeHeifHandle(heif_image_handle* handle, QSize fit, QString* error)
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
        if (!decodeHeif(handle, planar, heif_colorspace_YCbCr, heif_chroma_420, error))
            return {};
        const AVPixelFormat format = pixelFormatOf(planar.get());
        if (format != AV_PIX_FMT_NONE) {
            const int iw = heif_image_get_width(planar.get(), heif_channel_Y);
            const int ih = heif_image_get_height(planar.get(), heif_channel_Y);
            if (iw <= 0 || ih <= 0 || qint64(iw) * ih > kMaxPixels) {
                setError(error, QStringLiteral("HEIF picture without pixels"));
                return {};
            }
            TPlanes planes;
            if (!planesOf(planar.get(), format, planes)) {
                setError(error, QStringLiteral("HEIF picture without pixels"));
                return {};
            }
            return scaledToRgb(planes, fittedSize(QSize(iw, ih), fit), error);
        }
    }
    HeifImagePtr decoded;
    if (!decodeHeif(handle, decoded, heif_colorspace_RGB,
                    alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, error))
        return {};
    int stride = 0;
    const uint8_t* data =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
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
        ids.empty()
            ? 0
            : heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), int(ids.size()));
    for (int i = 0; i < listed; ++i) {
        heif_image_handle* thumb = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[size_t(i)], &thumb).code != heif_error_Ok)
            continue;
        HeifHandlePtr candidate(thumb);
        const QSize size(heif_image_handle_get_width(thumb), heif_image_handle_get_height(thumb));
        const bool samePose =
            (size.width() >= size.height()) ==
            (heif_image_handle_get_width(primary) >= heif_image_handle_get_height(primary));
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

// The matrix of a picture's nclx profile (see colourMatrixOf), when it has one.
std::optional<std::pair<int, bool>> handleColourMatrix(const heif_image_handle* handle)
{
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return std::nullopt;
    const std::pair<int, bool> matrix = nclxMatrix(*nclx);
    heif_nclx_color_profile_free(nclx);
    return matrix;
}

// A grid picture shown smaller, decoded without libheif's assembly of the grid (which goes
// through full-size RGB and back): the tiles decoded by FFmpeg on one thread per core straight
// into 4:2:0 planes of the output size, those brought to fit and to RGB in one pass of the
// scaler, and the turn applied to the small result. A null image and covered false for a
// picture this way does not cover (libheif's own way then shows it); covered true with a null
// image and *error when a tile cannot be decoded.
QImage decodeGridShown(heif_image_handle* primary, const THeifGrid& grid, QSize fit, bool& covered,
                       QString* error)
{
    covered = false;
    if (heif_image_handle_has_alpha_channel(primary) ||
        heif_image_handle_get_luma_bits_per_pixel(primary) != 8 ||
        qint64(grid.width) * grid.height > kMaxPixels)
        return {};
    // The first tile tells the tiles' size and colours; the rest must match it.
    THevcTileDecoder firstDecoder;
    QString why;
    const AVFrame* first =
        firstDecoder.decode(grid.tiles.front().hvcC, grid.tiles.front().data, &why);
    if (!first || (first->format != AV_PIX_FMT_YUV420P && first->format != AV_PIX_FMT_YUVJ420P))
        return {}; // libheif's way decodes (or fails) alike, 10 bits included
    const int tw = first->width;
    const int th = first->height;
    const int format = first->format;
    // Odd tile sizes would put chroma samples between tiles.
    if (tw <= 0 || th <= 0 || tw % 2 != 0 || th % 2 != 0 ||
        qint64(tw) * grid.columns < grid.width || qint64(th) * grid.rows < grid.height)
        return {};
    covered = true;

    TPlanes out;
    out.format = AV_PIX_FMT_YUV420P;
    out.width = grid.width;
    out.height = grid.height;
    // The file's colour description, else the bitstream's, as libheif takes them (FFmpeg's
    // colour spaces carry the code points of nclx).
    heif_color_profile_nclx stream = {};
    stream.matrix_coefficients = heif_matrix_coefficients(first->colorspace);
    stream.full_range_flag =
        first->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P;
    std::tie(out.matrix, out.fullRange) = handleColourMatrix(primary).value_or(nclxMatrix(stream));
    out.strides = {grid.width, (grid.width + 1) / 2, (grid.width + 1) / 2};
    const size_t lumaBytes = size_t(grid.width) * size_t(grid.height);
    const size_t chromaBytes = size_t(out.strides[1]) * size_t((grid.height + 1) / 2);
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[lumaBytes + 2 * chromaBytes]);
    if (!pixels) {
        setError(error, QStringLiteral("out of memory"));
        return {};
    }
    out.planes = {pixels.get(), pixels.get() + lumaBytes, pixels.get() + lumaBytes + chromaBytes};

    // Copies a decoded tile's part inside the output into its place.
    const auto paste = [&](const AVFrame& t, size_t index) {
        const int x0 = int(index % size_t(grid.columns)) * tw;
        const int y0 = int(index / size_t(grid.columns)) * th;
        for (size_t c = 0; c < 3; ++c) {
            const int shift = c == 0 ? 0 : 1;
            const int x = x0 >> shift;
            const int y = y0 >> shift;
            const int planeW = c == 0 ? grid.width : (grid.width + 1) / 2;
            const int planeH = c == 0 ? grid.height : (grid.height + 1) / 2;
            const int w = std::min(tw >> shift, planeW - x);
            const int h = std::min(th >> shift, planeH - y);
            if (w <= 0 || h <= 0)
                continue; // a cell wholly beyond the output size
            for (int row = 0; row < h; ++row)
                std::memcpy(out.planes[c] + ptrdiff_t(y + row) * out.strides[c] + x,
                            t.data[c] + ptrdiff_t(row) * t.linesize[c], size_t(w));
        }
    };
    paste(*first, 0);

    std::atomic<size_t> next{1};
    std::atomic<bool> broken{false};
    QString tileError;
    std::mutex errorLock;
    const auto work = [&](THevcTileDecoder& decoder) {
        for (size_t i = next++; i < grid.tiles.size() && !broken; i = next++) {
            QString reason;
            const AVFrame* t = decoder.decode(grid.tiles[i].hvcC, grid.tiles[i].data, &reason);
            if (!t || t->format != format || t->width != tw || t->height != th) {
                const std::lock_guard lock(errorLock);
                tileError = t ? QStringLiteral("HEIF grid tiles of unlike kinds") : reason;
                broken = true;
                return;
            }
            paste(*t, i);
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < decodingThreads(); ++i)
        helpers.emplace_back([&work] {
            THevcTileDecoder decoder;
            work(decoder);
        });
    work(firstDecoder);
    for (std::thread& t : helpers)
        t.join();
    if (broken) {
        setError(error, tileError);
        return {};
    }

    // The turn comes last, on the small picture.
    const QSize stored(grid.width, grid.height);
    const bool sideways = grid.quarterTurns % 2 != 0;
    const QSize shown = fittedSize(sideways ? stored.transposed() : stored, fit);
    QImage image = scaledToRgb(out, sideways ? shown.transposed() : shown, error);
    if (image.isNull() || grid.quarterTurns == 0)
        return image;
    // irot turns anticlockwise; Qt's positive angles turn clockwise on the screen.
    return image.transformed(QTransform().rotate(-90.0 * grid.quarterTurns));
}

enum class THeifPart
{
    hpPicture,
    hpThumbnailCovering,
    hpStoredThumbnail
};

// part: the picture; a stored thumbnail covering fit, else the picture; or the largest stored
// thumbnail alone (a null image when there is none, without error). ffmpeg: HEVC decoded by
// FFmpeg, else by libde265.
QImage readHeifWith(const QString& path, QSize fit, THeifPart part, bool ffmpeg, QString* error)
{
    initHeif();
    HeifContextPtr ctx(heif_context_alloc());
    if (!ctx) {
        setError(error, QStringLiteral("out of memory"));
        return {};
    }
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxHeifSide);
    heif_context_set_max_decoding_threads(ctx.get(), decodingThreads());
    if (ffmpeg)
        useFfmpegHevcDecoder(ctx.get());
    if (failed(heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr),
               error))
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (failed(heif_context_get_primary_image_handle(ctx.get(), &rawHandle), error))
        return {};
    HeifHandlePtr primary(rawHandle);

    if (part == THeifPart::hpStoredThumbnail) {
        const HeifHandlePtr thumb = storedHeifThumbnail(primary.get(), {});
        return thumb ? decodeHeifHandle(thumb.get(), fit, error) : QImage();
    }
    HeifHandlePtr chosen;
    if (part == THeifPart::hpThumbnailCovering && fit.isValid())
        chosen = storedHeifThumbnail(primary.get(), fit);
    if (chosen)
        return decodeHeifHandle(chosen.get(), fit, error);
    const QSize size(heif_image_handle_get_width(primary.get()),
                     heif_image_handle_get_height(primary.get()));
    if (ffmpeg && fit.isValid() && fittedSize(size, fit) != size) {
        heif_item_id id = 0;
        QFile file(path);
        const std::optional<THeifGrid> grid =
            heif_context_get_primary_image_ID(ctx.get(), &id).code == heif_error_Ok &&
                    file.open(QIODevice::ReadOnly)
                ? heifGrid(file, id)
                : std::nullopt;
        if (grid) {
            bool covered = false;
            QImage image = decodeGridShown(primary.get(), *grid, fit, covered, error);
            if (covered)
                return image;
        }
    }
    return decodeHeifHandle(primary.get(), fit, error);
}

QImage readHeif(const QString& path, QSize fit, THeifPart part, THevcDecoding decoding,
                QString* error)
{
    if (decoding == THevcDecoding::hdLibde265)
        return readHeifWith(path, fit, part, false, error);
    QString first;
    QImage image = readHeifWith(path, fit, part, true, &first);
    // No stored thumbnail is no failure.
    if (!image.isNull() || decoding == THevcDecoding::hdFfmpegOnly || first.isEmpty()) {
        if (image.isNull())
            setError(error, first);
        return image;
    }
    // What FFmpeg's way does not cover (10 bits) or cannot decode, libde265 decodes; a file
    // neither can read reports the first failure.
    image = readHeifWith(path, fit, part, false, nullptr);
    if (image.isNull())
        setError(error, first);
    return image;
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
        return little ? qFromLittleEndian<quint16>(bytes + off)
                      : qFromBigEndian<quint16>(bytes + off);
    };
    auto u32 = [&](qint64 off) -> qint64 {
        if (off < 0 || off + 4 > size)
            return -1;
        return little ? qFromLittleEndian<quint32>(bytes + off)
                      : qFromBigEndian<quint32>(bytes + off);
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
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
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
        const bool turned =
            reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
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

QImage read(const QString& path, QSize fit, bool thumbnail, THevcDecoding decoding, QString* error)
{
    const QByteArray head = firstBytes(path, error);
    if (head.isEmpty()) {
        if (error && error->isEmpty())
            *error = QStringLiteral("empty file");
        return {};
    }
    if (isHeifContent(head))
        return readHeif(path, fit,
                        thumbnail ? THeifPart::hpThumbnailCovering : THeifPart::hpPicture, decoding,
                        error);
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
