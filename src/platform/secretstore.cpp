/*
 * Keeps secrets under a "setting/login" key, either in the desktop's secret service or in memory.
 * The keychain store builds a job for each call, runJob() turns its asynchronous end into a
 * blocking wait, and statusOf() reduces the outcome to Ok, NotFound or Unavailable. The first
 * timeout sets timedOut_, after which read, write and remove answer at once without starting a
 * job. secretStore() hands out the current store and makes a keychain one when none is set.
 */
#include "platform/secretstore.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <qt5keychain/keychain.h>

namespace brenvik::platform {

QString SecretStore::itemKey(const QString& setting, const QString& login)
{
    // For example "password" and "ivan" give "password/ivan".
    return setting + QLatin1Char('/') + login;
}

// --- KeychainSecretStore ----------------------------------------------------

namespace {

struct JobOutcome {
    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Runs the job to its end or to the time limit. The job deletes itself once
// it finishes, also when that happens after we stopped waiting.
std::shared_ptr<JobOutcome> runJob(QKeychain::Job* job, int timeoutMs)
{
    // Shared with the handler below, so the result does not depend on which side lets go of it
    // last.
    auto outcome = std::make_shared<JobOutcome>();
    QEventLoop loop;
    // The loop is the connection's context object: once runJob() returns and the loop is
    // destroyed, a job that ends late no longer reaches this handler or its reference to the loop.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* finished) {
        outcome->done = true;
        outcome->error = finished->error();
        // Only a read job carries text; for write and delete jobs the cast gives null and the text
        // stays empty.
        if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
            outcome->text = reader->textData();
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    // When the job ends inside start(), quit() comes before exec() and has no effect on it; `done`
    // is therefore tested first, or the wait would last until the timer fires. User input is held
    // back during the wait, while other events are still handled.
    job->start();
    // Some failures are reported from within start().
    if (!outcome->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

SecretStatus statusOf(const JobOutcome& outcome)
{
    // Tested first, because after a timeout `error` still holds only its initial value.
    if (!outcome.done)
        return SecretStatus::Unavailable;
    switch (outcome.error) {
    case QKeychain::NoError:
        return SecretStatus::Ok;
    case QKeychain::EntryNotFound:
        return SecretStatus::NotFound;
    default:
        // On Linux every "no usable store" case comes back as OtherError,
        // a locked collection as AccessDenied.
        return SecretStatus::Unavailable;
    }
}

} // namespace

KeychainSecretStore::KeychainSecretStore(const QString& service, int timeoutMs)
    : service_(service), timeoutMs_(timeoutMs)
{
}

QString KeychainSecretStore::defaultService() { return QStringLiteral("Бренвик"); }

SecretStatus KeychainSecretStore::read(const QString& setting, const QString& login, QString* secret)
{
    if (timedOut_)
        return SecretStatus::Unavailable;
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(itemKey(setting, login));
    const auto outcome = runJob(job, timeoutMs_);
    // Any answer, even an error, leaves the store in use; only a job that did not finish in time
    // shuts it off.
    timedOut_ = !outcome->done;
    const SecretStatus status = statusOf(*outcome);
    // On any other status the caller's string keeps its old value.
    if (status == SecretStatus::Ok && secret)
        *secret = outcome->text;
    // A missing entry is an ordinary answer and is not logged. The number -1 stands for a timeout.
    if (status == SecretStatus::Unavailable)
        qDebug() << "secret store: read failed" << (outcome->done ? int(outcome->error) : -1);
    return status;
}

SecretStatus KeychainSecretStore::write(const QString& setting, const QString& login, const QString& secret)
{
    if (timedOut_)
        return SecretStatus::Unavailable;
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(itemKey(setting, login));
    job->setTextData(secret);
    const auto outcome = runJob(job, timeoutMs_);
    timedOut_ = !outcome->done;
    const SecretStatus status = statusOf(*outcome);
    if (status != SecretStatus::Ok)
        qDebug() << "secret store: write failed" << (outcome->done ? int(outcome->error) : -1);
    // A write never answers "not found".
    return status == SecretStatus::NotFound ? SecretStatus::Unavailable : status;
}

SecretStatus KeychainSecretStore::remove(const QString& setting, const QString& login)
{
    if (timedOut_)
        return SecretStatus::Unavailable;
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(itemKey(setting, login));
    const auto outcome = runJob(job, timeoutMs_);
    timedOut_ = !outcome->done;
    return statusOf(*outcome);
}

// --- MemorySecretStore ------------------------------------------------------

SecretStatus MemorySecretStore::read(const QString& setting, const QString& login, QString* secret)
{
    if (!available_)
        return SecretStatus::Unavailable;
    const auto it = items_.constFind(itemKey(setting, login));
    if (it == items_.constEnd())
        return SecretStatus::NotFound;
    if (secret)
        *secret = *it;
    return SecretStatus::Ok;
}

SecretStatus MemorySecretStore::write(const QString& setting, const QString& login, const QString& secret)
{
    if (!available_)
        return SecretStatus::Unavailable;
    // Counts accepted writes, including those that overwrite a secret; writes refused as
    // unavailable are not counted.
    ++writes_;
    items_.insert(itemKey(setting, login), secret);
    return SecretStatus::Ok;
}

SecretStatus MemorySecretStore::remove(const QString& setting, const QString& login)
{
    if (!available_)
        return SecretStatus::Unavailable;
    // QHash::remove() returns how many entries it took out, so 0 becomes NotFound.
    return items_.remove(itemKey(setting, login)) ? SecretStatus::Ok : SecretStatus::NotFound;
}

QString MemorySecretStore::item(const QString& setting, const QString& login) const
{
    // An absent item gives a null string; contains() tells it apart from a stored empty one.
    return items_.value(itemKey(setting, login));
}

bool MemorySecretStore::contains(const QString& setting, const QString& login) const
{
    return items_.contains(itemKey(setting, login));
}

// --- the current store ------------------------------------------------------

namespace {
std::unique_ptr<SecretStore>& currentStore()
{
    static std::unique_ptr<SecretStore> store;
    return store;
}
} // namespace

SecretStore& secretStore()
{
    auto& store = currentStore();
    // Also taken after setSecretStore(nullptr); the new keychain store starts with timedOut_
    // cleared.
    if (!store)
        store = std::make_unique<KeychainSecretStore>();
    return *store;
}

void setSecretStore(std::unique_ptr<SecretStore> store)
{
    // Destroys the previous store, so references obtained from secretStore() before this call must
    // not be used afterwards.
    currentStore() = std::move(store);
}

} // namespace brenvik::platform
