#pragma once

#include <QString>

// Where the file dialogs start: the folder the user last chose in this run, else the user's
// Documents folder, else the home folder; never a folder that does not exist. Nothing is kept
// between runs. GUI thread.

QString dialogStartFolder();
// Remembers the folder of path (a chosen folder, or the folder of a chosen file) for the next
// dialog; an empty path (a cancelled dialog) changes nothing.
void rememberDialogFolder(const QString& path, bool isFile);
// Forgets the remembered folder (tests).
void forgetDialogFolder();
