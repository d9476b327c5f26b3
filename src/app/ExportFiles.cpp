#include "app/ExportFiles.h"

#include "app/Language.h"
#include "backup/BackupFileManager.h"
#include "backup/StoredCopies.h"
#include "util/Error.h"
#include "util/FileCopy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString exportDestination(const QString& exportPath, const QString& treePath)
{
    return QDir::toNativeSeparators(exportPath + treePath);
}

bool isInsideFolder(const QString& path, const QString& folder)
{
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (p == f)
        return true;
    return p.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

std::optional<TExportFile> makeExportFile(const QString& backupPath, const QString& Key,
                                          const QString& exportPath, const QString& treePath)
{
    const QString source = GetRealFileName(backupPath, Key);
    if (!QFileInfo(source).isFile())
        return std::nullopt;
    TExportFile file;
    file.srcFile = source;
    file.dstFile = exportDestination(exportPath, treePath);
    if (!isInsideFolder(file.dstFile, exportPath) ||
        QDir::cleanPath(file.dstFile) == QDir::cleanPath(exportPath))
        throw Error(QStringLiteral("cannot export %1: its path leads out of the export folder")
                        .arg(treePath));
    return file;
}

std::variant<TExportFile, TExportSkip> exportEntryFor(const QString& backupPath, const QString& Key,
                                                      TEntryKind kind, const QString& exportPath,
                                                      const QString& treePath)
{
    if (kind == TEntryKind::ekLink)
        return TExportSkip{treePath, TSkipReason::srLink, {}};
    if (auto file = makeExportFile(backupPath, Key, exportPath, treePath))
        return std::move(*file);
    return TExportSkip{treePath, TSkipReason::srNoCopy, {}};
}

namespace {

// What the export of one file came to.
enum class TFileOutcome { foExported, foSkipped, foCancelled };

// Closes a descriptor when it goes.
struct TDescriptor
{
    int fd = -1;
    explicit TDescriptor(int handle) : fd(handle) {}
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    ~TDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Closes now; the error of the close (a write the file system could not finish) counts.
    int close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result;
    }
};

// The folders an export works in, each opened once (O_PATH) so that every call names its file
// relative to it: the kernel then walks one component instead of the whole path, twice or
// three times a file.
class TExportFolders
{
public:
    TExportFolders() = default;
    TExportFolders(const TExportFolders&) = delete;
    TExportFolders& operator=(const TExportFolders&) = delete;
    ~TExportFolders()
    {
        closeTarget();
        if (m_sourceFd >= 0)
            ::close(m_sourceFd);
    }

    // The folder all sources lie below (the backup's, for stored copies), when there is one.
    explicit TExportFolders(const std::vector<TExportFile>& list)
    {
        QString base;
        for (const TExportFile& file : list) {
            if (!file.srcFile.startsWith(QLatin1Char('/')))
                return;
            if (base.isNull())
                base = file.srcFile.left(file.srcFile.lastIndexOf(QLatin1Char('/')));
            while (!base.isEmpty() &&
                   !(file.srcFile.size() > base.size() && file.srcFile.startsWith(base) &&
                     file.srcFile[base.size()] == QLatin1Char('/')))
                base.truncate(base.lastIndexOf(QLatin1Char('/')));
            if (base.isEmpty())
                return;
        }
        if (base.isEmpty() || base.contains(QChar(0)))
            return;
        m_sourceFd = ::open(QFile::encodeName(base).constData(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_sourceFd >= 0)
            m_sourceBase = base + QLatin1Char('/');
    }

    // A source as a folder and a name for the *at calls: relative to the common folder where
    // it lies below it, else its whole path.
    std::pair<int, QByteArray> source(const QString& srcFile) const
    {
        if (m_sourceFd >= 0 && srcFile.startsWith(m_sourceBase))
            return {m_sourceFd, QFile::encodeName(srcFile.mid(m_sourceBase.size()))};
        return {AT_FDCWD, QFile::encodeName(srcFile)};
    }

    // Makes folder and opens it, unless it is the one of the last file: the files of a folder
    // come together. Returns its descriptor.
    int target(const QString& folder)
    {
        if (m_targetFd >= 0 && folder == m_targetPath)
            return m_targetFd;
        closeTarget();
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("cannot create the folder %1").arg(folder));
        m_targetFd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_targetFd < 0)
            throw Error(QStringLiteral("cannot open the folder %1: %2")
                            .arg(folder, qt_error_string(errno)));
        m_targetPath = folder;
        return m_targetFd;
    }

    // After a failure the folder is made and opened again for the next file.
    void closeTarget()
    {
        if (m_targetFd >= 0)
            ::close(m_targetFd);
        m_targetFd = -1;
        m_targetPath.clear();
    }

private:
    int m_sourceFd = -1;
    QString m_sourceBase; // with its trailing slash
    int m_targetFd = -1;
    QString m_targetPath;
};

