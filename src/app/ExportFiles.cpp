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
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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

// Closes a descriptor when it goes. Movable, so that a copy can wait in a queue for its name.
struct TDescriptor
{
    int fd = -1;
    TDescriptor() = default;
    explicit TDescriptor(int handle) : fd(handle) {}
    TDescriptor(TDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~TDescriptor() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Closes now; the error of the close (a write the file system could not finish) counts.
    int close() { return ::close(std::exchange(fd, -1)); }
};

// The folders an export works in, each opened once (O_PATH) so that every call names its file
// relative to it: the kernel then walks one component instead of the whole path, twice or
// three times a file.
class TExportFolders
{
public:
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
        m_source = TDescriptor(
            ::open(QFile::encodeName(base).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (m_source.fd >= 0)
            m_sourceBase = base + QLatin1Char('/');
    }

    // A source as a folder and a name for the *at calls: relative to the common folder where
    // it lies below it, else its whole path.
    std::pair<int, QByteArray> source(const QString& srcFile) const
    {
        if (m_source.fd >= 0 && srcFile.startsWith(m_sourceBase))
            return {m_source.fd, QFile::encodeName(srcFile.mid(m_sourceBase.size()))};
        return {AT_FDCWD, QFile::encodeName(srcFile)};
    }

    // Makes folder and opens it, unless it is the one of the last file: the files of a folder
    // come together. Files on their way hold it open as long as they need it.
    std::shared_ptr<const TDescriptor> target(const QString& folder)
    {
        if (m_target && folder == m_targetPath)
            return m_target;
        closeTarget();
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("cannot create the folder %1").arg(folder));
        auto fd = std::make_shared<TDescriptor>(
            ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd->fd < 0)
            throw Error(QStringLiteral("cannot open the folder %1: %2")
                            .arg(folder, qt_error_string(errno)));
        m_target = std::move(fd);
        m_targetPath = folder;
        return m_target;
    }

