#include "app/FileTreeShape.h"

#include "backup/BackupFileManager.h"
#include "util/Prefetch.h"

#include <QHashFunctions>

#include <algorithm>

namespace {
constexpr size_t kBlockChars = size_t(1) << 19;
}

namespace {

// A component as a name a disk can hold: "", "." and ".." cannot be one, and a NUL or a "/"
// (a domain's name is one component) would cut or split it.
QStringView diskName(QStringView component, QString& buffer)
{
    const bool unsafe = component.contains(QChar(0)) || component.contains(QLatin1Char('/'));
    if (!unsafe && !component.isEmpty() && component != u"." && component != u"..")
        return component;
    if (unsafe) {
        buffer = component.toString();
        buffer.replace(QChar(0), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
        return buffer;
    }
    buffer = QLatin1Char('_') + component.toString();
    return buffer;
}

// "name (n)", a file's before its extension: "a (2).txt".
QString numbered(QStringView name, int n, bool file)
{
    qsizetype dot = file ? name.lastIndexOf(QLatin1Char('.')) : -1;
    if (dot <= 0)
        dot = name.size();
    return name.left(dot).toString() + QStringLiteral(" (%1)").arg(n) + name.mid(dot).toString();
}

} // namespace

bool isTreeFile(TEntryKind kind, QStringView path)
{
    if (kind == TEntryKind::ekFolder)
        return false;
    return kind != TEntryKind::ekUnknown || !path.isEmpty();
}

QString TFileTreeShape::pathOf(int id) const
{
    QStringList parts;
    for (int node = id; node != kTop; node = parentOf(node))
        parts.prepend(textOf(node).toString());
    return parts.join(QLatin1Char('/'));
}

int TFileTreeShape::appendNode(int parent, QStringView text, int record)
{
    const quint32 hash = hashOf(parent, text);
    size_t slot = 0;
    const int found = find(parent, text, hash, slot);
    Q_ASSERT(found < 0);
    Q_UNUSED(found);
    const int id = append(parent, text, hash, slot, record);
    m_appended.push_back(id);
    return id;
}

int TFileTreeShape::placeRecord(int recordIndex, QStringView treePath, QStringView domain,
                                QStringView path)
{
    QStringView rest(treePath);
    // A separator at the very end adds no empty last component.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const qsizetype lastSlash = rest.lastIndexOf(QLatin1Char('/'));
    // A single component is a file right in a domain's root: it goes to the domain's folder.
    if (lastSlash < 0)
        return placeAside(recordIndex, domain, path);
    const QStringView folders = rest.left(lastSlash);
    QString buffer;

    // Catalogs list a folder's files together: the folder of the previous record is usually
    // this one's too, and a folder path always leads to the same node (folder nodes never
    // turn into files).
    int level;
    if (m_lastLevel != kTop && folders == m_lastFolders) {
        level = m_lastLevel;
    } else {
        // Every component must be a folder or missing; once one is missing, everything below
        // it is made, and the name is then certainly free.
        level = kTop;
        QStringView walk = folders;
        for (;;) {
            const qsizetype slash = walk.indexOf(QLatin1Char('/'));
            const QStringView component = diskName(slash < 0 ? walk : walk.left(slash), buffer);
            const quint32 hash = hashOf(level, component);
            size_t slot = 0;
            int id = find(level, component, hash, slot);
            if (id < 0) {
                id = append(level, component, hash, slot, -1);
                m_appended.push_back(id);
            } else if (recordOf(id) >= 0) {
                return placeAside(recordIndex, domain, path); // a file where a folder is needed
            }
            level = id;
            if (slash < 0)
                break;
            walk = walk.mid(slash + 1);
        }
        m_lastFolders = folders.toString();
        m_lastLevel = level;
    }

    const QStringView name = diskName(rest.mid(lastSlash + 1), buffer);
    const quint32 hash = hashOf(level, name);
    size_t slot = 0;
    if (find(level, name, hash, slot) >= 0)
        return placeAside(recordIndex, domain, path); // another domain's file or a folder
    const int id = append(level, name, hash, slot, recordIndex);
    m_appended.push_back(id);
    return id;
}

int TFileTreeShape::folderFor(int parent, QStringView text)
{
    for (int n = 1;; ++n) {
        const QString numberedText = n == 1 ? QString() : numbered(text, n, false);
        const QStringView candidate = n == 1 ? text : QStringView(numberedText);
        size_t slot = 0;
        const int id = find(parent, candidate, hashOf(parent, candidate), slot);
        if (id < 0)
            return appendNode(parent, candidate, -1);
        if (recordOf(id) < 0)
            return id;
    }
}

int TFileTreeShape::placeAside(int recordIndex, QStringView domain, QStringView path)
{
    QString buffer;
    int level = folderFor(kTop, diskName(domain, buffer));
    QStringView rest(path);
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    for (;;) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        level = folderFor(level, diskName(rest.left(slash), buffer));
        rest = rest.mid(slash + 1);
    }
    const QString name = diskName(rest, buffer).toString();
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? name : numbered(name, n, true);
        size_t slot = 0;
        if (find(level, candidate, hashOf(level, candidate), slot) < 0)
            return appendNode(level, candidate, recordIndex);
    }
}

