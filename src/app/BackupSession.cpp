/*
 * Holds one loaded backup: its manifest data, the readable (decrypted where needed) copies, the
 * file catalog, the record index and the file tree. load() resets all of it, works out the
 * encryption scheme, asks hooks.unlock for keys when the backup is encrypted, parses the catalog
 * and then places every record into the tree shape and the index. The tree's child lists are built
 * lazily on the first children() call, and the lookups and collectors walk them. unload() closes
 * the shared database connection before the copies it may be using are dropped.
 */
#include "app/BackupSession.h"

#include "app/DmGlobal.h"
#include "backup/BackupCrypto.h"
#include "backup/BackupFileManager.h"
#include "backup/ManifestInfo.h"
#include "backup/Plist.h"
#include "backup/StoredCopies.h"
#include "media/MediaFiles.h"
#include "media/VoiceMemos.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <array>

namespace {

// Info.plist's "Product Version", for backups without a Manifest.plist that says it.
QString infoPlistProductVersion(const QString& folder)
{
    // Files over 64 MiB are refused; a missing file or key gives an empty string.
    QFile file(QDir(folder).filePath(QStringLiteral("Info.plist")));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return {};
    const PlistPointer root = plistFromMemory(file.readAll());
    return plistDictString(root.get(), "Product Version").value_or(QString());
}

} // namespace

TBackupSession::TBackupSession(TdmGlobal& dm) : m_dm(dm)
{
    m_index.clearIndex();
}

TBackupSession::~TBackupSession()
{
    unload();
}

