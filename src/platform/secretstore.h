#pragma once

// Storage of remembered passwords in the desktop secret store. A secret is
// keyed by the setting it belongs to ("password", "users") and the login.

#include <QHash>
#include <QString>
#include <memory>

namespace brenvik::platform {

enum class SecretStatus {
    Ok,
    NotFound,    // the store answered and holds no such secret
    Unavailable, // no store answered (no session bus, no service, locked, timed out)
};

class SecretStore
{
public:
    virtual ~SecretStore() = default;

    virtual SecretStatus read(const QString& setting, const QString& login, QString* secret) = 0;
    virtual SecretStatus write(const QString& setting, const QString& login, const QString& secret) = 0;
    // Removing an absent secret gives NotFound.
    virtual SecretStatus remove(const QString& setting, const QString& login) = 0;

    // The item key of (setting, login) in the store.
    static QString itemKey(const QString& setting, const QString& login);
};

// The Secret Service through QtKeychain. Each call waits for its job in a
// local event loop for at most timeoutMs; a store that once ran out of time
// is taken as unavailable for the rest of the process.
class KeychainSecretStore : public SecretStore
{
public:
    explicit KeychainSecretStore(const QString& service = defaultService(), int timeoutMs = 10000);

    SecretStatus read(const QString& setting, const QString& login, QString* secret) override;
    SecretStatus write(const QString& setting, const QString& login, const QString& secret) override;
    SecretStatus remove(const QString& setting, const QString& login) override;

    QString service() const { return service_; }
    static QString defaultService();

private:
    QString service_;
    int timeoutMs_;
    bool timedOut_ = false;
};

// In memory, for tests. When unavailable every call answers Unavailable.
class MemorySecretStore : public SecretStore
{
public:
    SecretStatus read(const QString& setting, const QString& login, QString* secret) override;
    SecretStatus write(const QString& setting, const QString& login, const QString& secret) override;
    SecretStatus remove(const QString& setting, const QString& login) override;

    void setAvailable(bool available) { available_ = available; }
    bool isAvailable() const { return available_; }
    // Item key -> secret.
    const QHash<QString, QString>& items() const { return items_; }
    QString item(const QString& setting, const QString& login) const;
    bool contains(const QString& setting, const QString& login) const;
    int writeCount() const { return writes_; }

private:
    QHash<QString, QString> items_;
    bool available_ = true;
    int writes_ = 0;
};

// The process-wide store: the desktop one unless replaced. GUI thread.
SecretStore& secretStore();
// Replaces the current store; nullptr goes back to the desktop store.
void setSecretStore(std::unique_ptr<SecretStore> store);

} // namespace brenvik::platform
