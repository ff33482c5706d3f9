/*
 * Decides whether an image file may serve as the watermark, from its file data and the size its
 * reader reports, without decoding the picture. pictureRefusal() runs the checks from cheapest to
 * dearest and returns the first reason against the file, or an empty string.
 */
#include "downloads/watermarkpicture.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace watermark {

bool sizeWithinBound(const QSize& size)
{
    // Comparing sides by length makes the bound independent of orientation: 4320 x 7680 passes,
    // while 5000 x 5000 fails on its short side. An empty or invalid size fails the test above
    // zero.
    const int longSide = std::max(size.width(), size.height());
    const int shortSide = std::min(size.width(), size.height());
    return shortSide > 0 && longSide <= MaxLongSide && shortSide <= MaxShortSide;
}

QSize pictureSize(const QString& path)
{
    // Kinds that the re-encoder's image reader takes too; the size from the head.
    static const QList<QByteArray> kinds{"png", "jpeg", "jpg", "bmp", "gif", "tiff", "webp", "tga", "pbm", "pgm", "ppm"};
    QImageReader reader(path);
    return kinds.contains(reader.format().toLower()) ? reader.size() : QSize();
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
    // Tested before the image reader opens the file; a file of exactly MaxFileBytes still passes.
    // The path goes in as the last argument, so a "%1" in a file name isn't taken for a
    // placeholder.
    if (info.size() > MaxFileBytes)
        return QStringLiteral("Файл изображения для водяного знака слишком большой (больше %1 МиБ): \"%2\"")
            .arg(MaxFileBytes / (1024 * 1024))
            .arg(shown);
    const QSize size = pictureSize(path);
    if (!size.isValid())
        return QStringLiteral("Изображение для водяного знака не читается: \"%1\"").arg(shown);
    if (!sizeWithinBound(size))
        return QStringLiteral("Изображение для водяного знака слишком большое: %1×%2 точек, а оно должно быть "
                              "не больше %3×%4 точек — самой большой картинки, которую показывает программа")
            .arg(size.width())
            .arg(size.height())
            .arg(MaxLongSide)
            .arg(MaxShortSide);
    return QString();
}

} // namespace watermark