bool TBackupSession::load(const QString& backupPath, const LoadHooks& hooks)
{
    // Dropping the copies also drops the reference they hold to the old catalog, which is reset a
    // few lines below.
    unload();
    // The index and the tree point into the records: they go first.
    m_index.clearIndex();
    m_hasTree = false;
    m_childrenBuilt = false;
    m_children.build(nullptr);
    m_treeShape.clear();
    m_nodeOfRecord.clear();
    m_catalog.reset();
    // Cleared so a cancel from an earlier load does not stop this one.
    m_cancel = false;
    m_treeProgress = 0;
    m_backupPath = backupPath;

    const TManifestInfo manifest = ReadManifestInfo(m_backupPath);
    m_productVersion = manifest.productVersion;
    if (m_productVersion.isEmpty())
        m_productVersion = infoPlistProductVersion(m_backupPath);
    auto copies = std::make_unique<TStoredCopies>(m_backupPath);
    // Only an unencrypted backup, or one whose keys unlock the keybag, goes on to the catalog; iOS
    // 10.0 encryption throws.
    switch (encryptionScheme(m_backupPath, manifest)) {
    case TEncryptionScheme::esNone:
        break;
    case TEncryptionScheme::esIos10_0:
        throw Error(QStringLiteral("This backup is encrypted in the way of iOS 10.0, which is not "
                                   "supported. Make a new backup of the phone."));
    case TEncryptionScheme::esPerFile:
    case TEncryptionScheme::esManifest: {
        const TKeybag keybag = parseKeybag(manifest.keybag);
        // No unlock hook, or a hook that returns no keys, makes load() return false with no copies
        // set, so copies() throws until a later load succeeds.
        std::unique_ptr<TBackupKeys> keys = hooks.unlock ? hooks.unlock(keybag) : nullptr;
        if (!keys) {
            m_cancel = true; // nothing loaded
            return false;
        }
        copies->setKeys(std::move(keys));
        break;
    }
    }
    // The catalog is made readable, decrypted for an encrypted backup, before the file manager
    // opens it.
    const QString catalog = copies->readableCatalog(manifest);
    m_catalog = std::make_unique<TBackupFileManager>(m_backupPath, m_dm, hooks.event, catalog);
    copies->setCatalog(m_catalog.get());
    m_copies = std::move(copies);
    if (hooks.readingStarted)
        hooks.readingStarted();
    m_catalog->ParseDb();

    // The records stay put until the next load.
    const TBackupFileRecords& records = m_catalog->Records();
    m_hasTree = true;
    // What was built is shown also when the loop stops early or fails.
    const auto built = qScopeGuard([this] { m_treeShape.dropIndex(); });
    const size_t count = records.size();
    m_index.FRecordDict.reserve(count);
    m_treeShape.reserve(count);
    // -1 marks a record that has no node in the tree.
    m_nodeOfRecord.assign(count, -1);
    // Each record costs a lookup in two tables far bigger than the processor's cache, a cache
    // miss each, which grew the time per record with the catalog. Record i + kAhead is looked
    // at while record i is placed, so its misses are under way by the time it is its turn.
    struct Ahead
    {
        QString pathBuffer;
        QString buffer;
        QStringView path;
        QStringView treePath;
        quint32 hash = 0;
        bool inTree = false; // its tree lookup asked for
    };
    // Eight slots form a ring indexed by i % kAhead: record i's slot is refilled with record i + 8
    // once i is placed.
    constexpr size_t kAhead = 8;
    std::array<Ahead, kAhead> ahead;
    // Fills a slot with the record's path, tree path and hash, and starts both lookups early;
    // inTree records whether the tree prefetch was issued.
    auto prepare = [&](size_t i) {
        Ahead& a = ahead[i % kAhead];
        a.path = records.path(i, a.pathBuffer);
        a.treePath = treePathOf(records.domain(i), a.path, a.buffer);
        a.hash = TRecordDict::hashOf(a.treePath);
        m_index.FRecordDict.prefetch(a.hash);
        a.inTree = m_treeShape.prefetch(a.treePath);
    };
    // Primes the ring with the first min(count, 8) records.
    for (size_t i = 0; i < std::min(count, kAhead); ++i)
        prepare(i);
    for (size_t i = 0; i < count; ++i) {
        if (m_cancel)
            break;
        // Percentage of records handled so far: record index 499 of 1,000 gives (499 + 1) / 1000 *
        // 100 = 50.
        m_treeProgress = double(i + 1) / double(count) * 100.0;
        // Called once per record; it is where a cancel() can arrive during the loop.
        if (hooks.event)
            hooks.event();
        const Ahead& a = ahead[i % kAhead];
        // Only tree files get a node; every record is indexed whether or not it is in the tree.
        if (isTreeFile(records.kind(i), a.path))
            m_nodeOfRecord[i] = m_treeShape.place(int(i), a.treePath, records.domain(i), a.path);
        m_index.indexRecord(records, i, a.path, a.treePath, a.hash);
        // The records after the first of a new folder were looked at before it was placed.
        for (size_t j = i + 1; j < std::min(count, i + kAhead); ++j) {
            Ahead& next = ahead[j % kAhead];
            if (!next.inTree)
                next.inTree = m_treeShape.prefetch(next.treePath);
        }
        if (i + kAhead < count)
            prepare(i + kAhead);
    }
    // False after a cancel, though the records placed up to then stay in the tree.
    return !m_cancel;
}

void TBackupSession::cancel()
{
    // Stops both the catalog parse and the tree loop in load().
    if (m_catalog)
        m_catalog->setCancel(true);
    m_cancel = true;
}

double TBackupSession::progress() const
{
    // Catalog parsing and tree building each weigh half: catalog at 100 and tree at 40 give 70.
    return m_catalog ? m_catalog->Progress() * 0.5 + m_treeProgress * 0.5 : 0.0;
}

void TBackupSession::unload()
{
    // The shared connection may still be open on a private copy: let it go first.
    if (m_copies)
        m_dm.closeDatabase();
    // With no copies, no database was opened on a private copy, so the connection is left alone.
    m_copies.reset();
}

TStoredCopies& TBackupSession::copies() const
{
    if (!m_copies)
        throw Error(QStringLiteral("no backup is loaded"));
    return *m_copies;
}

