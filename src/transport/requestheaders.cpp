#include "transport/requestheaders.h"

#include <QLocale>
#include <QUrl>

namespace transport {

QByteArray hostHeader(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    QByteArray value = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
    if (url.port() != -1)
        value += ':' + QByteArray::number(url.port());
    return value;
}

QByteArray acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return QByteArrayLiteral("en,*");
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

QList<QPair<QByteArray, QByteArray>> plainGetHeaders(const QUrl& url)
{
    return {{"Host", hostHeader(url)},
            {"Connection", "Keep-Alive"},
            {"Accept-Encoding", "gzip, deflate"},
            {"Accept-Language", acceptLanguage()},
            {"User-Agent", "Mozilla/5.0"}};
}

} // namespace transport