// Names the unnamed file fd as name in folder. linkat(AT_EMPTY_PATH) needs no /proc but, before
// Linux 6.10, a capability most users lack; the /proc way serves then.
int linkUnnamed(int fd, int folder, const char* name)
{
    static std::atomic_bool emptyPathRefused{false};
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return -1;
        emptyPathRefused.store(true, std::memory_order_relaxed);
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW);
}

// A file without a usable key is skipped, its reason in *missingKey.
//
// Made of plain system calls: a file of many thousands costs what cp spends on it (two opens,
// the kernel's copy, two closes) and the link that names it; Qt's file objects would add
// several stat calls a file.
TFileOutcome exportOne(const TExportFile& file, TStoredCopies* copies, TExportFolders& folders,
                       const std::function<bool(qint64)>& chunkDone, const bool& stopped,
                       QString* missingKey = nullptr)
{
    // The system's calls would end the name at a NUL: another file's name.
    if (file.dstFile.contains(QChar(0)) || file.srcFile.contains(QChar(0)))
        throw Error(QStringLiteral("cannot write %1: %2")
                        .arg(file.dstFile, QStringLiteral("the name holds a NUL character")));
    const qsizetype slash = file.dstFile.lastIndexOf(QLatin1Char('/'));
    const bool absolute = slash > 0 && QDir::isAbsolutePath(file.dstFile);
    const QString folder = absolute ? file.dstFile.left(slash) : QFileInfo(file.dstFile).absolutePath();
    const QByteArray targetName =
        QFile::encodeName(absolute ? file.dstFile.mid(slash + 1) : QFileInfo(file.dstFile).fileName());
    if (targetName.isEmpty() || targetName == "." || targetName == "..")
        throw Error(QStringLiteral("cannot write %1: %2")
                        .arg(file.dstFile, QStringLiteral("it names no file")));
    const int dir = folders.target(folder);

    const QByteArray partialName = targetName + ".ferrowick-part";
    const auto create = [&partialName, dir] {
        return ::openat(dir, partialName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        0666);
    };
    // An unnamed file in the target's folder: a copy cut short never shows under any name, and
    // a complete one takes its name in one step. Where the file system has no unnamed files,
    // the copy is made under a name of its own beside the target.
    static const bool procFds = QFileInfo(QStringLiteral("/proc/self/fd")).isDir();
    TDescriptor out(procFds ? ::openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666) : -1);
    const bool unnamed = out.fd >= 0;
    if (!unnamed) {
        out.fd = create();
        // A part left by an earlier, interrupted export is replaced.
        if (out.fd < 0 && errno == EEXIST && ::unlinkat(dir, partialName.constData(), 0) == 0)
            out.fd = create();
        if (out.fd < 0)
            throw Error(QStringLiteral("cannot copy %1 to %2: %3")
                            .arg(file.srcFile, file.dstFile, qt_error_string(errno)));
    }
    const auto dropPartial = [&] {
        if (out.fd >= 0)
            out.close();
        if (!unnamed)
            ::unlinkat(dir, partialName.constData(), 0);
    };
    try {
        if (copies && copies->isEncrypted()) {
            QFile stream;
            if (!stream.open(out.fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
                throw Error(QStringLiteral("cannot write %1: %2").arg(file.dstFile, stream.errorString()));
            copies->writeContent(file.srcFile, stream, chunkDone);
            if (!stream.flush())
                throw Error(
                    QStringLiteral("cannot write %1: %2").arg(file.dstFile, stream.errorString()));
        } else {
            const auto [from, name] = folders.source(file.srcFile);
            TDescriptor in(::openat(from, name.constData(), O_RDONLY | O_CLOEXEC));
            if (in.fd < 0)
                throw Error(QStringLiteral("cannot copy %1 to %2: %3")
                                .arg(file.srcFile, file.dstFile, qt_error_string(errno)));
            copyDescriptors(in.fd, out.fd, file.srcFile, chunkDone);
        }
    } catch (const TMissingKey& e) {
        dropPartial();
        if (missingKey)
            *missingKey = e.message();
        return TFileOutcome::foSkipped;
    } catch (...) {
        dropPartial();
        if (stopped)
            return TFileOutcome::foCancelled;
        throw;
    }
    // A user restoring photos expects the phone's dates, not the export's.
    if (copies)
        if (const auto seconds = copies->lastModifiedOfFile(file.srcFile)) {
            const timespec times[2] = {{0, UTIME_OMIT}, {time_t(*seconds), 0}};
            ::futimens(out.fd, times);
        }
    const auto fail = [&](const QString& reason) {
        throw Error(QStringLiteral("cannot write %1: %2").arg(file.dstFile, reason));
    };
    if (unnamed) {
        if (linkUnnamed(out.fd, dir, targetName.constData()) == 0) {
            if (out.close() != 0) {
                const QString reason = qt_error_string(errno);
                ::unlinkat(dir, targetName.constData(), 0);
                fail(reason);
            }
            return TFileOutcome::foExported;
        }
        // An earlier export's file is there: the copy takes a name of its own, then replaces it.
        if (errno != EEXIST)
            fail(qt_error_string(errno));
        ::unlinkat(dir, partialName.constData(), 0);
        if (linkUnnamed(out.fd, dir, partialName.constData()) != 0)
            fail(qt_error_string(errno));
    }
    if (out.close() != 0) {
        const QString reason = qt_error_string(errno);
        ::unlinkat(dir, partialName.constData(), 0);
        fail(reason);
    }
    // rename replaces an earlier export's file in one step: it is never missing meanwhile.
    if (::renameat(dir, partialName.constData(), dir, targetName.constData()) != 0) {
        const QString reason = qt_error_string(errno);
        ::unlinkat(dir, partialName.constData(), 0);
        fail(reason);
    }
    return TFileOutcome::foExported;
}

} // namespace