QString TBackupSession::treePathOfRecord(int record) const
{
    // Out-of-range record numbers, or no catalog, give an empty path.
    if (!m_catalog || record < 0 || size_t(record) >= m_catalog->Records().size())
        return {};
    // A placed record's path comes from its tree node; any other record's path is worked out from
    // its domain and path.
    if (size_t(record) < m_nodeOfRecord.size() && m_nodeOfRecord[size_t(record)] >= 0)
        return m_treeShape.pathOf(m_nodeOfRecord[size_t(record)]);
    const TBackupFileRecords& records = m_catalog->Records();
    QString pathBuffer;
    QString buffer;
    return treePathOf(records.domain(size_t(record)), records.path(size_t(record), pathBuffer),
                      buffer)
        .toString();
}

QString TBackupSession::RealFileName(const QString& Key) const
{
    return GetRealFileName(m_backupPath, Key);
}

bool TBackupSession::hasReadable(const QString& Key) const
{
    // An empty key or no loaded copies gives false without asking the copies.
    return !Key.isEmpty() && m_copies && m_copies->hasReadableCopy(Key);
}

QString TBackupSession::readableDatabase(const QString& Key) const
{
    // No such database in the backup: the path names no file, and the window says so.
    if (Key.isEmpty())
        return RealFileName(Key);
    return copies().readableDatabase(Key);
}

QString TBackupSession::readableMedia(const QString& srcFile) const
{
    return copies().readableFile(srcFile);
}

bool TBackupSession::callHistoryLeftOut() const
{
    // Only an unencrypted backup with a known product version can qualify.
    if (!m_copies || m_copies->isEncrypted() || m_productVersion.isEmpty())
        return false;
    // A binary catalog comes from iOS 9 or earlier, whatever the descriptions say.
    if (QFileInfo::exists(QDir(m_backupPath).filePath(QStringLiteral("Manifest.mbdb"))))
        return false;
    // The major version decides: "13.4.1" gives 13, so true; "12.5" gives 12, so false.
    return m_productVersion.section(QLatin1Char('.'), 0, 0).toInt() >= 13;
}

bool TBackupSession::hasVoiceMemos() const
{
    return !m_index.FvoiceMemosDbFile.isEmpty() || !m_index.FVoiceMemoFiles.isEmpty();
}

// The tree.

const TFileTreeChildren& TBackupSession::children() const
{
    // Built on the first call and kept; without a tree, it is built from nullptr.
    if (!m_childrenBuilt) {
        m_children.build(m_hasTree ? &m_treeShape : nullptr);
        m_childrenBuilt = true;
    }
    return m_children;
}

int TBackupSession::childCount(int node) const
{
    return children().count(node);
}

int TBackupSession::childAt(int node, int row) const
{
    return children().child(node, row);
}

int TBackupSession::findNode(int node, QStringView text) const
{
    const TFileTreeChildren& tree = children();
    // Linear scan of the node's children by text; the first match wins, so duplicate names find
    // only the first.
    for (int row = 0, rows = tree.count(node); row < rows; ++row)
        if (m_treeShape.textOf(tree.child(node, row)) == text)
            return tree.child(node, row);
    return -1;
}

int TBackupSession::findFolder(QStringView path) const
{
    int node = TFileTreeShape::kTop;
    // Walks one component at a time from the top: "Media/DCIM" finds Media under the top, then
    // DCIM under Media. Any missing component gives -1.
    for (const QStringView component : path.split(QLatin1Char('/'))) {
        node = findNode(node, component);
        if (node < 0)
            return -1;
    }
    return node;
}

