#pragma once

#include <QByteArray>

// HEVC in HEIF pictures through FFmpeg's decoder (SIMD, several times faster than libde265, which
// libheif 1.15 brings). It is a libheif decoder plugin of a higher priority than libde265's, so
// libheif still reads the container (grid, tiles, rotation, mirroring, crop, alpha, colour) and
// hands each image or tile's coded bytes to FFmpeg. It covers 8-bit pictures; anything else (and
// any decoding error) fails, and the caller decodes again with libde265 (kLibde265DecoderId).

// The decoders' ids, for heif_decoding_options::decoder_id.
inline constexpr char kFfmpegHevcDecoderId[] = "ferrowick-ffmpeg-hevc";
inline constexpr char kLibde265DecoderId[] = "libde265";

// Registers the decoder with libheif, once per process, after heif_init. Thread-safe.
void registerFfmpegHevcDecoder();

// libheif gives a decoder NAL units each after a 4-byte big-endian length (the hvcC's parameter
// sets, then the item's data); FFmpeg's decoder reads them as an Annex B stream, where each unit
// follows a start code 00 00 00 01 of the same size. Rewrites the lengths in place; false (the
// bytes then part rewritten) when a length runs past the end or a unit is empty.
bool lengthPrefixedToAnnexB(char* data, qsizetype size);
