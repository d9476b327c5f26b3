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

// A file without a usable key is skipped, its reason in *missingKey.
//
// Made of plain system calls: a file of many thousands costs what cp spends on it (two opens,
// the kernel's copy, two closes) and the link that names it; Qt's file objects would add
// several stat calls a file.
// The folder of the last file exported: files of a folder come together, so it is made and
// its name encoded once.
struct TLastFolder
{
    QString path;
    QByteArray name;
};

TFileOutcome exportOne(const TExportFile& file, TStoredCopies* copies, TLastFolder& lastFolder,
                       const std::function<bool(qint64)>& chunkDone, const bool& stopped,
                       QString* missingKey = nullptr)
{
    // The system's calls would end the name at a NUL: another file's name.
    if (file.dstFile.contains(QChar(0)) || file.srcFile.contains(QChar(0)))
        throw Error(QStringLiteral("cannot write %1: %2")
                        .arg(file.dstFile, QStringLiteral("the name holds a NUL character")));
    const qsizetype slash = file.dstFile.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 && QDir::isAbsolutePath(file.dstFile)
                               ? file.dstFile.left(slash)
                               : QFileInfo(file.dstFile).absolutePath();
    if (folder != lastFolder.path) {
        lastFolder = {};
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("cannot create the folder %1").arg(folder));
        lastFolder = {folder, QFile::encodeName(folder)};
    }

    const QByteArray targetName = QFile::encodeName(file.dstFile);
    const QByteArray partialName = targetName + ".ferrowick-part";
    const auto create = [&partialName] {
        return ::open(partialName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    };
    // An unnamed file in the target's folder: a copy cut short never shows under any name, and
    // a complete one takes its name in one step. Where the file system has no unnamed files,
    // the copy is made under a name of its own beside the target.
    static const bool procFds = QFileInfo(QStringLiteral("/proc/self/fd")).isDir();
    TDescriptor out(procFds ? ::open(lastFolder.name.constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC,
                                     0666)
                            : -1);
    const bool unnamed = out.fd >= 0;
    if (!unnamed) {
        out.fd = create();
        // A part left by an earlier, interrupted export is replaced.
        if (out.fd < 0 && errno == EEXIST && ::unlink(partialName.constData()) == 0)
            out.fd = create();
        if (out.fd < 0)
            throw Error(QStringLiteral("cannot copy %1 to %2: %3")
                            .arg(file.srcFile, file.dstFile, qt_error_string(errno)));
    }
    const auto dropPartial = [&] {
        if (out.fd >= 0)
            out.close();
        if (!unnamed)
            ::unlink(partialName.constData());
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
            TDescriptor in(::open(QFile::encodeName(file.srcFile).constData(), O_RDONLY | O_CLOEXEC));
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
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(out.fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, targetName.constData(),
                     AT_SYMLINK_FOLLOW) == 0) {
            if (out.close() != 0) {
                const QString reason = qt_error_string(errno);
                ::unlink(targetName.constData());
                fail(reason);
            }
            return TFileOutcome::foExported;
        }
        // An earlier export's file is there: the copy takes a name of its own, then replaces it.
        if (errno != EEXIST)
            fail(qt_error_string(errno));
        ::unlink(partialName.constData());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, partialName.constData(),
                     AT_SYMLINK_FOLLOW) != 0)
            fail(qt_error_string(errno));
    }
    if (out.close() != 0) {
        const QString reason = qt_error_string(errno);
        ::unlink(partialName.constData());
        fail(reason);
    }
    // rename replaces an earlier export's file in one step: it is never missing meanwhile.
    if (::rename(partialName.constData(), targetName.constData()) != 0) {
        const QString reason = qt_error_string(errno);
        ::unlink(partialName.constData());
        throw Error(QStringLiteral("cannot write %1: %2").arg(file.dstFile, reason));
    }
    return TFileOutcome::foExported;
}

} // namespace

int CopyExportFiles(const std::vector<TExportFile>& list, TStoredCopies* copies)
{
    int skipped = 0;
    TLastFolder lastFolder;
    const bool stopped = false;
    for (const TExportFile& file : list)
        if (exportOne(file, copies, lastFolder, {}, stopped) == TFileOutcome::foSkipped)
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
    std::vector<qint64> sizes;
    sizes.reserve(list.size());
    for (const TExportFile& file : list) {
        sizes.push_back(std::max<qint64>(0, QFileInfo(file.srcFile).size()));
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
    TLastFolder lastFolder;
    for (size_t i = 0; i < list.size(); ++i) {
        size = sizes[i];
        QString reason;
        TFileOutcome result = TFileOutcome::foSkipped;
        TSkipReason skipReason = TSkipReason::srNoKey;
        try {
            result = exportOne(list[i], copies, lastFolder, chunkDone, stopped, &reason);
        } catch (const Error& e) {
            // One file that cannot be read or written costs that file, not the others.
            if (stopped) {
                outcome.cancelled = true;
                return outcome;
            }
            lastFolder = {};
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
