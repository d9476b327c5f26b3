/*
 * Helpers the HEIC writers share around libheif. check turns a failed heif_error into
 * std::runtime_error, and Ptr owns each handle type with the matching libheif release call.
 * hevcEncoder initialises the library once and sets up a context with an HEVC encoder. imageOf
 * copies a QImage into an interleaved RGB heif_image, and bytesOf writes a context out to a
 * QByteArray. Callers take a context and encoder, encode imageOf results into them, then read the
 * file back with bytesOf.
 */
#pragma once
// What the generator's HEIC writers share: libheif's handles owned, its errors thrown, a
// picture handed to its encoder, a context written to bytes.
#include <QByteArray>
#include <QImage>

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace media::heif {

inline void check(const heif_error& err, const char* what)
{
    // The exception text is what, followed by libheif's own message.
    if (err.code != heif_error_Ok)
        throw std::runtime_error(std::string(what) + ": " + err.message);
}

struct Free
{
    // One deleter type has an overload per handle, so Ptr<T> picks the right release call for each
    // T.
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};
template <typename T>
using Ptr = std::unique_ptr<T, Free>;

inline void initialise()
{
    // The static's initialiser runs heif_init once per process, even when first calls happen at
    // the same time.
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    Q_UNUSED(done);
}

// A context with libheif's HEVC encoder (x265) at quality.
inline std::pair<Ptr<heif_context>, Ptr<heif_encoder>> hevcEncoder(int quality)
{
    initialise();
    Ptr<heif_context> ctx(heif_context_alloc());
    heif_encoder* raw = nullptr;
    check(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw),
          "no HEVC encoder in libheif");
    Ptr<heif_encoder> encoder(raw);
    // If setting the quality fails, it throws and both owned handles are released on the way out.
    check(heif_encoder_set_lossy_quality(encoder.get(), quality), "encoder quality");
    return {std::move(ctx), std::move(encoder)};
}

// picture as libheif's interleaved RGB image.
inline Ptr<heif_image> imageOf(const QImage& picture)
{
    // Converting first gives 3 bytes per pixel whatever the format of picture.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_image* raw = nullptr;
    check(heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB,
                            heif_chroma_interleaved_RGB, &raw),
          "heif image");
    Ptr<heif_image> image(raw);
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8),
          "heif plane");
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // Rows are copied one at a time because QImage pads lines to 4 bytes and libheif has its own
    // stride; only width * 3 bytes of each row are copied.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    return image;
}

inline QByteArray bytesOf(heif_context* ctx)
{
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // The captureless lambda converts to the C callback. user is the byte array passed to
    // heif_context_write, and every chunk is appended in order.
    writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        static_cast<QByteArray*>(user)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    check(heif_context_write(ctx, &writer, &bytes), "HEIC writing");
    return bytes;
}

} // namespace media::heif
