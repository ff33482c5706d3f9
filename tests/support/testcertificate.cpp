/*
 * Makes a short-lived certificate and key by running the openssl program, and lets a test trust it
 * while a guard object lives. create() comes first, since the guard reads the certificate from the
 * path it wrote. The trust is process-wide: Qt's default configuration and the program's own trust
 * file are changed and put back together.
 */
#include "support/testcertificate.h"

#include "platform/trustfile.h"

#include <QDir>
#include <QProcess>
#include <QSslCertificate>

namespace brenvik::test {

bool TestCertificate::create(const QString& folder)
{
    const QDir dir(folder);
    certificatePath = dir.filePath(QStringLiteral("cert.pem"));
    keyPath = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // The address is also given as a subject alternative name, where many clients look for an IP
    // address instead of the common name; -nodes leaves the key without a passphrase.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), keyPath,
                   QStringLiteral("-out"), certificatePath});
    if (!openssl.waitForStarted(5000)) {
        error = QStringLiteral("openssl is not installed");
        return false;
    }
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    return true;
}

TrustedCertificate::TrustedCertificate(const QString& certificatePath)
    : saved_(QSslConfiguration::defaultConfiguration()), savedTrustFile_(brenvik::platform::trustFile())
{
    QSslConfiguration trusting = saved_;
    trusting.addCaCertificates(QSslCertificate::fromPath(certificatePath));
    QSslConfiguration::setDefaultConfiguration(trusting);
    // The store of the program's own TLS (the transport's and libavformat's).
    brenvik::platform::setTrustFile(certificatePath);
}

// Puts back what was saved at construction, so nested guards must end in reverse order.
TrustedCertificate::~TrustedCertificate()
{
    QSslConfiguration::setDefaultConfiguration(saved_);
    brenvik::platform::setTrustFile(savedTrustFile_);
}

} // namespace brenvik::test