    // After a failure the folder is made and opened again for the next file.
    void closeTarget()
    {
        m_target.reset();
        m_targetPath.clear();
    }

private:
    TDescriptor m_source;
    QString m_sourceBase; // with its trailing slash
    std::shared_ptr<const TDescriptor> m_target;
    QString m_targetPath;
};

// Names the unnamed file fd as name in folder. linkat(AT_EMPTY_PATH) needs no /proc but, before
// Linux 6.10, a capability most users lack; the /proc way serves then.
int linkUnnamed(int fd, int folder, const char* name)
{
    static std::atomic_bool emptyPathRefused{false};
    const bool tryEmptyPath = !emptyPathRefused.load(std::memory_order_relaxed);
    if (tryEmptyPath) {
        if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return -1;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int result = ::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW);
    // Refused for want of the capability, not for a missing folder: the /proc way from now on.
    if (result == 0 && tryEmptyPath)
        emptyPathRefused.store(true, std::memory_order_relaxed);
    return result;
}

// Where one file goes, worked out before its copy starts.
struct TPlan
{
    std::shared_ptr<const TDescriptor> folder;
    QByteArray targetName; // in folder
    QByteArray partialName;
    std::optional<qint64> date; // from the catalog: a user restoring photos expects the phone's
    std::optional<TPreparedDecryption> decryption; // an encrypted backup's stored copy
};

TPlan planOf(const TExportFile& file, TStoredCopies* copies, TExportFolders& folders)
{
    // The system's calls would end the name at a NUL: another file's name.
    if (file.dstFile.contains(QChar(0)) || file.srcFile.contains(QChar(0)))
        throw Error(QStringLiteral("cannot write %1: %2")
                        .arg(file.dstFile, QStringLiteral("the name holds a NUL character")));
    const qsizetype slash = file.dstFile.lastIndexOf(QLatin1Char('/'));
    const bool absolute = slash > 0 && QDir::isAbsolutePath(file.dstFile);
    TPlan plan;
    plan.targetName = QFile::encodeName(absolute ? file.dstFile.mid(slash + 1)
                                                 : QFileInfo(file.dstFile).fileName());
    if (plan.targetName.isEmpty() || plan.targetName == "." || plan.targetName == "..")
        throw Error(QStringLiteral("cannot write %1: %2")
                        .arg(file.dstFile, QStringLiteral("it names no file")));
    plan.partialName = plan.targetName + ".ferrowick-part";
    plan.folder = folders.target(absolute ? file.dstFile.left(slash)
                                          : QFileInfo(file.dstFile).absolutePath());
    if (copies && copies->isEncrypted())
        plan.decryption = copies->prepareDecryption(file.srcFile); // may throw TMissingKey
    if (plan.decryption)
        plan.date = plan.decryption->lastModified;
    else if (copies)
        plan.date = copies->lastModifiedOfFile(file.srcFile);
    return plan;
}

// An unnamed file in the plan's folder: a copy cut short never shows under any name, and a
// complete one takes its name in one step. Invalid where the file system has none.
TDescriptor unnamedFile(const TPlan& plan)
{
    static const bool procFds = QFileInfo(QStringLiteral("/proc/self/fd")).isDir();
    return TDescriptor(procFds ? ::openat(plan.folder->fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC,
                                          0666)
                               : -1);
}

// Writes the file's content into out: decrypted as planned, else as it lies. Thread-safe.
void copyInto(const TExportFile& file, const TPlan& plan, const TExportFolders& folders, int out,
              const TCopyProgress& chunkDone)
{
    if (plan.decryption) {
        QFile stream;
        if (!stream.open(out, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            throw Error(QStringLiteral("cannot write %1: %2").arg(file.dstFile, stream.errorString()));
        writeDecrypted(*plan.decryption, stream, chunkDone);
        if (!stream.flush())
            throw Error(QStringLiteral("cannot write %1: %2").arg(file.dstFile, stream.errorString()));
        return;
    }
    const auto [from, name] = folders.source(file.srcFile);
    TDescriptor in(::openat(from, name.constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throw Error(QStringLiteral("cannot copy %1 to %2: %3")
                        .arg(file.srcFile, file.dstFile, qt_error_string(errno)));
    copyDescriptors(in.fd, out, file.srcFile, chunkDone);
}

void setDate(int fd, const TPlan& plan)
{
    if (plan.date) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(*plan.date), 0}};
        ::futimens(fd, times);
    }
}

// Gives the complete copy out its name (an unnamed file is linked, a partial one renamed) and
// closes it. An earlier export's file at that place is replaced in one step: it is never
// missing meanwhile.
void nameCopy(const TExportFile& file, const TPlan& plan, TDescriptor& out, bool unnamed)
{
    const int dir = plan.folder->fd;
    const char* target = plan.targetName.constData();
    const char* partial = plan.partialName.constData();
    const auto fail = [&](const QString& reason) {
        throw Error(QStringLiteral("cannot write %1: %2").arg(file.dstFile, reason));
    };
    if (unnamed) {
        if (linkUnnamed(out.fd, dir, target) == 0) {
            if (out.close() != 0) {
                const QString reason = qt_error_string(errno);
                ::unlinkat(dir, target, 0);
                fail(reason);
            }
            return;
        }
        // An earlier export's file is there: the copy takes a name of its own, then replaces it.
        if (errno != EEXIST)
            fail(qt_error_string(errno));
        ::unlinkat(dir, partial, 0);
        if (linkUnnamed(out.fd, dir, partial) != 0)
            fail(qt_error_string(errno));
    }
    if (out.close() != 0) {
        const QString reason = qt_error_string(errno);
        ::unlinkat(dir, partial, 0);
        fail(reason);
    }
    if (::renameat(dir, partial, dir, target) != 0) {
        const QString reason = qt_error_string(errno);
        ::unlinkat(dir, partial, 0);
        fail(reason);
    }
}

// What the export of one file came to.
enum class TFileOutcome { foExported, foSkipped, foCancelled };

// One file from start to end on this thread. A file without a usable key is skipped, its
// reason in *missingKey.
//
// Made of plain system calls: a file of many thousands costs what cp spends on it (two opens,
// the kernel's copy, two closes) and the link that names it; Qt's file objects would add
// several stat calls a file.
TFileOutcome exportOne(const TExportFile& file, TStoredCopies* copies, TExportFolders& folders,
                       const TCopyProgress& chunkDone, const bool& stopped,
                       QString* missingKey = nullptr)
{
    TPlan plan;
    try {
        plan = planOf(file, copies, folders);
    } catch (const TMissingKey& e) {
        if (missingKey)
            *missingKey = e.message();
        return TFileOutcome::foSkipped;
    }
    const int dir = plan.folder->fd;
    const char* partial = plan.partialName.constData();
    const auto create = [&] {
        return ::openat(dir, partial, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    };
    TDescriptor out = unnamedFile(plan);
    const bool unnamed = out.fd >= 0;
    if (!unnamed) {
        // Made under a name of its own beside the target; a part left by an earlier,
        // interrupted export is replaced.
        out.fd = create();
        if (out.fd < 0 && errno == EEXIST && ::unlinkat(dir, partial, 0) == 0)
            out.fd = create();
        if (out.fd < 0)
            throw Error(QStringLiteral("cannot copy %1 to %2: %3")
                            .arg(file.srcFile, file.dstFile, qt_error_string(errno)));
    }
    const auto dropPartial = [&] {
        out.reset();
        if (!unnamed)
            ::unlinkat(dir, partial, 0);
    };
    try {
        copyInto(file, plan, folders, out.fd, chunkDone);
    } catch (...) {
        dropPartial();
        if (stopped)
            return TFileOutcome::foCancelled;
        throw;
    }
    setDate(out.fd, plan);
    nameCopy(file, plan, out, unnamed);
    return TFileOutcome::foExported;
}

// Jobs the copy thread finishes before it wakes the caller, who names them together.
constexpr size_t kBatch = 8;
// The bytes from which a copy on the copy thread reports its chunks.
constexpr qint64 kReportedCopy = 4 * 1024 * 1024;

// Files copied (or decrypted) on a thread of their own while this thread looks up the next
// files' dates and keys and names the copies done, in list order: the copy of one file overlaps
// the catalog lookup and the link of another. Only unnamed copies go there, so a copy that is
// not named (cancelled, or after a failure that stops the export) never shows.
class TCopyThread
{
public:
    // One file on its way. Written by the copy thread until done is set, then by the caller.
    struct Job
    {
        size_t index = 0;
        TPlan plan;
        TDescriptor out;    // the unnamed copy, complete when done without an error
        QString error;      // why it could not be copied
        TSkipReason why = TSkipReason::srNotWritten;
        qint64 copied = 0;          // bytes the copy thread wrote so far
        bool chunksReported = false; // it reported the copy's chunks itself
        bool noUnnamed = false; // the file system has no unnamed files: copy it the usual way
        bool done = false;
    };

    TCopyThread(const std::vector<TExportFile>& list, const TExportFolders& folders)
        : m_list(list), m_folders(folders), m_thread([this] { run(); })
    {
    }
    ~TCopyThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
            m_stop = true;
            m_chunkAnswered = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Called from the caller's thread only, as are the others below.
    void push(std::vector<std::unique_ptr<Job>>& jobs)
    {
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            for (auto& job : jobs)
                m_jobs.push_back(std::move(job));
            wake = m_idle;
        }
        jobs.clear();
        if (wake)
            m_changed.notify_all();
    }

    // Waits until the oldest job is done or the copy thread has a chunk to report; returns the
    // job once done (taken from the queue), else null with *chunk set to the bytes of the
    // oldest job copied so far. Sleeps until a few jobs are done, not one: each wake-up costs
    // both threads a switch.
    std::unique_ptr<Job> wait(qint64* chunk)
    {
        std::unique_lock lock(m_mutex);
        if (!m_jobs.front()->done && !m_chunkPending) {
            m_want = std::min(kBatch, m_jobs.size());
            m_changed.wait(lock, [this] { return m_finished >= m_want || m_chunkPending; });
            m_want = std::numeric_limits<size_t>::max();
        }
        if (m_jobs.front()->done) {
            std::unique_ptr<Job> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            --m_next; // it was started
            --m_finished;
            return job;
        }
        *chunk = m_chunkBytes;
        return nullptr;
    }
    // The answer to a chunk's report: false stops the copy in progress.
    void answerChunk(bool goOn)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_chunkPending = false;
            m_chunkAnswered = true;
            m_stop = m_stop || !goOn;
        }
        m_changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_idle = true;
            m_changed.wait(lock, [this] { return m_quit || m_next < m_jobs.size(); });
            m_idle = false;
            if (m_quit)
                return;
            Job* job = m_jobs[m_next++].get(); // stays in the queue until done
            lock.unlock();
            copy(*job);
            lock.lock();
            job->done = true;
            if (++m_finished >= m_want || m_next == m_jobs.size())
                m_changed.notify_all();
        }
    }

    // A big file reports each chunk to the caller's thread, which shows it and may cancel:
    // the copy waits for the answer, as it would in one thread.
    void copy(Job& job)
    {
        const TExportFile& file = m_list[job.index];
        job.out = unnamedFile(job.plan);
        if (job.out.fd < 0) {
            job.noUnnamed = true;
            return;
        }
        // Only a big file reports its chunks: a small file's one step would make the two threads
        // wait for each other at every file. A decryption's chunks are small, so the window
        // hears of them from a few megabytes on.
        const TCopyProgress chunkDone = [this, &job](qint64 soFar) {
            std::unique_lock lock(m_mutex);
            if (m_stop)
                return false;
            job.copied = soFar;
            if (soFar < kReportedCopy)
                return true;
            job.chunksReported = true;
            m_chunkBytes = soFar;
            m_chunkPending = true;
            m_chunkAnswered = false;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_chunkAnswered; });
            return !m_stop;
        };
        try {
            copyInto(file, job.plan, m_folders, job.out.fd, chunkDone);
            setDate(job.out.fd, job.plan);
        } catch (const Error& e) {
            job.out.reset();
            job.error = e.message();
        } catch (const std::exception& e) {
            job.out.reset();
            job.error = QString::fromLocal8Bit(e.what());
        }
    }

    const std::vector<TExportFile>& m_list;
    const TExportFolders& m_folders;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Job>> m_jobs; // in list order; the oldest is named next
    size_t m_next = 0;                       // the first job not started yet
    size_t m_finished = 0;                   // jobs done, all before m_next
    size_t m_want = std::numeric_limits<size_t>::max(); // done jobs the caller waits for
    bool m_idle = false;                     // the copy thread waits for jobs
    qint64 m_chunkBytes = 0;
    bool m_chunkPending = false;
    bool m_chunkAnswered = true;
    bool m_stop = false;
    bool m_quit = false;
    std::thread m_thread; // last: it starts once the members above are made
};

