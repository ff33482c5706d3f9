#include "service/outsidehtmlbrowser.h"

#include "transport/readers.h"

#include <QDebug>
#include <QFile>
#include <QImage>
#include <QTextDocument>

namespace {

// What an image that is not loaded shows: nothing. Qt's image handler
// reads the file an image names by itself when its resource comes back
// empty, so a refused image is never empty.
QVariant notLoaded(int type)
{
    if (type != QTextDocument::ImageResource)
        return QVariant();
    QImage nothing(1, 1, QImage::Format_ARGB32);
    nothing.fill(Qt::transparent);
    return nothing;
}

QVariant ownResource(int type, const QUrl& name)
{
    const QString path = OutsideHtmlBrowser::ownResourcePath(name);
    if (path.isEmpty()) {
        qDebug().noquote() << "outside HTML: not loaded:" << name.toString(QUrl::RemoveUserInfo).left(200);
        return notLoaded(type);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return notLoaded(type);
    const QByteArray bytes = file.readAll();
    if (type == QTextDocument::ImageResource) {
        QImage image;
        if (image.loadFromData(bytes))
            return image;
        return notLoaded(type);
    }
    return bytes;
}

// The document of the browser: every resource it names comes through here,
// and nothing falls back to the document's own reading of local files.
class OwnResourcesDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override { return ownResource(type, name); }
};

} // namespace

OutsideHtmlBrowser::OutsideHtmlBrowser(QWidget* parent)
    : QTextBrowser(parent)
{
    setDocument(new OwnResourcesDocument(this));
    // Shown, its links not followed.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

qint64 OutsideHtmlBrowser::maxHtmlBytes()
{
    return transport::bounds(transport::Reader::History).bodyBytes;
}

void OutsideHtmlBrowser::setOutsideHtml(const QString& html)
{
    const qint64 bytes = html.toUtf8().size();
    if (bytes > maxHtmlBytes()) {
        qDebug() << "outside HTML:" << bytes << "bytes, past the bound of" << maxHtmlBytes();
        setPlainText(QStringLiteral("История версий не показана: её текст больше %1 КиБ.").arg(maxHtmlBytes() / 1024));
        return;
    }
    setHtml(html);
}

QString OutsideHtmlBrowser::ownResourcePath(const QUrl& url)
{
    QString path;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qrc"))
        path = QLatin1Char(':') + url.path();
    else if (scheme.isEmpty() || scheme == QLatin1String("file"))
        path = url.path();
    // Only the resource tree, and nothing that climbs out of a path in it.
    if (!path.startsWith(QLatin1String(":/")) || path.contains(QLatin1String("/../")) || !url.host().isEmpty())
        return QString();
    return path;
}

QVariant OutsideHtmlBrowser::loadResource(int type, const QUrl& name)
{
    return ownResource(type, name);
}