namespace {

// Calls leaf(node) for every node in and below nodes that has no children, depth first in
// the tree's order. Without recursion: a hostile catalog can nest folders thousands deep.
template <typename Leaf>
void visitLeaves(const TFileTreeChildren& tree, const std::vector<int>& nodes, Leaf&& leaf)
{
    // Each entry is a folder and the row of its child to visit next.
    std::vector<std::pair<int, int>> stack; // a folder and its next row
    for (const int top : nodes) {
        // A starting node without children is itself a leaf.
        if (tree.count(top) == 0) {
            leaf(top);
            continue;
        }
        stack.emplace_back(top, 0);
        while (!stack.empty()) {
            const auto [folder, row] = stack.back();
            if (row >= tree.count(folder)) {
                stack.pop_back();
                continue;
            }
            // The row is advanced before descending, so coming back to this folder continues with
            // its next child.
            ++stack.back().second;
            const int child = tree.child(folder, row);
            if (tree.count(child) > 0)
                stack.emplace_back(child, 0);
            else
                leaf(child);
        }
    }
}

} // namespace

void TBackupSession::collectFiles(const std::vector<int>& nodes,
                                  bool (*wanted)(const QString& name), const QString& exportPath,
                                  std::vector<TExportFile>& list, int& keyless,
                                  int* copyless) const
{
    if (!m_catalog)
        return;
    const TBackupFileRecords& records = m_catalog->Records();
    visitLeaves(children(), nodes, [&](int node) {
        const int record = m_treeShape.recordOf(node);
        // Leaves without a valid record are skipped.
        if (record < 0 || size_t(record) >= records.size())
            return;
        const QString name = m_treeShape.textOf(node).toString();
        if (!wanted(name))
            return;
        const int parent = m_treeShape.parentOf(node);
        const QString parentFolder =
            parent >= 0 ? m_treeShape.textOf(parent).toString() : QString();
        const QString key = records.key(size_t(record));
        // An encrypted backup's file without a usable key cannot be shown: leave it out.
        if (m_copies && m_copies->isEncrypted() && QFileInfo::exists(RealFileName(key)) &&
            !m_copies->hasReadableCopy(key)) {
            ++keyless;
            return;
        }
        // When makeMediaFile gives nothing, the file is counted in copyless if the caller asked
        // for that count.
        if (auto file = makeMediaFile(m_backupPath, key, exportPath, m_treeShape.pathOf(node),
                                      parentFolder))
            list.push_back(std::move(*file));
        else if (copyless)
            ++*copyless;
    });
}

bool TBackupSession::collectCameraRoll(const QString& exportPath, std::vector<TExportFile>& list,
                                       int& keyless, int* copyless) const
{
    // Without a DCIM folder nothing is collected and the result is false; otherwise each child of
    // DCIM is walked with the camera name filter.
    const int dcim = findFolder(u"Media/DCIM");
    if (dcim < 0)
        return false;
    std::vector<int> nodes;
    for (int row = 0, rows = childCount(dcim); row < rows; ++row)
        nodes.push_back(childAt(dcim, row));
    collectFiles(nodes, isCameraMediaName, exportPath, list, keyless, copyless);
    return true;
}

TBackupSession::TRecordingsFound
TBackupSession::collectRecordings(const QString& exportPath, std::vector<TExportFile>& list,
                                  QStringList& captions, int& keyless,
                                  const std::function<void(const QString&)>& warn,
                                  int* copyless) const
{
    TRecordingsFound found;
    const int folder = findFolder(u"Media/Recordings");
    found.folder = folder >= 0;
    found.voiceMemos = hasVoiceMemos();
    if (found.folder) {
        std::vector<int> nodes;
        for (int row = 0, rows = childCount(folder); row < rows; ++row)
            nodes.push_back(childAt(folder, row));
        // Remembers where the new entries start, so only these get their file names as captions.
        const size_t first = list.size();
        collectFiles(nodes, isRecordingName, exportPath, list, keyless, copyless);
        // The old recordings' lines are their file names; the Voice Memos' their titles.
        for (size_t i = first; i < list.size(); ++i)
            captions << phoneFileName(list[i]);
    }
    if (found.voiceMemos)
        collectVoiceMemos(exportPath, list, captions, keyless, warn, copyless);
    return found;
}