void TFileTreeShape::clear()
{
    m_nodes = {};
    m_table = {};
    m_blocks.clear();
    m_free = nullptr;
    m_freeLeft = 0;
    m_lastFolders.clear();
    m_lastLevel = kTop;
}

void TFileTreeShape::reserve(size_t records)
{
    // Folders add a few nodes to the records' own.
    const size_t count = records + records / 8;
    m_nodes.reserve(count);
    if (const size_t size = slotsFor(count); size > m_table.size())
        m_table = rehashedSlots(m_table, size);
}

bool TFileTreeShape::prefetch(QStringView treePath) const
{
    if (m_lastLevel == kTop || m_table.empty())
        return false;
    QStringView rest(treePath);
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const qsizetype lastSlash = rest.lastIndexOf(QLatin1Char('/'));
    if (lastSlash < 0 || rest.left(lastSlash) != m_lastFolders)
        return false;
    // A name that is no disk name gets another text, so another slot: just a wasted prefetch.
    const quint32 hash = hashOf(m_lastLevel, rest.mid(lastSlash + 1));
    prefetchLine(&m_table[hash & (m_table.size() - 1)]);
    return true;
}

void TFileTreeShape::dropIndex()
{
    m_table = {};
    m_lastFolders.clear();
    m_lastLevel = kTop;
    // Room reserved for folders that never came is not worth copying every node for.
    if (m_nodes.capacity() - m_nodes.size() > m_nodes.size() / 4)
        m_nodes.shrink_to_fit();
}

quint32 TFileTreeShape::hashOf(int parent, QStringView text)
{
    return quint32(qHash(text, size_t(parent) * 0x9E3779B97F4A7C15ull));
}

int TFileTreeShape::find(int parent, QStringView text, quint32 hash, size_t& slot) const
{
    if (m_table.empty()) {
        slot = 0;
        return -1;
    }
    const size_t mask = m_table.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& entry = m_table[i];
        if (entry.entry == 0) {
            slot = i;
            return -1;
        }
        if (entry.hash != hash)
            continue;
        const Node& node = m_nodes[entry.entry - 1];
        if (node.parent == parent && QStringView(node.text, qsizetype(node.length)) == text)
            return int(entry.entry - 1);
    }
}

int TFileTreeShape::append(int parent, QStringView text, quint32 hash, size_t slot, int record)
{
    // Kept at most half full: probes stay short.
    if ((m_nodes.size() + 1) * 2 > m_table.size()) {
        m_table = rehashedSlots(m_table, std::max<size_t>(1024, m_table.size() * 2));
        const size_t mask = m_table.size() - 1;
        for (slot = hash & mask; m_table[slot].entry != 0; slot = (slot + 1) & mask) {
        }
    }
    const size_t length = size_t(text.size());
    if (length > m_freeLeft) {
        const size_t chars = std::max(length, kBlockChars);
        m_blocks.push_back(std::make_unique_for_overwrite<char16_t[]>(chars));
        m_free = m_blocks.back().get();
        m_freeLeft = chars;
    }
    std::copy_n(text.utf16(), length, m_free);
    const int id = int(m_nodes.size());
    m_nodes.push_back({m_free, quint32(length), parent, record});
    m_free += length;
    m_freeLeft -= length;
    m_table[slot] = Slot{hash, quint32(id + 1)};
    return id;
}

void TFileTreeChildren::build(const TFileTreeShape* shape)
{
    const size_t count = shape ? size_t(shape->nodeCount()) : 0;
    // Children by parent, in id order, which is the order they were appended in.
    m_first.assign(count + 2, 0);
    for (size_t id = 0; id < count; ++id)
        ++m_first[size_t(shape->parentOf(int(id)) + 2)];
    for (size_t i = 1; i < m_first.size(); ++i)
        m_first[i] += m_first[i - 1];
    m_children.assign(count, 0);
    m_row.assign(count, 0);
    std::vector<quint32> next(m_first.begin(), m_first.end() - 1);
    for (size_t id = 0; id < count; ++id) {
        const size_t slot = size_t(shape->parentOf(int(id)) + 1);
        m_row[id] = next[slot] - m_first[slot];
        m_children[next[slot]++] = quint32(id);
    }
}
