// Tiled HEIC as phones write it: the picture cut into 512 x 512 HEVC tiles, hidden items joined
// by a 'grid' item (ISO/IEC 23008-12 image grid: its descriptor in idat, 'dimg' references to
// the tiles in row-major order, the output size in its 'ispe'), the grid the primary item, a
// thumbnail item referring to it by 'thmb', a turn as the grid's 'irot'. libheif 1.15 can encode
// single images only, so the tiles are encoded by it into one file whose boxes are then taken
// apart (the tiles' coded bytes and properties) and put together again around the grid.
#include "CurrentPhotos.h"
#include "HeifEncoding.h"

#include <QByteArrayView>
#include <QtEndian>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace media {

namespace {

[[noreturn]] void fail(const char* what)
{
    // Every parsing or layout failure ends here, with a message naming what went wrong; childBox
    // passes the missing box type.
    throw std::runtime_error(std::string("grid HEIC: ") + what);
}

// Reads big-endian fields from a box's payload; running past its end is a failure.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}
    // Reads size bytes as one big-endian number. A size of 0 reads nothing and returns 0, which
    // the iloc parser relies on when the base offset or extent index is absent.
    quint64 u(int size)
    {
        if (size < 0 || size > 8 || m_at + size > m_bytes.size())
            fail("a box ends early");
        quint64 v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | quint8(m_bytes[m_at + i]);
        m_at += size;
        return v;
    }
    QByteArray bytes(qsizetype size)
    {
        if (size < 0 || m_at + size > m_bytes.size())
            fail("a box ends early");
        // The bytes are copied, so a Box owns its payload after the source view is gone.
        const QByteArray out = m_bytes.sliced(m_at, size).toByteArray();
        m_at += size;
        return out;
    }
    QByteArrayView rest() const { return m_bytes.sliced(m_at); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

struct Box
{
    QByteArray type;
    QByteArray payload; // after the size and type
};

// Splits bytes into consecutive boxes. A 32-bit size of 1 means a 64-bit size follows, giving a
// 16-byte header, and 0 means the box runs to the end. Trailing bytes too short for a header, or a
// size past the end, throw.
std::vector<Box> childBoxes(QByteArrayView bytes)
{
    std::vector<Box> out;
    Reader r(bytes);
    while (!r.rest().isEmpty()) {
        quint64 size = r.u(4);
        QByteArray type = r.bytes(4);
        qsizetype header = 8;
        if (size == 1) {
            size = r.u(8);
            header = 16;
        } else if (size == 0) {
            size = quint64(r.rest().size()) + 8;
        }
        // Stops a size below the header, such as 4, from giving a negative payload length.
        if (size < quint64(header))
            fail("a box is shorter than its header");
        out.push_back({type, r.bytes(qsizetype(size) - header)});
    }
    return out;
}

// Returns the first child of that type; a missing one throws with the type as its message.
const Box& childBox(const std::vector<Box>& boxes, const char* type)
{
    for (const Box& b : boxes)
        if (b.type == type)
            return b;
    fail(type);
}

// Writes the low size bytes of v big-endian and drops any higher bytes, so be(0x1234, 1) gives
// 0x34.
QByteArray be(quint64 v, int size)
{
    QByteArray out(size, '\0');
    for (int i = size - 1; i >= 0; --i, v >>= 8)
        out[i] = char(v & 0xff);
    return out;
}

QByteArray box(const char* type, const QByteArray& payload)
{
    // The 32-bit size counts the 8-byte header plus the payload.
    return be(quint64(payload.size()) + 8, 4) + QByteArray(type, 4) + payload;
}

QByteArray fullBox(const char* type, int version, quint32 flags, const QByteArray& payload)
{
    // A full box starts with a version byte and 24-bit flags.
    return box(type, be(quint64(version), 1) + be(flags, 3) + payload);
}

struct Property
{
    QByteArray box; // the whole property box
    // Taken from the top bit of the ipma association.
    bool essential = false;
};

struct Item
{
    quint32 id = 0;
    QByteArray type;
    QByteArray data;
    std::vector<Property> properties;
};

// The image items libheif wrote, in the order it wrote them.
std::vector<Item> itemsOf(const QByteArray& file)
{
    const std::vector<Box> top = childBoxes(file);
    const Box& meta = childBox(top, "meta");
    // meta is a full box, so its 4 bytes of version and flags come before its children.
    const std::vector<Box> children = childBoxes(QByteArrayView(meta.payload).sliced(4));

    std::vector<Item> items;
    {
        Reader r(childBox(children, "iinf").payload);
        const int version = int(r.u(1));
        r.u(3);
        // iinf version 0 holds a 16-bit entry count and later versions a 32-bit one; the number of
        // parsed infe boxes must match it.
        const quint64 count = r.u(version == 0 ? 2 : 4);
        const std::vector<Box> entries = childBoxes(r.rest());
        if (entries.size() != count)
            fail("iinf counts otherwise");
        for (const Box& e : entries) {
            Reader infe(e.payload);
            const int v = int(infe.u(1));
            infe.u(3);
            // Only infe versions 2 and 3 carry an item type. They hold a 16- or 32-bit id, a
            // 16-bit protection index that is skipped here, then the four-letter type.
            if (v < 2)
                fail("old infe");
            Item item;
            item.id = quint32(infe.u(v == 2 ? 2 : 4));
            infe.u(2);
            item.type = infe.bytes(4);
            items.push_back(item);
        }
    }
    const auto itemWithId = [&items](quint64 id) -> Item* {
        for (Item& i : items)
            if (i.id == id)
                return &i;
        return nullptr;
    };
    {
        Reader r(childBox(children, "iloc").payload);
        const int version = int(r.u(1));
        r.u(3);
        const int sizes = int(r.u(1));
        // One byte packs the offset and length sizes in nibbles. The next byte holds the
        // base-offset size and, from version 1 on, the extent-index size.
        const int offsetSize = sizes >> 4;
        const int lengthSize = sizes & 15;
        const int more = int(r.u(1));
        const int baseSize = more >> 4;
        const int indexSize = version >= 1 ? more & 15 : 0;
        const quint64 count = r.u(version < 2 ? 2 : 4);
        for (quint64 n = 0; n < count; ++n) {
            const quint64 id = r.u(version < 2 ? 2 : 4);
            // From version 1 on, the low nibble is the construction method; only 0, meaning data
            // at file offsets, is accepted.
            if (version >= 1 && (r.u(2) & 15) != 0)
                fail("item data outside the file's boxes");
            r.u(2);
            const quint64 base = r.u(baseSize);
            const quint64 extents = r.u(2);
            QByteArray data;
            for (quint64 x = 0; x < extents; ++x) {
                r.u(indexSize);
                // An item's extents are joined in order, with offsets relative to the base offset.
                const quint64 offset = base + r.u(offsetSize);
                const quint64 length = r.u(lengthSize);
                if (offset + length > quint64(file.size()))
                    fail("an extent runs past the file");
                data += file.mid(qsizetype(offset), qsizetype(length));
            }
            // Locations of items not listed in iinf are dropped.
            if (Item* item = itemWithId(id))
                item->data = data;
        }
    }
    {
        const std::vector<Box> iprp = childBoxes(childBox(children, "iprp").payload);
        const std::vector<Box> ipco = childBoxes(childBox(iprp, "ipco").payload);
        Reader r(childBox(iprp, "ipma").payload);
        const int version = int(r.u(1));
        const quint64 flags = r.u(3);
        const quint64 count = r.u(4);
        for (quint64 n = 0; n < count; ++n) {
            Item* item = itemWithId(r.u(version < 1 ? 2 : 4));
            const quint64 associations = r.u(1);
            for (quint64 a = 0; a < associations; ++a) {
                // With flag bit 0 set, each association is 16 bits with a 15-bit index; otherwise
                // it is 8 bits with a 7-bit index. The top bit marks the property essential.
                // Indexes start at 1, so 0 is rejected.
                const quint64 v = r.u((flags & 1) ? 2 : 1);
                const quint64 top = (flags & 1) ? 0x8000 : 0x80;
                const quint64 index = v & (top - 1);
                if (index == 0 || index > ipco.size())
                    fail("a property index out of range");
                if (item)
                    item->properties.push_back(
                        {box(ipco[index - 1].type.constData(), ipco[index - 1].payload),
                         (v & top) != 0});
            }
        }
    }
    std::vector<Item> images;
    // Only hvc1 items are kept, sorted by id; other items such as Exif are dropped.
    for (Item& i : items)
        if (i.type == "hvc1")
            images.push_back(std::move(i));
    std::sort(images.begin(), images.end(),
              [](const Item& a, const Item& b) { return a.id < b.id; });
    return images;
}

QByteArray propertyType(const Property& p)
{
    // Bytes 4 to 7 of a box are its type.
    return p.box.mid(4, 4);
}

// irot turns anticlockwise in quarter turns; EXIF 6 is a clockwise quarter turn.
int irotOf(int orientation)
{
    switch (orientation) {
    // EXIF 3 is a half turn (2) and EXIF 8 one anticlockwise quarter turn (1). Mirrored
    // orientations cannot be expressed by irot alone and throw.
    case 1: return 0;
    case 3: return 2;
    case 6: return 3;
    case 8: return 1;
    default: fail("only the turns 1, 3, 6 and 8 are written on grids");
    }
}

} // namespace

QByteArray heicGridPicture(const QImage& picture, int orientation, int thumbnailSide, int quality,
                           const char* preset)
{
    constexpr int kTile = 512;
    const int w = picture.width();
    const int h = picture.height();
    // Tile counts round up: an 800 x 600 picture needs 2 columns and 2 rows, four tiles in all.
    const int columns = (w + kTile - 1) / kTile;
    const int rows = (h + kTile - 1) / kTile;
    // The grid descriptor stores rows - 1 and columns - 1 in one byte each and the output size in
    // 16 bits, which sets these limits.
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || rows > 256 || columns > 256)
        fail("picture size");
    const int turn = irotOf(orientation);

