/*
 * Builds the login address and form body for the browser pages, and the masked form of a URL for
 * logging.
 */
#include "mainwindow/sitelogin.h"

#include "service/secretmask.h"
#include "service/servicesession.h"

#include <QDateTime>
#include <QUrl>

namespace sitepages {

QString loginUrl()
{
    return QStringLiteral("%1/login?t=%2").arg(baseUrl()).arg(QDateTime::currentSecsSinceEpoch());
}

QString loginForm(const QString& encodedReturnUrl)
{
    // One call fills all three places in a single pass. Chained calls could take a "%3D" left by
    // the encoding for a place marker.
    return QStringLiteral("User[Login]=%1&User[Password]=%2&returnUrl=%3")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(currentLogin())),
             QString::fromLatin1(QUrl::toPercentEncoding(currentPassword())), encodedReturnUrl);
}

QString loggable(const QString& url)
{
    return loggedText(maskUrl(QUrl(url)));
}

} // namespace sitepages
