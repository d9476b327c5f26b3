#include "media/MediaFiles.h"

#include "app/ExportFiles.h"
#include "backup/BackupFileManager.h"

#include <QFileInfo>

namespace {

constexpr const char* kPhotoExtensions[] = {".jpg", ".png", ".heic", ".heif"};
constexpr const char* kVideoExtensions[] = {".mp4", ".mov"};

// The name ends in one of extensions, whatever its case. Only the end counts, so the phone's
// unfinished or temporary copies ("x.JPG.tmp", "x.m4a.part") are no media.
template <size_t N> bool endsWithAny(const QString& name, const char* const (&extensions)[N])
{
    for (const char* ext : extensions)
        if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

bool isCameraMediaName(const QString& name)
{
    return endsWithAny(name, kPhotoExtensions) || endsWithAny(name, kVideoExtensions);
}

bool isRecordingName(const QString& name)
{
    static const char* const kRecording[] = {".m4a"};
    return endsWithAny(name, kRecording);
}

bool isPhotoEntry(const TExportFile& file)
{
    // The file's own name: an export folder named like a picture says nothing about it.
    return endsWithAny(phoneFileName(file), kPhotoExtensions);
}

std::optional<TExportFile> makeMediaFile(const QString& backupPath, const QString& Key,
                                         const QString& exportPath, const QString& treePath,
                                         const QString& parentFolder)
{
    TExportFile file;
    file.srcFile = GetRealFileName(backupPath, Key);
    if (!QFileInfo(file.srcFile).isFile())
        return std::nullopt;
    file.dstFile = exportDestination(exportPath, treePath);
    file.parentFolder = parentFolder;
    return file;
}

QString folderKey(const QString& folder)
{
    // Only A to Z fold; other letters keep their case.
    QString key = folder;
    for (QChar& c : key)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return key;
}

QString phoneFileName(const TExportFile& file)
{
    const qsizetype slash = std::max(file.dstFile.lastIndexOf(QLatin1Char('/')),
                                     file.dstFile.lastIndexOf(QLatin1Char('\\')));
    return file.dstFile.mid(slash + 1);
}