    auto [ctx, encoder] = heif::hevcEncoder(quality);
    // A null preset leaves libheif's default.
    if (preset)
        heif::check(heif_encoder_set_parameter_string(encoder.get(), "preset", preset), "preset");
    heif::Ptr<heif_encoding_options> options(heif_encoding_options_alloc());
    // A thumbnail of a size HEVC cannot code is cut by a 'clap' property, not wrapped in a grid
    // of its own.
    options->macOS_compatibility_workaround = 0;

    // Edge tiles reach past the picture (black there); the grid's output size cuts them.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // Tiles are encoded row by row, left to right, the same row-major order that dimg
            // lists them in.
            const heif::Ptr<heif_image> tile = heif::imageOf(rgb.copy(c * kTile, r * kTile, kTile, kTile));
            heif::check(heif_context_encode_image(ctx.get(), tile.get(), encoder.get(),
                                                  options.get(), nullptr),
                        "tile encoding");
        }
    // The thumbnail is encoded after all the tiles, from the whole picture scaled to fit the
    // square.
    if (thumbnailSide > 0) {
        const heif::Ptr<heif_image> thumb = heif::imageOf(picture.scaled(
            thumbnailSide, thumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        heif::check(heif_context_encode_image(ctx.get(), thumb.get(), encoder.get(),
                                              options.get(), nullptr),
                    "thumbnail encoding");
    }
    // This file is used only as a source of coded tiles and their properties; none of its layout
    // is kept.
    const QByteArray encoded = heif::bytesOf(ctx.get());

    std::vector<Item> images = itemsOf(encoded);
    const size_t tiles = size_t(rows) * size_t(columns);
    // Any extra or missing image item throws, so the renumbering below can go by position.
    if (images.size() != tiles + (thumbnailSide > 0 ? 1 : 0))
        fail("libheif wrote other items than expected");

    // Items: the tiles 1..n, the grid n+1, the thumbnail n+2.
    const quint32 gridId = quint32(tiles) + 1;
    // With four tiles, the tiles are 1 to 4, the grid 5 and the thumbnail 6; every item past the
    // first tiles positions takes thumbId.
    const quint32 thumbId = gridId + 1;
    for (size_t i = 0; i < images.size(); ++i)
        images[i].id = i < tiles ? quint32(i) + 1 : thumbId;

    // Properties: each distinct box once.
    std::vector<QByteArray> ipco;
    // Returns the 1-based ipco index of property and adds it only once, so tiles with
    // byte-identical boxes share one entry.
    const auto indexOf = [&ipco](const QByteArray& property) {
        const auto it = std::find(ipco.begin(), ipco.end(), property);
        if (it != ipco.end())
            return int(it - ipco.begin()) + 1;
        ipco.push_back(property);
        return int(ipco.size());
    };
    // The map keeps item ids ascending, so ipma lists items in increasing id order.
    std::map<quint32, std::vector<std::pair<int, bool>>> associations;
    for (const Item& item : images)
        for (const Property& p : item.properties)
            associations[item.id].push_back({indexOf(p.box), p.essential});
    // The grid: its size, the tiles' colour description, and the turn.
    associations[gridId].push_back(
        {indexOf(fullBox("ispe", 0, 0, be(quint64(w), 4) + be(quint64(h), 4))), false});
    // The grid takes colr and pixi from the first tile only and keeps their essential flags.
    for (const Property& p : images.front().properties)
        if (propertyType(p) == "colr" || propertyType(p) == "pixi")
            associations[gridId].push_back({indexOf(p.box), p.essential});
    // The turn applies to the thumbnail too, as on a phone: both show the same way round.
    if (turn != 0) {
        // The single byte of irot holds the quarter-turn count, and the association is marked
        // essential.
        const int irot = indexOf(box("irot", be(quint64(turn), 1)));
        associations[gridId].push_back({irot, true});
        if (thumbnailSide > 0)
            associations[thumbId].push_back({irot, true});
    }

    QByteArray ipcoPayload;
    for (const QByteArray& p : ipco)
        ipcoPayload += p;
    // ipma version 0 with flags 1: a 32-bit entry count, then for each item a 16-bit id, a
    // one-byte association count and 16-bit associations whose top bit means essential.
    QByteArray ipma = be(associations.size(), 4);
    for (const auto& [id, list] : associations) {
        ipma += be(id, 2) + be(list.size(), 1);
        for (const auto& [index, essential] : list)
            ipma += be(quint64(index) | (essential ? 0x8000u : 0u), 2);
    }
    const QByteArray iprp = box("iprp", box("ipco", ipcoPayload) + fullBox("ipma", 0, 1, ipma));

    QByteArray infes;
    // infe version 2: flags 1 hides the item, followed by a 16-bit id, protection index 0, the
    // type and the terminating zero of an empty name.
    const auto infe = [](quint32 id, const char* type, bool hidden) {
        return fullBox("infe", 2, hidden ? 1 : 0,
                       be(id, 2) + be(0, 2) + QByteArray(type, 4) + QByteArray(1, '\0'));
    };
    // The tiles are hidden so that readers show the grid, not its parts.
    for (size_t i = 0; i < tiles; ++i)
        infes += infe(images[i].id, "hvc1", true);
    infes += infe(gridId, "grid", false);
    if (thumbnailSide > 0)
        infes += infe(thumbId, "hvc1", false);
    // The count covers the image items plus the grid.
    const quint16 itemCount = quint16(images.size() + 1);
    const QByteArray iinf = fullBox("iinf", 0, 0, be(itemCount, 2) + infes);

    // dimg runs from the grid to its tiles: the from-id, a 16-bit count, then each tile id.
    QByteArray dimg = be(gridId, 2) + be(tiles, 2);
    for (size_t i = 0; i < tiles; ++i)
        dimg += be(images[i].id, 2);
    QByteArray irefPayload = box("dimg", dimg);
    // thmb runs from the thumbnail to the one item it previews, the grid.
    if (thumbnailSide > 0)
        irefPayload += box("thmb", be(thumbId, 2) + be(1, 2) + be(gridId, 2));
    const QByteArray iref = fullBox("iref", 0, 0, irefPayload);

    // Grid descriptor: version 0, flags 0 (16-bit sizes), rows - 1, columns - 1, output size.
    const QByteArray grid = be(0, 1) + be(0, 1) + be(quint64(rows - 1), 1) +
                            be(quint64(columns - 1), 1) + be(quint64(w), 2) + be(quint64(h), 2);
    // The 8-byte descriptor is the grid item's data, kept inside meta in idat.
    const QByteArray idat = box("idat", grid);

    // Major brand heic, minor version 0, compatible brands mif1, heic and miaf.
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + be(0, 4) + "mif1heicmiaf");
    // hdlr holds pre-defined 0, handler pict, three reserved 32-bit words and an empty name.
    const QByteArray hdlr =
        fullBox("hdlr", 0, 0, be(0, 4) + QByteArray("pict") + QByteArray(12, '\0') + '\0');
    const QByteArray pitm = fullBox("pitm", 0, 0, be(gridId, 2));
    // iloc version 1 (the grid's bytes lie in idat): 4-byte offsets and lengths, one extent.
    const auto iloc = [&](quint64 mdatData) {
        // 0x44 gives 4-byte offsets and lengths; the next 0 gives no base offset and no extent
        // index.
        QByteArray payload = be(0x44, 1) + be(0, 1) + be(itemCount, 2);
        quint64 offset = mdatData;
        for (const Item& item : images) {
            // Construction method 0: the offset is absolute in the file and advances item by item,
            // in the order mdat is filled.
            payload += be(item.id, 2) + be(0, 2) + be(0, 2) + be(1, 2) + be(offset, 4) +
                       be(quint64(item.data.size()), 4);
            offset += quint64(item.data.size());
        }
        // Construction method 1: the grid's data sits at offset 0 inside idat.
        payload += be(gridId, 2) + be(1, 2) + be(0, 2) + be(1, 2) + be(0, 4) +
                   be(quint64(grid.size()), 4);
        return fullBox("iloc", 1, 0, payload);
    };
    const auto metaWith = [&](quint64 mdatData) {
        return fullBox("meta", 0, 0, hdlr + pitm + iloc(mdatData) + iinf + iref + iprp + idat);
    };
    // Offsets and lengths have fixed widths, so meta is the same size whatever offset it holds; a
    // first build with 0 measures it.
    const qsizetype metaSize = metaWith(0).size();
    // Item data starts after ftyp, meta and the 8-byte header of mdat.
    const quint64 mdatData = quint64(ftyp.size() + metaSize + 8);
    QByteArray mdat;
    for (const Item& item : images)
        mdat += item.data;
    // Item data goes into mdat in images order, which matches the offsets given in iloc.
    return ftyp + metaWith(mdatData) + box("mdat", mdat);
}

} // namespace media
