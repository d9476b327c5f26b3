#include "media/HevcDecoder.h"

#include "player/FFmpegPtr.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <QThread>

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

// libde265's plugin has priority 100; the highest wins.
constexpr int kPriority = 200;
// One image item's coded bytes; a 48-megapixel picture coded as one HEVC image takes tens of
// megabytes at most.
constexpr size_t kMaxCodedBytes = 512u * 1024 * 1024;

const char kOk[] = "Success";

heif_error ok()
{
    return {heif_error_Ok, heif_suberror_Unspecified, kOk};
}

heif_error pluginError(const char* text)
{
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, text};
}

struct TFfmpegHevcDecoder
{
    PacketPointer packet; // the coded bytes so far, with FFmpeg's zeroed padding after them
};

struct HeifImageFree
{
    void operator()(heif_image* p) const { heif_image_release(p); }
};

const char* pluginName()
{
    return "FFmpeg HEVC decoder";
}

int supports(heif_compression_format format)
{
    return format == heif_compression_HEVC ? kPriority : 0;
}

heif_error newDecoder(void** decoder)
{
    auto* d = new (std::nothrow) TFfmpegHevcDecoder;
    if (!d || !(d->packet = makePacket())) {
        delete d;
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    }
    *decoder = d;
    return ok();
}

void freeDecoder(void* decoder)
{
    delete static_cast<TFfmpegHevcDecoder*>(decoder);
}

heif_error pushData(void* decoder, const void* data, size_t size)
{
    AVPacket* packet = static_cast<TFfmpegHevcDecoder*>(decoder)->packet.get();
    const size_t had = size_t(packet->size);
    if (size > kMaxCodedBytes - had)
        return pluginError("coded picture too large");
    if (size == 0)
        return ok();
    // av_grow_packet keeps the padding zeroed behind the new end.
    if (had == 0 ? av_new_packet(packet, int(size)) < 0 : av_grow_packet(packet, int(size)) < 0)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    std::memcpy(packet->data + had, data, size);
    return ok();
}

// The layouts this decoder hands on: 8-bit planes (libheif's own path converts the rest to
// 8 bits, and deeper pictures are rare enough to leave to it).
std::pair<heif_colorspace, heif_chroma> layoutOf(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return {heif_colorspace_YCbCr, heif_chroma_420};
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        return {heif_colorspace_YCbCr, heif_chroma_422};
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        return {heif_colorspace_YCbCr, heif_chroma_444};
    case AV_PIX_FMT_GRAY8:
        return {heif_colorspace_monochrome, heif_chroma_monochrome};
    default:
        return {heif_colorspace_undefined, heif_chroma_undefined};
    }
}

// The colour description the bitstream carries (its VUI), as libde265's plugin gives it; the
// item's own 'colr' box, when there is one, takes precedence in libheif.
void setColourDescription(heif_image* image, const AVFrame& frame)
{
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (!nclx)
        return;
    // FFmpeg's enumerations carry the code points of ITU-T H.273, as nclx does; libheif rejects
    // values it does not know and keeps its default then.
    heif_nclx_color_profile_set_color_primaries(nclx, uint16_t(frame.color_primaries));
    heif_nclx_color_profile_set_transfer_characteristics(nclx, uint16_t(frame.color_trc));
    heif_nclx_color_profile_set_matrix_coefficients(nclx, uint16_t(frame.colorspace));
    nclx->full_range_flag =
        frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P ||
        frame.format == AV_PIX_FMT_YUVJ422P || frame.format == AV_PIX_FMT_YUVJ444P;
    heif_image_set_nclx_color_profile(image, nclx);
    heif_nclx_color_profile_free(nclx);
}

heif_error toHeifImage(const AVFrame& frame, heif_image** out)
{
    const auto [colorspace, chroma] = layoutOf(frame.format);
    if (colorspace == heif_colorspace_undefined)
        return {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
                "pixel layout left to libde265"};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    if (!desc || frame.width <= 0 || frame.height <= 0)
        return pluginError("decoded picture without pixels");
    heif_image* raw = nullptr;
    heif_error err = heif_image_create(frame.width, frame.height, colorspace, chroma, &raw);
    if (err.code != heif_error_Ok)
        return err;
    std::unique_ptr<heif_image, HeifImageFree> image(raw);
    const std::array channels = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int planes = colorspace == heif_colorspace_monochrome ? 1 : 3;
    for (int c = 0; c < planes; ++c) {
        // Chroma planes are the luma plane's size shifted down, rounded up.
        const int w = c == 0 ? frame.width : AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w);
        const int h = c == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h);
        err = heif_image_add_plane(image.get(), channels[size_t(c)], w, h, 8);
        if (err.code != heif_error_Ok)
            return err;
        int stride = 0;
        uint8_t* dst = heif_image_get_plane(image.get(), channels[size_t(c)], &stride);
        if (!dst || stride < w || !frame.data[c] || frame.linesize[c] < w)
            return pluginError("decoded picture without pixels");
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + ptrdiff_t(y) * stride,
                        frame.data[c] + ptrdiff_t(y) * frame.linesize[c], size_t(w));
    }
    setColourDescription(image.get(), frame);
    // Ownership passes to libheif.
    *out = image.release();
    return ok();
}