// The files of list in order, plain ones copied on a second thread; report hears of each
// chunk and file and stops the export by returning false. The first failure throws where
// throwOnFailure says so, else it is reported and the export goes on.
struct TExportRun
{
    const std::vector<TExportFile>& list;
    TStoredCopies* copies = nullptr;
    bool throwOnFailure = false;
    // Progress: chunks of the file in progress and whole files.
    std::function<bool(size_t index, qint64 soFar)> chunk;
    std::function<bool(size_t index, TFileOutcome outcome, const QString& reason,
                       TSkipReason why)>
        fileDone;
};

void runExport(const TExportRun& run, TExportFolders& folders)
{
    bool stopped = false;
    size_t current = 0; // the file whose chunks are reported
    const TCopyProgress chunkDone = [&](qint64 soFar) {
        stopped = run.chunk && !run.chunk(current, soFar);
        return !stopped;
    };
    std::optional<TCopyThread> thread;
    if (run.list.size() > 1)
        thread.emplace(run.list, folders);
    // How far ahead of the naming the dates are looked up and the copies made (their folders
    // too: a cancelled export may leave that many empty folders).
    constexpr size_t kAhead = 2 * kBatch;
    size_t planned = 0;

    // Runs one file on this thread; returns false when the export stops.
    const auto here = [&](size_t i) {
        current = i;
        QString reason;
        TFileOutcome result = TFileOutcome::foSkipped;
        TSkipReason why = TSkipReason::srNoKey;
        try {
            result = exportOne(run.list[i], run.copies, folders, chunkDone, stopped, &reason);
        } catch (const Error& e) {
            if (stopped)
                return run.fileDone(i, TFileOutcome::foCancelled, {}, why);
            if (run.throwOnFailure)
                throw;
            folders.closeTarget();
            reason = e.message();
            why = TSkipReason::srNotWritten;
        }
        return run.fileDone(i, result, reason, why);
    };
    if (!thread) {
        for (size_t i = 0; i < run.list.size(); ++i)
            if (!here(i))
                return;
        return;
    }
    // Plans are made here (the catalog is this thread's), in order, up to kAhead files ahead.
    std::deque<std::unique_ptr<TCopyThread::Job>> waiting; // planned, not yet named
    std::vector<std::unique_ptr<TCopyThread::Job>> batch;
    for (size_t i = 0; i < run.list.size(); ++i) {
        // Planned a batch at a time, so that the copy thread is woken once for several.
        const size_t until =
            planned < i + kBatch ? std::min(run.list.size(), i + kAhead) : planned;
        for (; planned < until; ++planned) {
            auto job = std::make_unique<TCopyThread::Job>();
            job->index = planned;
            try {
                job->plan = planOf(run.list[planned], run.copies, folders);
            } catch (const TMissingKey& e) {
                job->error = e.message();
                job->why = TSkipReason::srNoKey;
                job->done = true; // skipped, not copied
            } catch (const Error& e) {
                if (run.throwOnFailure && planned == i)
                    throw;
                folders.closeTarget();
                job->error = e.message();
                job->done = true; // never copied
            }
            if (job->done)
                waiting.push_back(std::move(job));
            else {
                waiting.push_back(nullptr); // the copy thread holds it
                batch.push_back(std::move(job));
            }
        }
        if (!batch.empty())
            thread->push(batch);
        std::unique_ptr<TCopyThread::Job> job = std::move(waiting.front());
        waiting.pop_front();
        if (!job) {
            current = i;
            for (;;) {
                qint64 soFar = 0;
                job = thread->wait(&soFar);
                if (job)
                    break;
                thread->answerChunk(chunkDone(soFar));
            }
        }
        if (job->noUnnamed) {
            if (!here(i))
                return;
            continue;
        }
        // A copy that reported no chunk of its own reports its one chunk now, as on one thread;
        // Cancel there drops it before it is named.
        if (!stopped && job->error.isEmpty() && !job->chunksReported)
            chunkDone(job->copied);
        if (stopped) {
            run.fileDone(i, TFileOutcome::foCancelled, {}, TSkipReason::srNotWritten);
            return;
        }
        QString reason = job->error;
        if (reason.isEmpty()) {
            try {
                nameCopy(run.list[i], job->plan, job->out, true);
            } catch (const Error& e) {
                reason = e.message();
            }
        }
        if (job->why == TSkipReason::srNoKey) {
            if (!run.fileDone(i, TFileOutcome::foSkipped, reason, job->why))
                return;
            continue;
        }
        if (!reason.isEmpty() && run.throwOnFailure)
            throw Error(reason);
        if (!reason.isEmpty())
            folders.closeTarget();
        const TFileOutcome outcome =
            reason.isEmpty() ? TFileOutcome::foExported : TFileOutcome::foSkipped;
        if (!run.fileDone(i, outcome, reason, TSkipReason::srNotWritten))
            return;
    }
}

} // namespace

