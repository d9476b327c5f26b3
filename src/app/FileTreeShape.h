#pragma once

#include "util/HashSlots.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

enum class TEntryKind : quint8;

// Whether a catalog entry gets a file node: folders do not, nor does an entry of unknown kind
// with an empty path (its domain's root folder). Links do: they are files the user may check,
// and the export says it has no content for them.
bool isTreeFile(TEntryKind kind, QStringView path);

// Decides which nodes the file tree gets for each record, in catalog order, so that every
// file of the catalog has a node of its own and no two nodes share a path, in the tree or on
// the disk an export writes to. Folders follow the tree path's components; a file's node is
// the last one. A file goes under a top-level folder named after its domain instead (with the
// domain's path below it) when its tree path has a single component (a file right in the
// domain's root) or is taken: by a node of the same path, by a file node where it needs a
// folder, or by a folder where it needs a file. Where even that path is taken, the name (or the
// folder that is a file there) gets " (2)", " (3)" ... Components that cannot be names on a disk
// ("", ".", "..") show as "_", "_.", "_.."; a NUL in a name, or a "/" in a domain's, as "_".
// Nodes are never sorted; a level keeps the order in which its nodes were appended.
//
class TFileTreeShape final
{
public:
    static constexpr int kTop = -1; // the parent of top-level nodes

    // Places the file record recordIndex of domain, with its path in the domain, under
    // treePath (or elsewhere, as above). For every node appended, in order, calls
    // created(id, parentId, text, recordIndex), with recordIndex -1 for a folder node.
    // Ids count from 0 in creation order. text stays valid until clear(). Returns the node.
    template <typename Created>
    int place(int recordIndex, QStringView treePath, QStringView domain, QStringView path,
              Created&& created);
    int place(int recordIndex, QStringView treePath, QStringView domain, QStringView path)
    {
        return place(recordIndex, treePath, domain, path, [](int, int, const QString&, int) {});
    }

    void clear();
    // Makes room for the nodes of about that many records, so that placing a big catalog does
    // not grow the index step by step (each step moves every entry, at a cache miss each).
    void reserve(size_t records);
    // Asks the processor for the memory placing treePath will look at first, when its folder is
    // that of the path placed last (the usual case: catalogs list a folder's files together).
    // A placing loop calls it a few records ahead, so the cache misses of the lookups overlap
    // instead of stalling one after the other. False when treePath is in another folder: the
    // loop may ask again once that folder has been placed.
    bool prefetch(QStringView treePath) const;
    // Frees what only placing needs; the nodes stay.
    void dropIndex();
    int nodeCount() const { return int(m_nodes.size()); }
    int parentOf(int id) const { return m_nodes[size_t(id)].parent; }
    int recordOf(int id) const { return m_nodes[size_t(id)].record; }
    QStringView textOf(int id) const
    {
        const Node& node = m_nodes[size_t(id)];
        return QStringView(node.text, qsizetype(node.length));
    }

    // The node's path from the top, its texts joined by "/".
    QString pathOf(int id) const;

private:
    struct Node
    {
        const char16_t* text;
        quint32 length;
        int parent;
        int record;
    };

    // The node for the record: at treePath when all of it is free, else below the domain's
    // folder. Appends to m_appended what it made.
    int placeRecord(int recordIndex, QStringView treePath, QStringView domain, QStringView path);
    // Below the domain's folder, renaming where a name is taken; always succeeds.
    int placeAside(int recordIndex, QStringView domain, QStringView path);
    int folderFor(int parent, QStringView text);
    int appendNode(int parent, QStringView text, int record);
    // The node of text under parent, or -1; slot receives where it would go.
    int find(int parent, QStringView text, quint32 hash, size_t& slot) const;
    int append(int parent, QStringView text, quint32 hash, size_t slot, int record);
    static quint32 hashOf(int parent, QStringView text);

    std::vector<Node> m_nodes;
    using Slot = THashSlot;
    THashSlots m_table; // a power of two long; entry: node id + 1
    std::vector<std::unique_ptr<char16_t[]>> m_blocks;
    char16_t* m_free = nullptr;
    size_t m_freeLeft = 0;
    QString m_lastFolders; // the folder part of the last tree path placed ...
    int m_lastLevel = kTop; // ... and its node
    std::vector<int> m_appended; // the nodes made for the record being placed
};

template <typename Created>
int TFileTreeShape::place(int recordIndex, QStringView treePath, QStringView domain,
                         QStringView path, Created&& created)
{
    m_appended.clear();
    const int node = placeRecord(recordIndex, treePath, domain, path);
    for (const int id : m_appended) {
        const QStringView text = textOf(id);
        created(id, parentOf(id),
                QString::fromRawData(reinterpret_cast<const QChar*>(text.utf16()), text.size()),
                recordOf(id));
    }
    return node;
}

// The children of every node of a shape, grouped by parent in the order they were appended
// (catalog order), and each node's row under its parent. Built in one pass; a few integers per
// node.
class TFileTreeChildren final
{
public:
    // Indexes shape, which must stay unchanged while this is used; nullptr gives no nodes.
    void build(const TFileTreeShape* shape);

    // The children of node (TFileTreeShape::kTop for the top level).
    int count(int node) const { return int(m_first[size_t(node + 2)] - m_first[size_t(node + 1)]); }
    int child(int node, int row) const
    {
        return int(m_children[m_first[size_t(node + 1)] + quint32(row)]);
    }
    int rowOf(int node) const { return int(m_row[size_t(node)]); }

private:
    std::vector<quint32> m_first = std::vector<quint32>(2, 0); // nodeCount + 2 entries
    std::vector<quint32> m_children; // node ids, grouped by parent, in creation order
    std::vector<quint32> m_row;      // by node id: its row under its parent
};
