#pragma once

// A self-signed certificate for 127.0.0.1 made with openssl at test time, and
// a guard that trusts it while it lives (Qt's default CA set and the trust
// file of the program's own TLS).

#include <QSslConfiguration>
#include <QString>

namespace brenvik::test {

struct TestCertificate
{
    QString certificatePath;
    QString keyPath;
    QString error;

    // Writes cert.pem and key.pem into the folder; false (with error) when openssl fails.
    bool create(const QString& folder);
};

class TrustedCertificate
{
public:
    explicit TrustedCertificate(const QString& certificatePath);
    ~TrustedCertificate();
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

private:
    QSslConfiguration saved_;
    QString savedTrustFile_;
};

} // namespace brenvik::test