int CopyExportFiles(const std::vector<TExportFile>& list, TStoredCopies* copies)
{
    int skipped = 0;
    TExportFolders folders(list);
    const bool stopped = false;
    for (const TExportFile& file : list)
        if (exportOne(file, copies, folders, {}, stopped) == TFileOutcome::foSkipped)
            ++skipped;
    return skipped;
}

TExportOutcome CopyExportFilesWithProgress(const std::vector<TExportFile>& list,
                                           TStoredCopies* copies,
                                           const TExportProgressFn& progress)
{
    TExportOutcome outcome;
    TExportProgress state;
    state.files = int(list.size());
    // The sizes first, so the bar can show bytes from the start; a missing source counts as
    // empty here and fails when its turn comes.
    TExportFolders folders(list);
    std::vector<qint64> sizes;
    sizes.reserve(list.size());
    for (const TExportFile& file : list) {
        const auto [from, name] = folders.source(file.srcFile);
        struct stat st = {};
        sizes.push_back(::fstatat(from, name.constData(), &st, 0) == 0 ? qint64(st.st_size) : 0);
        state.bytes += sizes.back();
    }
    if (progress && !progress(state)) {
        outcome.cancelled = true;
        return outcome;
    }

    bool stopped = false;
    qint64 before = 0; // bytes of the files done
    qint64 size = 0;   // of the file in progress
    const std::function<bool(qint64)> chunkDone = [&](qint64 soFar) {
        state.bytesDone = before + std::clamp<qint64>(soFar, 0, size);
        stopped = progress && !progress(state);
        return !stopped;
    };
    for (size_t i = 0; i < list.size(); ++i) {
        size = sizes[i];
        QString reason;
        TFileOutcome result = TFileOutcome::foSkipped;
        TSkipReason skipReason = TSkipReason::srNoKey;
        try {
            result = exportOne(list[i], copies, folders, chunkDone, stopped, &reason);
        } catch (const Error& e) {
            // One file that cannot be read or written costs that file, not the others.
            if (stopped) {
                outcome.cancelled = true;
                return outcome;
            }
            folders.closeTarget();
            reason = e.message();
            skipReason = TSkipReason::srNotWritten;
        }
        switch (result) {
        case TFileOutcome::foExported:
            ++outcome.exported;
            break;
        case TFileOutcome::foSkipped:
            ++outcome.skipped;
            outcome.skips.push_back({list[i].dstFile, skipReason, reason});
            break;
        case TFileOutcome::foCancelled:
            outcome.cancelled = true;
            return outcome;
        }
        before += size;
        state.bytesDone = before;
        state.filesDone = int(i + 1);
        if (progress && !progress(state)) {
            outcome.cancelled = i + 1 < list.size();
            return outcome;
        }
    }
    return outcome;
}

