#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct AVFrame;
struct heif_context;

// HEVC in HEIF pictures through FFmpeg's decoder (SIMD, faster than the libde265 that libheif
// 1.15 brings). It is a libheif decoder plugin of a higher priority than libde265's, so libheif
// still reads the container and hands each image or tile's coded bytes to FFmpeg. It covers 8-bit
// pictures; anything else (and any decoding error) fails, and the caller decodes again in a
// context without it, where libde265 decodes. (libheif 1.15 ignores a chosen decoder for a
// grid's tiles, so the choice is made by context.)

// Makes ctx decode HEVC through FFmpeg.
void useFfmpegHevcDecoder(heif_context* ctx);

// libheif gives a decoder NAL units each after a 4-byte big-endian length (the hvcC's parameter
// sets, then the item's data); FFmpeg's decoder reads them as an Annex B stream, where each unit
// follows a start code 00 00 00 01 of the same size. Rewrites the lengths in place; false (the
// bytes then part rewritten) when a length runs past the end or a unit is empty.
bool lengthPrefixedToAnnexB(char* data, qsizetype size);

// Decodes the HEVC tiles of a grid with FFmpeg directly, one after another on one thread, its
// decoder kept while the tiles share their configuration. Not thread-safe: one per thread.
class THevcTileDecoder final
{
public:
    THevcTileDecoder();
    ~THevcTileDecoder();
    THevcTileDecoder(const THevcTileDecoder&) = delete;
    THevcTileDecoder& operator=(const THevcTileDecoder&) = delete;

    // hvcC: the tile's decoder configuration record; data: its NAL units, each after a length
    // of the size hvcC gives. The picture stays valid until the next call. Null and *error on
    // failure (damaged data included).
    const AVFrame* decode(const QByteArray& hvcC, const QByteArray& data, QString* error);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};
