#pragma once

#include "app/FileTreeShape.h"
#include "app/RecordIndex.h"
#include "util/ExportFile.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TBackupFileManager;
class TBackupKeys;
class TStoredCopies;
class TdmGlobal;
struct TKeybag;

// One loaded backup, without any window: the catalog reader with its records, the stored
// copies with the keys of an encrypted backup, the index of well-known databases and the shape
// of the file tree. The main window holds one and the command line another; the data views
// are handed what they read from it.
//
// Loading runs on the calling thread and calls back once per record, so a window can handle
// its events (and press Cancel) and a terminal can show progress. Unloading wipes the keys and
// removes the private working folder with every decrypted or copied file.
//
// One thread only, the one that made it.
class TBackupSession final
{
    Q_DISABLE_COPY_MOVE(TBackupSession)

public:
    struct LoadHooks
    {
        // Called once per record while the catalog is read and while the tree is built.
        std::function<void()> event;
        // An encrypted backup's class keys, asked for once its keybag is known; nullptr when the
        // user gave up, which ends the load as cancelled.
        std::function<std::unique_ptr<TBackupKeys>(const TKeybag& keybag)> unlock;
        // Called once the catalog reader exists, before reading starts.
        std::function<void()> readingStarted;
    };

    // dm's shared connection is where a Manifest.db is read; it must outlive the session.
    explicit TBackupSession(TdmGlobal& dm);
    ~TBackupSession();

    // Unloads what was loaded, then reads the backup in folder backupPath: its catalog, the
    // index and the tree. Returns false when cancelled (by cancel() or by unlock giving up);
    // what was read so far stays until the next load. Throws Error when the backup cannot be
    // read (no catalog, a broken one, an unsupported encryption); then too the records read so
    // far stay.
    bool load(const QString& backupPath, const LoadHooks& hooks);
    // Stops a running load at the next record. Called from inside a load's event hook.
    void cancel();
    bool isCancelled() const { return m_cancel; }
    // Catalog reading fills 0 to 50, tree building 50 to 100.
    double progress() const;
    // How far tree building has come, 0 to 100.
    double treeProgress() const { return m_treeProgress; }

    // Wipes the keys and removes the working folder with every private copy. The catalog, the
    // index and the tree stay (for a window that goes back a page) until the next load.
    void unload();
    // Whether a backup is loaded and not unloaded since: its files can be read.
    bool isLoaded() const { return m_copies != nullptr; }

    // The folder of the last backup load was called for, whatever became of it.
    const QString& backupPath() const { return m_backupPath; }
    // Its iOS version, from Manifest.plist or Info.plist; empty when neither says.
    const QString& productVersion() const { return m_productVersion; }
    // The catalog reader of the last load, or nullptr before the first.
    TBackupFileManager* catalog() const { return m_catalog.get(); }
    // The readable files of the loaded backup, or nullptr when none is loaded.
    TStoredCopies* storedCopies() const { return m_copies.get(); }
    // The same; throws Error when no backup is loaded.
    TStoredCopies& copies() const;
    const TRecordIndex& index() const { return m_index; }
    TRecordIndex& index() { return m_index; }
    // The nodes of the file tree; valid once hasTree() (also after a cancelled tree building).
    const TFileTreeShape& treeShape() const { return m_treeShape; }
    bool hasTree() const { return m_hasTree; }
    // The path record number record of catalog() shows under in the tree, which is where an
    // export writes it: its tree path, or its place below its domain's folder when the tree path
    // was taken; the plain tree path for a record without a file node.
    QString treePathOfRecord(int record) const;

    // The stored copy of Key in the backup that was loaded last.
    QString RealFileName(const QString& Key) const;
    // Whether Key names a stored copy that can be read (for an encrypted backup: with its key).
    bool hasReadable(const QString& Key) const;
    // A path SQLite may open for the database Key: where no such database is, a path that names
    // no file, which the table windows report.
    QString readableDatabase(const QString& Key) const;
    // A readable path for a list entry's srcFile.
    QString readableMedia(const QString& srcFile) const;
    // An unencrypted backup of iOS 13 or later, which the phone leaves its call history out of.
    bool callHistoryLeftOut() const;
    // Whether the Voice Memos app's recordings are in the backup.
    bool hasVoiceMemos() const;

    // The first child of node (TFileTreeShape::kTop: the top level) whose text is text
    // exactly, or -1.
    int findNode(int node, QStringView text) const;
    // The node of a folder path such as "Media/DCIM", or -1.
    int findFolder(QStringView path) const;
    int childCount(int node) const;
    int childAt(int node, int row) const;

    // Appends the files in and below nodes (depth first, the tree's order) whose name wanted
    // accepts, their dstFile below exportPath, the text of the folder holding them as
    // parentFolder. Files whose stored copy is missing are skipped, counted in copyless when
    // given; so are an encrypted backup's files without a usable key, counted in keyless.
    void collectFiles(const std::vector<int>& nodes, bool (*wanted)(const QString& name),
                      const QString& exportPath, std::vector<TExportFile>& list, int& keyless,
                      int* copyless = nullptr) const;
    // The camera roll: the media files below Media/DCIM. False when there is no such folder.
    bool collectCameraRoll(const QString& exportPath, std::vector<TExportFile>& list,
                           int& keyless, int* copyless = nullptr) const;
    // The voice recordings: those of Media/Recordings by file name, then the Voice Memos app's
    // by title (with date and duration in the caption), each entry's caption appended to
    // captions. warn hears of a Voice Memos database that cannot be read (the recordings are
    // then listed by their file names). Returns whether the backup has either kind at all.
    struct TRecordingsFound
    {
        bool folder = false;     // Media/Recordings exists
        bool voiceMemos = false; // the Voice Memos app's database or files exist
    };
    TRecordingsFound collectRecordings(const QString& exportPath, std::vector<TExportFile>& list,
                                       QStringList& captions, int& keyless,
                                       const std::function<void(const QString&)>& warn,
                                       int* copyless = nullptr) const;
    // The records of the tree's file nodes (those that got no children), in tree order: what
    // an export of the whole tree writes, each to its tree path.
    std::vector<int> treeFileRecords() const;

private:
    void collectVoiceMemos(const QString& exportPath, std::vector<TExportFile>& list,
                           QStringList& captions, int& keyless,
                           const std::function<void(const QString&)>& warn,
                           int* copyless) const;
    const TFileTreeChildren& children() const;

    TdmGlobal& m_dm;
    QString m_backupPath;
    QString m_productVersion;
    std::unique_ptr<TBackupFileManager> m_catalog;
    // After m_catalog, so it goes first: it reads the reader's records.
    std::unique_ptr<TStoredCopies> m_copies;
    // The index and the tree point into the records: they are emptied before the records go.
    TRecordIndex m_index;
    TFileTreeShape m_treeShape;
    std::vector<int> m_nodeOfRecord; // by record: its file node, -1 for none
    mutable TFileTreeChildren m_children; // made when first asked for
    mutable bool m_childrenBuilt = false;
    bool m_hasTree = false;
    bool m_cancel = false;
    double m_treeProgress = 0;
};
