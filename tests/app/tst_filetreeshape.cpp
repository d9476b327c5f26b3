/*
 * Tests TFileTreeShape, which places each catalog record's tree path into a tree of nodes and
 * reports each new node through a callback with its id, parent and record index. shapeOf feeds the
 * records in order and rebuilds the tree from those callbacks alone. It then renders the tree as
 * nested text, so each data row states the whole expected tree. It also checks that the node
 * returned for a record maps back to that record and has a path. isTreeFile decides from an
 * entry's kind and path whether it becomes a file node.
 */
#include "app/FileTreeShape.h"
#include "backup/BackupFileManager.h"

#include <QTest>

#include <map>

// The tree a list of tree paths makes, written as nested text: a node is its text, "#i" for
// the file node of record i, and its children in parentheses, in the order they were made.
class TestFileTreeShape : public QObject
{
    Q_OBJECT
private slots:
    void shape_data();
    void shape();
    void treeFile_data();
    void treeFile();
    void createdInOrderWithIds();
};

// Needed so TEntryKind can be a QTest column and fetched with QFETCH.
Q_DECLARE_METATYPE(TEntryKind)

namespace {

struct Node
{
    QString text;
    // Negative for folder nodes, which belong to no record.
    int recordIndex;
    // Ids in creation order, which is the order rendered.
    std::vector<int> children;
};

// Renders one level as comma-separated texts, each followed by its children in parentheses,
// recursing down the tree.
QString render(const std::map<int, Node>& nodes, const std::vector<int>& level)
{
    QStringList parts;
    for (int id : level) {
        const Node& node = nodes.at(id);
        QString text = node.text;
        if (node.recordIndex >= 0)
            text += QStringLiteral("#%1").arg(node.recordIndex);
        if (!node.children.empty())
            text += QLatin1Char('(') + render(nodes, node.children) + QLatin1Char(')');
        parts << text;
    }
    return parts.join(QLatin1Char(','));
}

// Each entry is "tree path" or "tree path|domain|path" (a domain "D" and the tree path as the
// path when not given).
QString shapeOf(const QStringList& entries)
{
    TFileTreeShape shape;
    std::map<int, Node> nodes;
    std::vector<int> top;
    for (int i = 0; i < entries.size(); ++i) {
        const QStringList parts = entries[i].split('|');
        // Without a given domain every record is in "D", and its path is its tree path.
        const QString domain = parts.size() > 1 ? parts[1] : QStringLiteral("D");
        const QString path = parts.size() > 2 ? parts[2] : parts[0];
        // A top-level node goes into top, any other into its parent's children, so a parent must
        // be reported before its child.
        const int node =
            shape.place(i, parts[0], domain, path, [&](int id, int parent, const QString& text, int record) {
                nodes[id] = Node{text, record, {}};
                (parent == TFileTreeShape::kTop ? top : nodes.at(parent).children).push_back(id);
            });
        // The node of the record, whose path is where the tree shows it.
        if (shape.recordOf(node) != i || shape.pathOf(node).isEmpty())
            return QStringLiteral("record %1 lost").arg(i);
    }
    return render(nodes, top);
}

} // namespace

