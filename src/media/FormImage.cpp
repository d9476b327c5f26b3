#include "media/FormImage.h"

#include "util/FileCopy.h"
#include "util/WorkFolder.h"

#include "app/Application.h"
#include "media/MediaDialogs.h"
#include "media/MediaFiles.h"
#include "media/PictureReader.h"
#include "util/Error.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QVBoxLayout>

#include <thread>

TImageView::TImageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imgPhoto"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TImageView::setImage(QImage image)
{
    m_image = std::move(image);
    m_scaled = QPixmap();
    update();
}

QRect TImageView::pictureRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    // Larger pictures shrink to fit; smaller ones show at their own size, not blown up.
    QSize size = m_image.size();
    if (size.width() > width() || size.height() > height())
        size = size.scaled(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TImageView::paintEvent(QPaintEvent*)
{
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    if (m_scaled.size() != target.size())
        m_scaled = QPixmap::fromImage(
            m_image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QPainter(this).drawPixmap(target.topLeft(), m_scaled);
}

void TImageView::resizeEvent(QResizeEvent*)
{
    m_scaled = QPixmap();
}

TFormImage::TFormImage(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormImage"));
    setWindowTitle(tr("Image"));
    QVBoxLayout* layout = addToolbarColumn(this, tlbMain);
    btnClose = addToolButton(tlbMain, "btnClose", tr("Close"));
    btnSave = addToolButton(tlbMain, "btnSave", tr("Save"));
    btnSaveJpeg = addToolButton(tlbMain, "btnSaveJpeg", tr("Save as JPEG"));
    imgPhoto = new TImageView(this);
    layout->addWidget(imgPhoto, 1);
    connect(btnClose, &QToolButton::clicked, this, &QDialog::accept);
    connect(btnSave, &QToolButton::clicked, this, guarded([this] { btnSaveClick(); }));
    connect(btnSaveJpeg, &QToolButton::clicked, this, guarded([this] { btnSaveJpegClick(); }));
}

TFormImage::~TFormImage() = default;

void TFormImage::loadFile(const TExportFile& file)
{
    FFile = &file;
    // A fresh private folder per picture: no name in it can have been planted by anyone.
    m_work = std::make_unique<TWorkFolder>(QStringLiteral("image"));
    QString name = phoneFileName(file);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("image");
    const QString target = m_work->filePath(name);
    {
        QFile source(file.srcFile);
        if (!source.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("cannot copy %1 to %2: %3")
                            .arg(file.srcFile, target, source.errorString()));
        QFile copy;
        createPrivateFile(copy, target);
        copyContent(source, copy, file.srcFile);
    }
    m_tempCopy = target;
    {
        QFile head(target);
        const bool jpeg = head.open(QIODevice::ReadOnly) && head.read(3) == "\xff\xd8\xff";
        btnSaveJpeg->setVisible(!jpeg);
    }
    setWindowTitle(QFileInfo(target).fileName());
    // Decoded at the screen's size: a 48-megapixel photo would not fit Qt's image limits, and
    // the window never shows more pixels than the screen has. Saving reads the full size.
    const QSize fit = displaySize();
    QImage small = readStoredThumbnail(target);
    if (!small.isNull()) {
        imgPhoto->setImage(std::move(small));
        decodeInBackground(fit);
        return;
    }
    // Without a small copy the picture is decoded here, before the window opens, so that a
    // picture that cannot be decoded opens no window (and nothing runs in between).
    QString error;
    QImage image = readPicture(target, fit, &error);
    if (image.isNull())
        throw Error(QStringLiteral("cannot show %1: %2").arg(target, error));
    imgPhoto->setImage(std::move(image));
    m_full = true;
}

void TFormImage::decodeInBackground(QSize fit)
{
    // The job holds nothing of the window: one closed meanwhile drops the result (its copy may
    // be gone by then, which fails the decoding quietly).
    const QPointer<TFormImage> self(this);
    QThreadPool::globalInstance()->start([self, path = m_tempCopy, fit] {
        QString error;
        QImage image = readPicture(path, fit, &error);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, image = std::move(image), error]() mutable {
                    if (self)
                        self->pictureDecoded(std::move(image), error);
                },
                Qt::QueuedConnection);
    });
}

void TFormImage::pictureDecoded(QImage image, const QString& error)
{
    if (image.isNull()) {
        m_failed = true;
        ShowException(Error(QStringLiteral("cannot show %1: %2").arg(m_tempCopy, error)));
        reject();
        return;
    }
    imgPhoto->setImage(std::move(image));
    m_full = true;
    emit fullPictureShown();
}

void TFormImage::runWhileServingEvents(const std::function<void()>& work)
{
    QEventLoop wait;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}

void TFormImage::btnSaveClick()
{
    if (!FFile)
        return;
    const QString folder = chooseMediaFolder(this, tr("Save Image To"));
    if (folder.isEmpty())
        return;
    saveMediaCopy(FFile->srcFile, folder, phoneFileName(*FFile));
    ShowMessage(QStringLiteral("Export Image successfully"));
}

QSize TFormImage::displaySize() const
{
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown)
        return {1920, 1080};
    return (QSizeF(shown->size()) * shown->devicePixelRatio()).toSize();
}

QString jpegCopyName(const QString& phoneName)
{
    const QFileInfo info(phoneName);
    const QString base = info.completeBaseName().isEmpty() ? QStringLiteral("image")
                                                           : info.completeBaseName();
    const bool lower = !info.suffix().isEmpty() && info.suffix() == info.suffix().toLower();
    return base + (lower ? QStringLiteral(".jpg") : QStringLiteral(".JPG"));
}

void TFormImage::btnSaveJpegClick()
{
    if (!FFile)
        return;
    const QString folder = chooseMediaFolder(this, tr("Save Image To"));
    if (folder.isEmpty())
        return;
    const QString target = QDir(folder).filePath(jpegCopyName(phoneFileName(*FFile)));
    // A full-size decode and encode takes a second or two for the largest photos: off the
    // GUI thread, with the window's buttons off meanwhile.
    bool ok = false;
    QString error;
    tlbMain->setEnabled(false);
    const auto enable = qScopeGuard([this] { tlbMain->setEnabled(true); });
    runWhileServingEvents([&] { ok = writeJpegCopy(FFile->srcFile, target, &error); });
    if (!ok)
        throw Error(QStringLiteral("cannot save %1: %2").arg(target, error));
    ShowMessage(QStringLiteral("Export Image successfully"));
}

void ShowImageForm(const TExportFile& file, QWidget* parent)
{
    TFormImage form(parent);
    form.loadFile(file);
    if (form.decodingFailed())
        return; // already shown
    form.setWindowState(Qt::WindowMaximized);
    form.exec();
}
