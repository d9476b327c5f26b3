#pragma once

#include "util/ExportFile.h"

#include <QDialog>

#include <QImage>
#include <QPixmap>
#include <functional>
#include <memory>

class QToolBar;
class TWorkFolder;
class QToolButton;

// Shows one picture centred: shrunk to fit, keeping its proportions, when larger than the view;
// at its own size when smaller. The scaled pixmap is made once per size, so repaints of a large
// photo stay cheap.
class TImageView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TImageView)

public:
    explicit TImageView(QWidget* parent = nullptr);

    void setImage(QImage image);
    const QImage& image() const { return m_image; }
    // Where the picture is drawn in the current size.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_image;
    QPixmap m_scaled; // m_image at pictureRect().size(), made on demand
};

// The image window: one picture, maximized, with Close and Save.
class TFormImage final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFormImage)

public:
    explicit TFormImage(QWidget* parent = nullptr);
    ~TFormImage() override;

    // Copies the picture to the temporary folder under the phone's file name and decodes it
    // from there, at the screen's size. A picture that carries a small copy of itself (a HEIF
    // thumbnail, a JPEG's EXIF one) shows that at once and the whole picture when a pool
    // thread has decoded it (fullPictureShown); a failure then is shown and closes the window.
    // Any other picture is decoded before this returns. Throws when the copy or that decoding
    // fails.
    void loadFile(const TExportFile& file);
    // Saves the stored file (not the temporary copy) into a folder the user chooses.
    void btnSaveClick();
    // Saves the picture, at full size and turned upright, as a JPEG file named like the
    // phone's file with the extension .JPG, into a folder the user chooses.
    void btnSaveJpegClick();
    // The size pictures are decoded at: the screen's, in device pixels.
    QSize displaySize() const;

    // The decoded picture is shown, not its small copy.
    bool showsFullPicture() const { return m_full; }
    // Decoding the whole picture failed after the window showed its small copy.
    bool decodingFailed() const { return m_failed; }

    const TExportFile* FFile = nullptr; // borrowed
    QString tempCopy() const { return m_tempCopy; }

    QToolBar* tlbMain = nullptr;
    QToolButton* btnClose = nullptr;
    QToolButton* btnSave = nullptr;
    QToolButton* btnSaveJpeg = nullptr; // shown for pictures that are not JPEG files
    TImageView* imgPhoto = nullptr;

signals:
    void fullPictureShown();

private:
    void decodeInBackground(QSize fit);
    // Runs work on a thread of its own while this thread serves events other than the user's
    // (the windows repaint), and returns when it is done.
    static void runWhileServingEvents(const std::function<void()>& work);
    void pictureDecoded(QImage image, const QString& error);

    QString m_tempCopy;
    bool m_full = false;
    bool m_failed = false;
    std::unique_ptr<TWorkFolder> m_work; // the copy's private folder, removed with the window
};

// The name a JPEG copy of the phone's file name is saved under: IMG_1.HEIC gives IMG_1.JPG.
QString jpegCopyName(const QString& phoneName);

// Shows file's picture modally. A failure to copy or decode ends the call before any window.
void ShowImageForm(const TExportFile& file, QWidget* parent = nullptr);
