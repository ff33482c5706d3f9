/*
 * Builds Host and Accept-Language values as plain strings, from a URL and the system locale.
 */
#include "transport/requestheaders.h"

#include <QLocale>
#include <QUrl>

namespace transport {

QByteArray hostHeader(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    // Only an IPv6 literal holds a colon, and host() drops its brackets: "::1" with port 8080
    // gives "[::1]:8080".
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
    // English stays as the fallback before any language: "de_DE" gives "de-DE,en,*".
    return locale.toLatin1() + ",en,*";
}

} // namespace transport
