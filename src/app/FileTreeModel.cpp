/*
 * Serves the nodes of a TFileTreeShape to Qt views as a one-column tree, with each index carrying
 * its node id as internal id, so no item objects exist. setTree rebuilds the child index and
 * clears every check mark inside one model reset. Rows, parents and texts are then answered from
 * the shape and that index. Check marks are one byte per node, and setCheckedRecursive marks a
 * whole subtree before notifying views folder by folder.
 */
#include "app/FileTreeModel.h"

#include "app/FileTreeShape.h"

TFileTreeModel::TFileTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void TFileTreeModel::setTree(const TFileTreeShape* shape)
{
    // The child index and the marks are replaced together inside the reset, so views never query
    // rows that disagree with the new shape.
    beginResetModel();
    m_shape = shape;
    m_tree.build(shape);
    const size_t count = shape ? size_t(shape->nodeCount()) : 0;
    m_checks.assign(count, quint8(Qt::Unchecked));
    endResetModel();
}

void TFileTreeModel::reset()
{
    setTree(nullptr);
}

void TFileTreeModel::setHeaderText(const QString& text)
{
    m_header = text;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

QModelIndex TFileTreeModel::indexOfNode(int node) const
{
    // kTop (-1), the parent of top-level nodes, becomes the invalid root index.
    return node < 0 ? QModelIndex() : createIndex(m_tree.rowOf(node), 0, quintptr(node));
}

QModelIndex TFileTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // An invalid parent gives -1, which m_tree reads as kTop: count(-1) is m_first[1] -
    // m_first[0], the top-level nodes.
    const int node = nodeOf(parent);
    if (column != 0 || row < 0 || row >= childCount(node))
        return {};
    return createIndex(row, 0, quintptr(m_tree.child(node, row)));
}

QModelIndex TFileTreeModel::parent(const QModelIndex& child) const
{
    const int node = nodeOf(child);
    // A top-level node's parent is kTop, which indexOfNode turns into the invalid root index.
    return node < 0 ? QModelIndex() : indexOfNode(m_shape->parentOf(node));
}

int TFileTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return childCount(nodeOf(parent));
}

int TFileTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool TFileTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant TFileTreeModel::data(const QModelIndex& index, int role) const
{
    const int node = nodeOf(index);
    if (node < 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_shape->textOf(node).toString();
    case Qt::CheckStateRole:
        return int(m_checks[size_t(node)]);
    case kRecordIndexRole: {
        const int record = m_shape->recordOf(node);
        // Folder nodes have record -1, so they give neither a record index nor a tree path.
        return record >= 0 ? QVariant(record) : QVariant();
    }
    case kTreePathRole:
        return m_shape->recordOf(node) >= 0 ? QVariant(m_shape->pathOf(node)) : QVariant();
    default:
        return {};
    }
}

bool TFileTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || nodeOf(index) < 0)
        return false;
    // A value that is not a number gives 0, Qt::Unchecked, for the whole subtree.
    setCheckedRecursive(index, Qt::CheckState(value.toInt()));
    return true;
}

bool TFileTreeModel::anyFileChecked() const
{
    // Only leaves with a record count: a checked folder, or a file node with children, does not.
    for (size_t id = 0; id < m_checks.size(); ++id)
        if (m_checks[id] == quint8(Qt::Checked) && m_shape->recordOf(int(id)) >= 0 &&
            childCount(int(id)) == 0)
            return true;
    return false;
}

void TFileTreeModel::setCheckedRecursive(const QModelIndex& index, Qt::CheckState state)
{
    const int top = nodeOf(index);
    if (top < 0)
        return;
    // Depth first without recursion: a hostile catalog can nest folders thousands deep.
    std::vector<int> folders{top};
    std::vector<int> pending{top};
    while (!pending.empty()) {
        const int node = pending.back();
        pending.pop_back();
        m_checks[size_t(node)] = quint8(state);
        // Leaf children are marked right away; only folders are pushed, so the stack holds just
        // folders.
        for (int row = 0, rows = childCount(node); row < rows; ++row) {
            const int child = m_tree.child(node, row);
            if (childCount(child) > 0) {
                folders.push_back(child);
                pending.push_back(child);
            } else {
                m_checks[size_t(child)] = quint8(state);
            }
        }
    }
    // One signal per folder for all its rows, children before their parent.
    const QList<int> roles{Qt::CheckStateRole};
    // Each folder is pushed after its parent, so walking the list backwards reaches children
    // before their parents.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const int count = childCount(*it);
        if (count > 0) {
            const QModelIndex parent = indexOfNode(*it);
            // For a folder with 3 children this covers rows 0 to 2 in one signal.
            emit dataChanged(this->index(0, 0, parent), this->index(count - 1, 0, parent), roles);
        }
    }
    // The top node itself lies in no emitted range, so it gets a signal of its own.
    emit dataChanged(index, index, roles);
}

Qt::ItemFlags TFileTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

QVariant TFileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_header;
    return {};
}
