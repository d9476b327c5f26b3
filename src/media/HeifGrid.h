#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

class QIODevice;

// A HEIF grid picture, as phones write their photos: HEVC tiles of one size joined by a 'grid'
// item. libheif 1.15 assembles a grid through full-size RGB and back, which costs more than
// decoding the tiles, and gives no access to the tiles, so the boxes that hold them are read here.
struct THeifTile
{
    QByteArray hvcC; // the decoder configuration record: parameter sets, length size
    QByteArray data; // the coded picture: NAL units, each after its length
};

struct THeifGrid
{
    int rows = 0;
    int columns = 0;
    int width = 0; // the output size, before the turn
    int height = 0;
    std::vector<THeifTile> tiles; // row by row
    int quarterTurns = 0;         // 'irot': anticlockwise
};

// Item itemId of the HEIF file in file, with its tiles' bytes, when it is a grid this reader
// covers: its descriptor in the file or its 'idat', 'dimg' references to as many 'hvc1' tiles as
// it has cells, no more than 256 x 256 tiles and 32768 pixels a side, and neither it nor a tile
// with a property other than size, colour, pixel depth, decoder configuration and (the grid
// only) turn that libheif would honour (mirroring, cropping, anything unknown marked
// essential). None for anything else, hostile input included; every length and count is checked
// against the bytes read, and no more is read than the file holds.
std::optional<THeifGrid> heifGrid(QIODevice& file, quint32 itemId);
