#pragma once

#include "util/ExportFile.h"

#include <QString>

#include <optional>

// The rules by which the camera roll and the voice recordings are picked from the file tree,
// and the entries made for them.

// A camera-roll file: its name ends in ".jpg", ".png", ".heic", ".heif", ".mp4" or ".mov",
// whatever the case (IMG_1.jpg and IMG_1.HEIC are one; IMG_1.JPEG and IMG_1.JPG.tmp are not).
bool isCameraMediaName(const QString& name);

// A voice recording: its name ends in ".m4a", whatever the case (x.M4A is one, x.m4a.tmp none).
bool isRecordingName(const QString& name);

// The photo test of the camera window: the phone's file name ends in a picture's extension.
bool isPhotoEntry(const TExportFile& file);

// The entry for a collected file node, or nothing when its stored copy is missing. Only the
// last component of dstFile is ever used, so no check of the destination is made here.
std::optional<TExportFile> makeMediaFile(const QString& backupPath, const QString& Key,
                                         const QString& exportPath, const QString& treePath,
                                         const QString& parentFolder);

// Folder names compared as the camera window compares them: A to Z without regard to case.
QString folderKey(const QString& folder);

// The phone's own file name: the last component of dstFile, in either separator.
QString phoneFileName(const TExportFile& file);
