/*
 * Chooses a folder for saving media, through a chooser set with setMediaFolderChooser or else the
 * folder dialog, copies a file there, and builds media windows' toolbar column and buttons. The
 * chooser is held in one function-local static, so setting it changes every later
 * chooseMediaFolder call.
 */
#include "media/MediaDialogs.h"

#include "app/ExportFiles.h"
#include "util/DialogFolders.h"

#include <QDir>
#include <QFileDialog>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
FolderChooser& chooserSlot()
{
    static FolderChooser chooser;
    return chooser;
}
} // namespace

QString chooseMediaFolder(QWidget* parent, const QString& title)
{
    // A set chooser replaces the dialog entirely, and its folder is then not remembered.
    if (chooserSlot())
        return chooserSlot()(parent, title);
    const QString folder = QFileDialog::getExistingDirectory(parent, title, dialogStartFolder());
    rememberDialogFolder(folder, false);
    return folder;
}

void setMediaFolderChooser(FolderChooser chooser)
{
    chooserSlot() = std::move(chooser);
}

QString saveMediaCopy(const QString& source, const QString& folder, const QString& name)
{
    TExportFile file;
    file.srcFile = source;
    // The copy goes to name joined onto folder, and that path is returned.
    file.dstFile = QDir(folder).filePath(name);
    CopyExportFiles({file});
    return file.dstFile;
}

QVBoxLayout* addToolbarColumn(QWidget* window, QToolBar*& toolbar)
{
    // The toolbar is added to the layout first, so the caller's widgets go below it.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar = new QToolBar(window);
    layout->addWidget(toolbar);
    return layout;
}

QToolButton* addToolButton(QToolBar* toolbar, const char* objectName, const QString& text)
{
    auto* button = new QToolButton(toolbar);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setText(text);
    toolbar->addWidget(button);
    return button;
}
