/*
 * Keeps one process-wide CA bundle path under a mutex. The first trustFile() call searches the
 * system and remembers the result, even an empty one, unless setTrustFile() came earlier; a later
 * setTrustFile() replaces it.
 */
#include "platform/trustfile.h"

#include <QFileInfo>
#include <QMutex>

namespace brenvik::platform {

namespace {

QMutex trustMutex;
QString trustFilePath;
bool trustFileSet = false;

QString systemTrustFile()
{
    static const char* const candidates[] = {
        "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"};
    // The first readable candidate wins, so the order is the preference.
    for (const char* path : candidates) {
        if (QFileInfo(QString::fromLatin1(path)).isReadable())
            return QString::fromLatin1(path);
    }
    return {};
}

} // namespace

void setTrustFile(const QString& path)
{
    QMutexLocker lock(&trustMutex);
    trustFilePath = path;
    trustFileSet = true;
}

QString trustFile()
{
    QMutexLocker lock(&trustMutex);
    if (!trustFileSet) {
        trustFilePath = systemTrustFile();
        trustFileSet = true;
    }
    return trustFilePath;
}

} // namespace brenvik::platform
