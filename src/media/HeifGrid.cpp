// HEIF (ISO/IEC 23008-12) stores a picture's items in a 'meta' box at the top level:
// 'iinf' holds one 'infe' per item (its id and four-character type), 'iloc' where each item's
// bytes lie (extents in the file, or in the 'idat' box with construction method 1), 'iref' the
// references between items ('dimg': a grid to its tiles in row-major order), and 'iprp' the
// properties: 'ipco' lists property boxes, 'ipma' gives each item the indexes (from 1) of its
// properties, each marked essential or not. A grid item's bytes are its descriptor: version,
// flags (bit 0: 32-bit sizes), rows - 1, columns - 1, output width and height. Boxes are a
// 32-bit size (1: a 64-bit size follows the type; 0: to the end of the parent) and a type.
#include "media/HeifGrid.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

#include <map>

namespace {

// The meta box of a photo is a few kilobytes (tens for a 48-megapixel grid of 192 tiles).
constexpr qint64 kMaxMetaBytes = 16 * 1024 * 1024;
constexpr int kMaxSide = 32768;
constexpr int kMaxCells = 256;
// A HEIF file has a handful of top-level boxes; many thousands are not a picture.
constexpr int kMaxTopBoxes = 4096;
constexpr quint32 kGrid = 0x67726964; // 'grid'
constexpr quint32 kHvc1 = 0x68766331; // 'hvc1'

// Big-endian fields of one box's payload; reading past its end sets failed and yields 0.
class TFields
{
public:
    explicit TFields(QByteArrayView bytes) : m_bytes(bytes) {}
    quint64 u(int size)
    {
        if (size < 0 || size > 8 || m_bytes.size() - m_at < size) {
            m_failed = true;
            m_at = m_bytes.size();
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | quint8(m_bytes[m_at + i]);
        m_at += size;
        return v;
    }
    QByteArrayView rest() const { return m_bytes.sliced(m_at); }
    bool failed() const { return m_failed; }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_failed = false;
};

struct TBox
{
    QByteArrayView type;
    QByteArrayView payload;
};

// The child boxes of bytes; none when one overruns them.
std::optional<std::vector<TBox>> childBoxes(QByteArrayView bytes)
{
    std::vector<TBox> out;
    qsizetype at = 0;
    while (at < bytes.size()) {
        TFields f(bytes.sliced(at));
        quint64 size = f.u(4);
        f.u(4); // the type
        if (f.failed())
            return std::nullopt;
        qsizetype header = 8;
        if (size == 1) {
            size = f.u(8);
            header = 16;
        } else if (size == 0) {
            size = quint64(bytes.size() - at);
        }
        if (f.failed() || size < quint64(header) || size > quint64(bytes.size() - at))
            return std::nullopt;
        out.push_back(
            {bytes.sliced(at + 4, 4), bytes.sliced(at + header, qsizetype(size) - header)});
        at += qsizetype(size);
    }
    return out;
}

std::optional<TBox> onlyChild(const std::vector<TBox>& boxes, const char* type)
{
    std::optional<TBox> found;
    for (const TBox& b : boxes)
        if (b.type == QByteArrayView(type, 4)) {
            if (found)
                return std::nullopt; // twice: malformed
            found = b;
        }
    return found;
}

// The 'meta' box's payload, after its version and flags.
QByteArray readMeta(QIODevice& file)
{
    qint64 at = 0;
    const qint64 end = file.size();
    for (int n = 0; n < kMaxTopBoxes && end - at >= 8; ++n) {
        if (!file.seek(at))
            return {};
        const QByteArray head = file.read(16);
        TFields f(head);
        quint64 size = f.u(4);
        f.u(4);
        qint64 header = 8;
        if (size == 1) {
            size = f.u(8);
            header = 16;
        } else if (size == 0) {
            size = quint64(end - at);
        }
        if (f.failed() || size < quint64(header) || size > quint64(end - at))
            return {};
        if (head.mid(4, 4) == "meta") {
            if (qint64(size) > kMaxMetaBytes || qint64(size) - header < 4 ||
                !file.seek(at + header + 4))
                return {};
            const QByteArray meta = file.read(qint64(size) - header - 4);
            return meta.size() == qint64(size) - header - 4 ? meta : QByteArray();
        }
        at += qint64(size);
    }
    return {};
}

struct TLocation
{
    int method = 0;
    quint64 base = 0;
    std::vector<std::pair<quint64, quint64>> extents; // offset, length
};

// iloc's entries of the forms read here, by item.
std::optional<std::map<quint32, TLocation>> locations(QByteArrayView iloc)
{
    std::map<quint32, TLocation> out;
    TFields f(iloc);
    const int version = int(f.u(1));
    f.u(3);
    if (version > 2)
        return std::nullopt;
    const int sizes = int(f.u(1));
    const int more = int(f.u(1));
    const int offsetSize = sizes >> 4;
    const int lengthSize = sizes & 15;
    const int baseSize = more >> 4;
    const int indexSize = version >= 1 ? more & 15 : 0;
    for (int s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8)
            return std::nullopt;
    const quint64 count = f.u(version < 2 ? 2 : 4);
    for (quint64 n = 0; n < count && !f.failed(); ++n) {
        const quint64 id = f.u(version < 2 ? 2 : 4);
        TLocation loc;
        loc.method = 0;
        if (version >= 1)
            loc.method = int(f.u(2) & 15);
        const quint64 reference = f.u(2);
        loc.base = f.u(baseSize);
        const quint64 extents = f.u(2);
        // Each extent takes at least a byte; more than the box holds is malformed.
        if (extents > quint64(f.rest().size()))
            return std::nullopt;
        for (quint64 x = 0; x < extents && !f.failed(); ++x) {
            f.u(indexSize);
            const quint64 offset = f.u(offsetSize);
            const quint64 length = f.u(lengthSize);
            loc.extents.push_back({offset, length});
        }
        if (f.failed())
            return std::nullopt;
        // Not kept: in another file, or made from other items.
        if (reference == 0 && loc.method <= 1 && !out.count(quint32(id)))
            out.emplace(quint32(id), std::move(loc));
    }
    return f.failed() ? std::nullopt : std::optional(std::move(out));
}

// The first `need` bytes of an item's data, from the file or from idat; empty when it has fewer.
QByteArray itemBytes(QIODevice& file, const TLocation& loc, QByteArrayView idat, qsizetype need)
{
    QByteArray out;
    for (const auto& [offset, length] : loc.extents) {
        if (out.size() >= need)
            break;
        // Sums that would overflow are out of range for any file.
        if (offset > quint64(1) << 48 || loc.base > quint64(1) << 48 || length > quint64(1) << 48)
            return {};
        const quint64 at = loc.base + offset;
        const qsizetype take = qsizetype(std::min<quint64>(length, quint64(need - out.size())));
        if (loc.method == 1) {
            if (at + quint64(take) > quint64(idat.size()))
                return {};
            out += idat.sliced(qsizetype(at), take).toByteArray();
        } else {
            if (at + quint64(take) > quint64(file.size()) || !file.seek(qint64(at)))
                return {};
            const QByteArray part = file.read(take);
            if (part.size() != take)
                return {};
            out += part;
        }
    }
    return out.size() >= need ? out.left(need) : QByteArray();
}

} // namespace

std::optional<THeifGrid> heifGrid(QIODevice& file, quint32 itemId)
{
    if (!file.isOpen() || file.isSequential())
        return std::nullopt;
    const QByteArray meta = readMeta(file);
    const std::optional<std::vector<TBox>> children = childBoxes(meta);
    if (!children)
        return std::nullopt;

    // The items' types.
    std::map<quint32, quint32> types;
    const std::optional<TBox> iinf = onlyChild(*children, "iinf");
    if (!iinf)
        return std::nullopt;
    {
        TFields f(iinf->payload);
        const int version = int(f.u(1));
        f.u(3);
        f.u(version == 0 ? 2 : 4);
        const std::optional<std::vector<TBox>> entries = childBoxes(f.rest());
        if (f.failed() || !entries)
            return std::nullopt;
        for (const TBox& e : *entries) {
            if (e.type != "infe")
                continue;
            TFields infe(e.payload);
            const int v = int(infe.u(1));
            infe.u(3);
            if (v < 2)
                continue;
            const quint64 id = infe.u(v == 2 ? 2 : 4);
            infe.u(2);
            const quint64 type = infe.u(4);
            if (!infe.failed() && !types.emplace(quint32(id), quint32(type)).second)
                return std::nullopt; // an item twice
        }
    }
    if (types[itemId] != kGrid)
        return std::nullopt;

    // Where the items' bytes lie.
    const std::optional<TBox> iloc = onlyChild(*children, "iloc");
    const std::optional<std::map<quint32, TLocation>> where =
        iloc ? locations(iloc->payload) : std::nullopt;
    if (!where)
        return std::nullopt;
    const std::optional<TBox> idatBox = onlyChild(*children, "idat");
    const QByteArrayView idat = idatBox ? idatBox->payload : QByteArrayView();
    const auto bytesOf = [&](quint32 id, qint64 limit) -> QByteArray {
        const auto it = where->find(id);
        if (it == where->end())
            return {};
        quint64 length = 0;
        for (const auto& extent : it->second.extents) {
            length += std::min<quint64>(extent.second, quint64(1) << 48);
            if (length > quint64(limit))
                return {};
        }
        // No more than the file or idat holds: itemBytes reads what it finds, bounded.
        return length == 0 ? QByteArray() : itemBytes(file, it->second, idat, qsizetype(length));
    };

    // The descriptor.
    THeifGrid grid;
    {
        const QByteArray descriptor = bytesOf(itemId, 64);
        TFields f(descriptor);
        const quint64 version = f.u(1);
        const bool wide = (f.u(1) & 1) != 0;
        grid.rows = int(f.u(1)) + 1;
        grid.columns = int(f.u(1)) + 1;
        const quint64 w = f.u(wide ? 4 : 2);
        const quint64 h = f.u(wide ? 4 : 2);
        if (f.failed() || version != 0 || w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
            return std::nullopt;
        grid.width = int(w);
        grid.height = int(h);
    }
    if (grid.rows > kMaxCells || grid.columns > kMaxCells)
        return std::nullopt;

    // The tiles.
    std::vector<quint32> tileIds;
    const std::optional<TBox> iref = onlyChild(*children, "iref");
    if (!iref)
        return std::nullopt;
    {
        TFields f(iref->payload);
        const int version = int(f.u(1));
        f.u(3);
        const int idSize = version == 0 ? 2 : 4;
        const std::optional<std::vector<TBox>> refs = childBoxes(f.rest());
        if (f.failed() || !refs)
            return std::nullopt;
        for (const TBox& r : *refs) {
            if (r.type != "dimg")
                continue;
            TFields d(r.payload);
            if (d.u(idSize) != itemId)
                continue;
            if (!tileIds.empty())
                return std::nullopt; // two lists of tiles
            const quint64 count = d.u(2);
            if (count == 0 || count != quint64(grid.rows) * quint64(grid.columns))
                return std::nullopt;
            for (quint64 i = 0; i < count; ++i)
                tileIds.push_back(quint32(d.u(idSize)));
            if (d.failed())
                return std::nullopt;
        }
    }
    if (tileIds.empty())
        return std::nullopt;

    // The properties of the grid and its tiles.
    const std::optional<TBox> iprp = onlyChild(*children, "iprp");
    const std::optional<std::vector<TBox>> iprpChildren =
        iprp ? childBoxes(iprp->payload) : std::nullopt;
    if (!iprpChildren)
        return std::nullopt;
    const std::optional<TBox> ipco = onlyChild(*iprpChildren, "ipco");
    const std::optional<std::vector<TBox>> properties =
        ipco ? childBoxes(ipco->payload) : std::nullopt;
    if (!properties)
        return std::nullopt;
    std::map<quint32, std::vector<std::pair<bool, TBox>>> associated;
    for (const TBox& ipma : *iprpChildren) {
        if (ipma.type != "ipma")
            continue;
        TFields f(ipma.payload);
        const int version = int(f.u(1));
        const bool wideIndex = (f.u(3) & 1) != 0;
        const quint64 entries = f.u(4);
        for (quint64 n = 0; n < entries && !f.failed(); ++n) {
            const quint32 id = quint32(f.u(version < 1 ? 2 : 4));
            if (associated.count(id))
                return std::nullopt; // listed twice
            std::vector<std::pair<bool, TBox>>& list = associated[id];
            const quint64 count = f.u(1);
            for (quint64 a = 0; a < count && !f.failed(); ++a) {
                const quint64 v = f.u(wideIndex ? 2 : 1);
                const quint64 top = wideIndex ? 0x8000 : 0x80;
                const quint64 index = v & (top - 1);
                if (index > properties->size())
                    return std::nullopt;
                if (index > 0) // 0: no property
                    list.push_back({(v & top) != 0, (*properties)[size_t(index - 1)]});
            }
        }
        if (f.failed())
            return std::nullopt;
    }
    for (const auto& [essential, p] : associated[itemId]) {
        if (p.type == "irot") {
            TFields r(p.payload);
            const quint64 turn = r.u(1);
            if (r.failed())
                return std::nullopt;
            grid.quarterTurns = int(turn & 3);
        } else if (p.type == "imir" || p.type == "clap" ||
                   (essential && p.type != "ispe" && p.type != "colr" && p.type != "pixi")) {
            return std::nullopt;
        }
    }
    // A tile may stand in several cells: its bytes are read once. Extents that overlap could
    // make the tiles' bytes many times the file's; a file's own tiles never are.
    std::map<quint32, size_t> read;
    const qint64 fileSize = file.size();
    qint64 total = 0;
    for (const quint32 id : tileIds) {
        if (const auto it = read.find(id); it != read.end()) {
            grid.tiles.push_back(grid.tiles[it->second]);
            continue;
        }
        if (types[id] != kHvc1)
            return std::nullopt;
        THeifTile tile;
        for (const auto& [essential, p] : associated[id]) {
            if (p.type == "hvcC")
                tile.hvcC = p.payload.toByteArray();
            else if (p.type == "irot" || p.type == "imir" || p.type == "clap" ||
                     (essential && p.type != "ispe" && p.type != "colr" && p.type != "pixi"))
                return std::nullopt;
        }
        tile.data = bytesOf(id, fileSize - total);
        total += tile.data.size();
        if (tile.hvcC.isEmpty() || tile.data.isEmpty())
            return std::nullopt;
        read.emplace(id, grid.tiles.size());
        grid.tiles.push_back(std::move(tile));
    }
    return grid;
}
