/*
 * Keeps one remembered folder in a function-local static, which rememberDialogFolder sets and
 * forgetDialogFolder clears; dialogStartFolder returns the first candidate that still exists as a
 * folder.
 */
#include "util/DialogFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString& lastFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString dialogStartFolder()
{
    for (const QString& folder :
         {lastFolder(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
          QDir::homePath()})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return QDir::rootPath();
}

void rememberDialogFolder(const QString& path, bool isFile)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // For a file, the folder that holds it is kept; for a folder, the folder itself. Either way
    // the path is made absolute.
    lastFolder() = isFile ? info.absolutePath() : info.absoluteFilePath();
}

void forgetDialogFolder()
{
    lastFolder().clear();
}
