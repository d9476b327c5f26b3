// A HEIF picture: libheif's reading of the boxes, then each tile's coded bytes through the
// FFmpeg decoder plugin (the length-prefixed units rewritten for FFmpeg) and libde265 after it.
#include "FuzzSupport.h"
#include "media/PictureReader.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    // Always brought to a small size: a full-size decode of a hostile size limit only costs time.
    (void)readPicture(path, QSize(64, 64));
    (void)readStoredThumbnail(path);
    return 0;
}