void TestFileTreeShape::shape_data()
{
    QTest::addColumn<QStringList>("treePaths");
    QTest::addColumn<QString>("tree");
    QTest::newRow("folders by path")
        << QStringList{"Library/SMS/sms.db", "Library/Notes/notes.sqlite"}
        << "Library(SMS(sms.db#0),Notes(notes.sqlite#1))";
    // Names with any dots, none, or a leading dot all become files, never folders.
    QTest::newRow("every name is a file")
        << QStringList{"a/x.txt", "a/x..", "a/x.", "a/Manifest", "a/.hidden", "a/.x.txt"}
        << "a(x.txt#0,x..#1,x.#2,Manifest#3,.hidden#4,.x.txt#5)";
    QTest::newRow("a domain's root files go to its folder")
        << QStringList{"Manifest.db|KeychainDomain|Manifest.db", "x|HomeDomain|x",
                       "y|HomeDomain|y"}
        << "KeychainDomain(Manifest.db#0),HomeDomain(x#1,y#2)";
    QTest::newRow("trailing separator adds no component")
        << QStringList{"a/b/", "a/c.txt/"} << "a(b#0,c.txt#1)";
    QTest::newRow("the same path in three domains")
        << QStringList{"Library/p.plist|HomeDomain|Library/p.plist",
                       "Library/p.plist|RootDomain|Library/p.plist",
                       "Library/p.plist|WirelessDomain|Library/p.plist"}
        << "Library(p.plist#0),RootDomain(Library(p.plist#1)),WirelessDomain(Library(p.plist#2))";
    // a/x.txt from R is taken by H, so it moves to R/a/x.txt, which is taken too, and becomes "x
    // (2).txt"; the next same record becomes "x (3).txt".
    QTest::newRow("where the domain's folder is taken too, the name is numbered")
        << QStringList{"R/a/x.txt|H|R/a/x.txt", "a/x.txt|H|a/x.txt", "a/x.txt|R|a/x.txt",
                       "a/x.txt|R|a/x.txt"}
        << "R(a(x.txt#0,x (2).txt#2,x (3).txt#3)),a(x.txt#1)";
    // An empty component becomes "_", ".." becomes "_.." and "." becomes "_.".
    QTest::newRow("unnamable components")
        << QStringList{"a//b.txt", "/c.txt", "a/../d.txt", "./e"}
        << "a(_(b.txt#0),_..(d.txt#2)),_(c.txt#1),_.(e#3)";
    QTest::newRow("a NUL in a name, a separator in a domain")
        << QStringList{QStringLiteral("a/x") + QChar(0) + QStringLiteral("y.txt"), "x|A/B|x"}
        << "a(x_y.txt#0),A_B(x#1)";
    QTest::newRow("catalog order, no sorting")
        << QStringList{"z/1.txt", "a/2.txt", "z/0.txt"} << "z(1.txt#0,0.txt#2),a(2.txt#1)";
    QTest::newRow("texts compare case-sensitively")
        << QStringList{"A/x.txt", "a/x.txt", "a/X.txt"} << "A(x.txt#0),a(x.txt#1,X.txt#2)";
    QTest::newRow("a file where another domain has a folder")
        << QStringList{"a/b.c/d.txt|H|a/b.c/d.txt", "a/b.c|M|a/b.c"}
        << "a(b.c(d.txt#0)),M(a(b.c#1))";
    QTest::newRow("a folder where another domain has a file")
        << QStringList{"a/b|H|a/b", "a/b/d.txt|M|a/b/d.txt"} << "a(b#0),M(a(b(d.txt#1)))";
    // The second a/b moves under H, but H/a is a file there, so its folder is named "a (2)".
    QTest::newRow("a folder below the domain's that is a file there gets a number")
        << QStringList{"H/a|X|H/a", "a/b|H|a/b", "a/b|H|a/b"} << "H(a#0,a (2)(b#2)),a(b#1)";
    QTest::newRow("application tree")
        << QStringList{"Applications/app1/Documents/a.db", "Applications/app2/Library/b.plist"}
        << "Applications(app1(Documents(a.db#0)),app2(Library(b.plist#1)))";
}

void TestFileTreeShape::shape()
{
    QFETCH(QStringList, treePaths);
    QFETCH(QString, tree);
    QCOMPARE(shapeOf(treePaths), tree);
}

void TestFileTreeShape::treeFile_data()
{
    QTest::addColumn<TEntryKind>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isFile");
    QTest::newRow("file") << TEntryKind::ekFile << "Library/a" << true;
    QTest::newRow("link") << TEntryKind::ekLink << "Library/l" << true;
    QTest::newRow("folder") << TEntryKind::ekFolder << "Library" << false;
    // An unknown kind counts as a file unless its path is empty, as at a domain's root.
    QTest::newRow("unknown kind") << TEntryKind::ekUnknown << "Library/a" << true;
    QTest::newRow("unknown kind, a domain's root") << TEntryKind::ekUnknown << "" << false;
}

void TestFileTreeShape::treeFile()
{
    QFETCH(TEntryKind, kind);
    QFETCH(QString, path);
    QFETCH(bool, isFile);
    QCOMPARE(isTreeFile(kind, path), isFile);
}

void TestFileTreeShape::createdInOrderWithIds()
{
    TFileTreeShape shape;
    QList<QList<int>> created;
    auto record = [&](int id, int parent, const QString&, int recordIndex) {
        created.append({id, parent, recordIndex});
    };
    shape.place(0, u"a/b/c.txt", u"D", u"a/b/c.txt", record);
    shape.place(1, u"a/b/d.txt", u"D", u"a/b/d.txt", record);
    // Ids count from 0 in creation order, a top-level parent is -1, folders carry record -1, and
    // the second place reuses a and a/b.
    QCOMPARE(created, (QList<QList<int>>{{0, -1, -1}, {1, 0, -1}, {2, 1, 0}, {3, 1, 1}}));
    QCOMPARE(shape.nodeCount(), 4);
    // After clear, ids start again from 0, while the record index is passed through as given, here
    // 5.
    shape.clear();
    QCOMPARE(shape.nodeCount(), 0);
    created.clear();
    shape.place(5, u"a/x.txt", u"D", u"a/x.txt", record);
    QCOMPARE(created, (QList<QList<int>>{{0, -1, -1}, {1, 0, 5}}));
}

QTEST_GUILESS_MAIN(TestFileTreeShape)
#include "tst_filetreeshape.moc"