int CopyExportFiles(const std::vector<TExportFile>& list, TStoredCopies* copies)
{
    int skipped = 0;
    TExportFolders folders(list);
    TExportRun run{list, copies, true, {}, {}};
    run.fileDone = [&](size_t, TFileOutcome outcome, const QString&, TSkipReason) {
        if (outcome == TFileOutcome::foSkipped)
            ++skipped;
        return true;
    };
    runExport(run, folders);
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

    qint64 before = 0; // bytes of the files done
    TExportRun run{list, copies, false, {}, {}};
    run.chunk = [&](size_t i, qint64 soFar) {
        state.bytesDone = before + std::clamp<qint64>(soFar, 0, sizes[i]);
        return !progress || progress(state);
    };
    run.fileDone = [&](size_t i, TFileOutcome result, const QString& reason, TSkipReason why) {
        switch (result) {
        case TFileOutcome::foExported:
            ++outcome.exported;
            break;
        case TFileOutcome::foSkipped:
            ++outcome.skipped;
            outcome.skips.push_back({list[i].dstFile, why, reason});
            break;
        case TFileOutcome::foCancelled:
            outcome.cancelled = true;
            return false;
        }
        before += sizes[i];
        state.bytesDone = before;
        state.filesDone = int(i + 1);
        if (progress && !progress(state)) {
            outcome.cancelled = i + 1 < list.size();
            return false;
        }
        return true;
    };
    runExport(run, folders);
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
