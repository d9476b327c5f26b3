#pragma once

#include "app/FileTreeShape.h"

#include <QAbstractItemModel>

#include <vector>

// The checkable file tree of the Main page over the nodes of a TFileTreeShape: one column, a
// node's text, its check mark and, for a file node, its record index and the path it shows
// under. Holds a few integers per node instead of an item object, so a million nodes cost tens
// of megabytes; the texts stay in the shape, the paths are made from them when asked for.
//
// Checking or unchecking a node marks every node below it too, children before the node.
class TFileTreeModel final : public QAbstractItemModel
{
    Q_OBJECT

public:
    static constexpr int kRecordIndexRole = Qt::UserRole;  // a file node's record index
    // A file node's path in the tree: its record's tree path, or where the tree put the file
    // instead (its domain's folder), which is also where an export writes it.
    static constexpr int kTreePathRole = Qt::UserRole + 1;

    explicit TFileTreeModel(QObject* parent = nullptr);

    // Shows the nodes of shape, which must stay unchanged until the next setTree or reset.
    void setTree(const TFileTreeShape* shape);
    // Shows nothing.
    void reset();

    void setHeaderText(const QString& text);
    // The shape's node an index shows; TFileTreeShape::kTop for an invalid index.
    int nodeOf(const QModelIndex& index) const
    {
        return index.isValid() ? int(index.internalId()) : -1;
    }
    // Whether a file node without children is checked anywhere in the tree.
    bool anyFileChecked() const;
    // Sets the mark of index and of every node below it.
    void setCheckedRecursive(const QModelIndex& index, Qt::CheckState state);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    int childCount(int node) const { return m_tree.count(node); }
    QModelIndex indexOfNode(int node) const;

    const TFileTreeShape* m_shape = nullptr;
    TFileTreeChildren m_tree;
    std::vector<quint8> m_checks;    // by node id: Qt::CheckState
    QString m_header;
};