heif_error decodeImage(void* decoder, heif_image** out)
{
    *out = nullptr;
    AVPacket* packet = static_cast<TFfmpegHevcDecoder*>(decoder)->packet.get();
    if (packet->size <= 0 ||
        !lengthPrefixedToAnnexB(reinterpret_cast<char*>(packet->data), packet->size))
        return pluginError("malformed HEVC data");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!codec)
        return pluginError("FFmpeg has no HEVC decoder");
    CodecPointer ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    // libheif decodes a grid's tiles on one thread per core already; a picture coded in one
    // piece uses the cores through its wavefronts or slices, when it has them.
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = std::max(1, QThread::idealThreadCount());
    // A damaged picture is an error here, so libde265 gets its turn rather than grey blocks.
    ctx->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return pluginError("FFmpeg's HEVC decoder did not open");
    FramePointer frame = makeFrame();
    if (!frame)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    if (avcodec_send_packet(ctx.get(), packet) < 0 || avcodec_send_packet(ctx.get(), nullptr) < 0 ||
        avcodec_receive_frame(ctx.get(), frame.get()) < 0)
        return pluginError("FFmpeg could not decode the HEVC picture");
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
        return pluginError("damaged HEVC picture");
    return toHeifImage(*frame, out);
}

void setStrictDecoding(void*, int)
{
    // Damaged data always fails here (and goes to libde265, which honours the flag).
}

const heif_decoder_plugin kPlugin = {
    3,
    pluginName,
    nullptr,
    nullptr,
    supports,
    newDecoder,
    freeDecoder,
    pushData,
    decodeImage,
    setStrictDecoding,
    "ferrowick-ffmpeg-hevc",
};

} // namespace

struct THevcTileDecoder::TState
{
    CodecPointer ctx;
    QByteArray hvcC; // the configuration ctx was opened with
    PacketPointer packet = makePacket();
    FramePointer frame = makeFrame();
};

THevcTileDecoder::THevcTileDecoder() : m_state(std::make_unique<TState>()) {}

THevcTileDecoder::~THevcTileDecoder() = default;

const AVFrame* THevcTileDecoder::decode(const QByteArray& hvcC, const QByteArray& data,
                                        QString* error)
{
    const auto fail = [error](const QString& text) -> const AVFrame* {
        if (error)
            *error = text;
        return nullptr;
    };
    TState& s = *m_state;
    if (!s.packet || !s.frame)
        return fail(QStringLiteral("out of memory"));
    if (data.isEmpty() || qsizetype(data.size()) > qsizetype(kMaxCodedBytes))
        return fail(QStringLiteral("HEVC tile of %1 bytes").arg(data.size()));
    if (!s.ctx || s.hvcC != hvcC) {
        s.ctx.reset();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
        CodecPointer ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!ctx)
            return fail(QStringLiteral("FFmpeg has no HEVC decoder"));
        // FFmpeg reads the record itself (and takes the NAL units' length size from it).
        ctx->extradata =
            static_cast<uint8_t*>(av_mallocz(size_t(hvcC.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata)
            return fail(QStringLiteral("out of memory"));
        std::memcpy(ctx->extradata, hvcC.constData(), size_t(hvcC.size()));
        ctx->extradata_size = int(hvcC.size());
        ctx->thread_count = 1;
        ctx->err_recognition |= AV_EF_EXPLODE;
        if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
            return fail(QStringLiteral("FFmpeg cannot read the tiles' HEVC configuration"));
        s.ctx = std::move(ctx);
        s.hvcC = hvcC;
    } else {
        avcodec_flush_buffers(s.ctx.get());
    }
    av_packet_unref(s.packet.get());
    av_frame_unref(s.frame.get());
    if (av_new_packet(s.packet.get(), int(data.size())) < 0)
        return fail(QStringLiteral("out of memory"));
    std::memcpy(s.packet->data, data.constData(), size_t(data.size()));
    if (avcodec_send_packet(s.ctx.get(), s.packet.get()) < 0 ||
        avcodec_send_packet(s.ctx.get(), nullptr) < 0 ||
        avcodec_receive_frame(s.ctx.get(), s.frame.get()) < 0 || s.frame->decode_error_flags != 0 ||
        (s.frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        // A decoder that failed may hold state that fails the next tile too.
        s.ctx.reset();
        return fail(QStringLiteral("FFmpeg could not decode an HEVC tile"));
    }
    return s.frame.get();
}

bool lengthPrefixedToAnnexB(char* data, qsizetype size)
{
    qsizetype at = 0;
    while (at < size) {
        if (size - at < 4)
            return false;
        auto* p = reinterpret_cast<unsigned char*>(data + at);
        const quint32 length =
            (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        if (length == 0 || length > quint64(size - at - 4))
            return false;
        p[0] = 0;
        p[1] = 0;
        p[2] = 0;
        p[3] = 1;
        at += 4 + qsizetype(length);
    }
    return size > 0;
}

void useFfmpegHevcDecoder(heif_context* ctx)
{
    heif_register_decoder(ctx, &kPlugin);
}