TExportReport exportReport(int checked, int exported, const std::vector<TExportSkip>& skips,
                           const QString& exportPath)
{
    if (skips.empty() && exported == checked)
        return {translateMessage(QStringLiteral("Export Files sucessfully")), {}};
    int counts[4] = {};
    for (const TExportSkip& skip : skips)
        ++counts[int(skip.reason)];
    static const char* const kWhy[4] = {
        "%1 without a stored copy in the backup",
        "%1 links, which a backup stores without content",
        "%1 without a usable key in the backup",
        "%1 that could not be written",
    };
    QStringList lines{
        translateMessage(QStringLiteral("%1 of %2 checked files were exported; %3 were not:")
                             .arg(exported)
                             .arg(checked)
                             .arg(checked - exported))};
    for (int reason = 0; reason < 4; ++reason)
        if (counts[reason] > 0)
            lines << translateMessage(QString::fromLatin1(kWhy[reason]).arg(counts[reason]));
    lines << translateMessage(QStringLiteral("The list of these files is in the details."));

    static const char* const kShort[4] = {"no stored copy", "a link", "no usable key",
                                          "could not be written"};
    const QString native = QDir::toNativeSeparators(exportPath);
    QStringList details;
    details.reserve(qsizetype(skips.size()));
    for (const TExportSkip& skip : skips) {
        QString path = skip.path;
        if (!native.isEmpty() && path.startsWith(native))
            path = QDir::fromNativeSeparators(path.mid(native.size()));
        QString line = path + QStringLiteral(": ") +
                       translateMessage(QString::fromLatin1(kShort[int(skip.reason)]));
        if (!skip.detail.isEmpty())
            line += QStringLiteral(" (") + skip.detail + QLatin1Char(')');
        details << line;
    }
    return {lines.join(QLatin1Char('\n')), details.join(QLatin1Char('\n'))};
}

void FreeExportList(std::vector<TExportFile>& list)
{
    list.clear();
}
