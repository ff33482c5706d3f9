#include "downloads/watermarkpicture.h"

#include "player/parametersets.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

namespace watermark {

bool sizeWithinBound(const QSize& size)
{
    const qint64 w = size.width();
    const qint64 h = size.height();
    // The shared picture bound, and the diagonal that sizes the mosaic.
    return pictureSizeWithinBound(w, h, qint64(MaxDiagonal) * MaxDiagonal / 2)
           && w * w + h * h <= qint64(MaxDiagonal) * MaxDiagonal;
}

QString pictureRefusal(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("Изображение для водяного знака не найдено: \"%1\"").arg(shown);
    // A device or a FIFO is never opened: its reading may not end.
    if (!info.isFile())
        return QStringLiteral("Изображение для водяного знака не является обычным файлом: \"%1\"").arg(shown);
    if (info.size() > MaxFileBytes)
        return QStringLiteral("Файл изображения для водяного знака слишком большой (больше %1 МиБ): \"%2\"")
            .arg(MaxFileBytes / (1024 * 1024))
            .arg(shown);
    // Kinds that the re-encoder's image reader takes too; the size from the head.
    static const QList<QByteArray> kinds{"png", "jpeg", "jpg", "bmp", "gif", "tiff", "webp", "tga", "pbm", "pgm", "ppm"};
    QImageReader reader(path);
    const QSize size = kinds.contains(reader.format().toLower()) ? reader.size() : QSize();
    if (!size.isValid())
        return QStringLiteral("Изображение для водяного знака не читается: \"%1\"").arg(shown);
    if (!sizeWithinBound(size))
        return QStringLiteral("Изображение для водяного знака слишком большое: %1×%2 точек, а его диагональ "
                              "должна быть не больше %3 точек")
            .arg(size.width())
            .arg(size.height())
            .arg(MaxDiagonal);
    return QString();
}

} // namespace watermark
