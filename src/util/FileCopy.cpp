#include "util/FileCopy.h"

#include "util/Error.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kBlock = 4 * 1024 * 1024;

[[noreturn]] void stopped()
{
    throw Error(QStringLiteral("cancelled"));
}

// True when everything was copied; false when the kernel cannot copy between these files and
// nothing was written yet, so the caller falls back to the loop.
// Reads from start on; the source's own offset is moved to where the copy ended only with
// moveOffset (the kernel reads at the offset given and leaves the descriptor's as it was).
bool kernelCopy(int from, int to, loff_t start, bool moveOffset, const QString& what,
                const TCopyProgress& progress)
{
    loff_t inOffset = start;
    bool copiedAny = false;
    // Steps of a chunk: a big file reports its progress and can be stopped between them; a
    // small file takes one call and the one that finds the end, as with cp.
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &inOffset, to, nullptr, size_t(kCopyChunk), 0);
        if (n > 0) {
            // A file of more than one chunk is read ahead further, as cp asks for.
            if (!copiedAny && n == kCopyChunk)
                ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
            copiedAny = true;
            if (progress && !progress(inOffset - start))
                stopped();
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (!copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                           errno == EOPNOTSUPP || errno == EBADF))
            return false;
        throw Error(QStringLiteral("cannot copy %1: %2").arg(what, qt_error_string(errno)));
    }
    if (moveOffset)
        ::lseek(from, inOffset, SEEK_SET);
    return true;
}

} // namespace

void copyDescriptors(int from, int to, const QString& what, const TCopyProgress& progress)
{
    if (kernelCopy(from, to, 0, false, what, progress))
        return;
    QFile in;
    QFile out;
    if (!in.open(from, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle) ||
        !out.open(to, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        throw Error(QStringLiteral("cannot copy %1: %2").arg(what, in.errorString()));
    copyContent(in, out, what, progress);
}

void copyContent(QIODevice& in, QIODevice& out, const QString& what, const TCopyProgress& progress)
{
    auto* inFile = qobject_cast<QFile*>(&in);
    auto* outFile = qobject_cast<QFile*>(&out);
    if (inFile && outFile && inFile->handle() >= 0 && outFile->handle() >= 0 && outFile->flush()) {
        // The kernel works on the descriptors' own offsets; the QFile objects learn of them.
        const qint64 inPos = inFile->pos();
        if (::lseek(inFile->handle(), inPos, SEEK_SET) == inPos &&
            kernelCopy(inFile->handle(), outFile->handle(), inPos, true, what, progress)) {
            inFile->seek(::lseek(inFile->handle(), 0, SEEK_CUR));
            outFile->seek(::lseek(outFile->handle(), 0, SEEK_CUR));
            return;
        }
        inFile->seek(inPos); // drops what QFile read ahead, with the descriptor's offset moved
    }
    QByteArray buffer(kBlock, Qt::Uninitialized);
    qint64 copied = 0;
    qint64 sinceReport = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            throw Error(QStringLiteral("cannot read %1: %2").arg(what, in.errorString()));
        if (n == 0)
            return;
        if (out.write(buffer.constData(), n) != n)
            throw Error(
                QStringLiteral("cannot write a copy of %1: %2").arg(what, out.errorString()));
        copied += n;
        sinceReport += n;
        if (progress && sinceReport >= kCopyChunk) {
            sinceReport = 0;
            if (!progress(copied))
                stopped();
        }
    }
}