void TBackupSession::collectVoiceMemos(const QString& exportPath, std::vector<TExportFile>& list,
                                       QStringList& captions, int& keyless,
                                       const std::function<void(const QString&)>& warn,
                                       int* copyless) const
{
    const TRecordIndex& index = m_index;
    std::vector<TVoiceMemo> memos;
    // The database is read only when a readable copy exists; a failure to read it only warns,
    // through warn if given.
    if (hasReadable(index.FvoiceMemosDbFile)) {
        // An unreadable database costs the titles, not the recordings: they are listed by name.
        try {
            memos = readVoiceMemos(readableDatabase(index.FvoiceMemosDbFile));
        } catch (const Error& e) {
            if (warn)
                warn(e.message());
        }
    }
    // Files the database does not describe (or no database at all) are listed by their names.
    QSet<QString> described;
    for (const TVoiceMemo& memo : memos)
        described.insert(memo.fileName);
    QStringList others;
    for (auto it = index.FVoiceMemoFiles.cbegin(); it != index.FVoiceMemoFiles.cend(); ++it) {
        const QString suffix = QFileInfo(it.key()).suffix().toLower();
        // Files the database does not name are kept only if they have an audio suffix, compared in
        // lower case.
        if (!described.contains(it.key()) &&
            QStringList{"m4a", "qta", "caf", "aac", "wav", "mp3"}.contains(suffix))
            others << it.key();
    }
    // Sorted so the memos without a database entry follow the described ones in name order.
    others.sort();
    for (const QString& name : others) {
        TVoiceMemo memo;
        memo.fileName = name;
        memos.push_back(memo);
    }

    for (const TVoiceMemo& memo : memos) {
        const auto key = index.FVoiceMemoFiles.constFind(memo.fileName);
        if (key == index.FVoiceMemoFiles.cend())
            continue; // offloaded to iCloud, or not backed up
        // Counted in the same way as collectFiles: keyless for an encrypted file on disk,
        // otherwise copyless if asked.
        if (!hasReadable(*key)) {
            if (m_copies && m_copies->isEncrypted() && QFileInfo::exists(RealFileName(*key)))
                ++keyless;
            else if (copyless)
                ++*copyless;
            continue;
        }
        std::optional<QString> tag;
        // The file's MP4 title tag is read only when the database gives the memo no label.
        if (memo.label.isEmpty())
            tag = mp4TitleTag(readableMedia(RealFileName(*key)));
        const QString title = memoTitle(memo, tag);
        TExportFile file;
        file.srcFile = RealFileName(*key);
        file.dstFile = exportPath + memoSaveName(title, memo.fileName);
        file.parentFolder = QStringLiteral("Recordings");
        list.push_back(std::move(file));
        QStringList line{title};
        if (!memo.date.isEmpty())
            line << memo.date;
        if (memo.duration > 0)
            line << formatDuration(memo.duration);
        // The title, date and duration are joined with four spaces; an empty date or a zero
        // duration is left out.
        QString caption = line.join(QStringLiteral("    "));
        if (memo.recentlyDeleted)
            caption +=
                QLatin1Char(' ') + QCoreApplication::translate("TFormMain", "(Recently Deleted)");
        captions << caption;
    }
}

// Record numbers of every leaf under the top of the tree, in the tree's depth-first order; leaves
// without a valid record are skipped.
std::vector<int> TBackupSession::treeFileRecords() const
{
    std::vector<int> result;
    if (!m_catalog)
        return result;
    const size_t count = m_catalog->Records().size();
    const TFileTreeChildren& tree = children();
    std::vector<int> top;
    for (int row = 0, rows = tree.count(TFileTreeShape::kTop); row < rows; ++row)
        top.push_back(tree.child(TFileTreeShape::kTop, row));
    visitLeaves(tree, top, [&](int node) {
        const int record = m_treeShape.recordOf(node);
        if (record >= 0 && size_t(record) < count)
            result.push_back(record);
    });
    return result;
}
