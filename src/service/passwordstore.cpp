/*
 * Keeps passwords in the secret store under a setting and a login, and falls back to a scrambled
 * form that the caller writes into the setting. Reading takes the scrambled form first and asks
 * the store only when the setting is empty. A scrambled form that is read can be moved into the
 * store, and the setting is blanked only after the store has accepted the password, so a failed
 * write loses nothing.
 */
#include "service/passwordstore.h"

#include "service/passwordscrambling.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "platform/secretstore.h"

#include <QDebug>

using brenvik::platform::SecretStatus;
using brenvik::platform::secretStore;

namespace {

const QString LoginMember = QStringLiteral("login");
const QString PasswordMember = QStringLiteral("password");

// The password without moving anything.
QString recall(const QString& setting, const QString& login, const QString& stored)
{
    // A scrambled form wins over a secret in the store, which is not even asked then.
    if (!stored.isEmpty())
        return unscramblePassword(stored);
    QString secret;
    if (secretStore().read(setting, login, &secret) == SecretStatus::Ok)
        return secret;
    return QString();
}

} // namespace

QString storePassword(const QString& setting, const QString& login, const QString& password)
{
    // The old secret has to go too: the setting becomes empty, and recall() would then find that
    // secret in the store.
    if (password.isEmpty()) {
        secretStore().remove(setting, login);
        return QString();
    }
    if (secretStore().write(setting, login, password) == SecretStatus::Ok)
        return QString();
    qDebug() << "no secret store: keeping the scrambled password in" << setting;
    return scramblePassword(password);
}

QString loadPassword(const QString& setting, const QString& login, const QString& stored, bool* moved)
{
    if (moved)
        *moved = false;
    const QString password = recall(setting, login, stored);
    // An empty stored form means the password came from the store already, so there is nothing to
    // move.
    if (!stored.isEmpty() && !password.isEmpty()
        && secretStore().write(setting, login, password) == SecretStatus::Ok) {
        qDebug() << "moved the scrambled password of" << setting << "into the secret store";
        if (moved)
            *moved = true;
    }
    return password;
}

void forgetPassword(const QString& setting, const QString& login)
{
    secretStore().remove(setting, login);
}

QString rememberedPassword(const QString& login)
{
    bool moved = false;
    const QString password =
        loadPassword(keys::Password, login, getSettingString(keys::Password, QString()), &moved);
    if (moved)
        setSettingString(keys::Password, QString());
    return password;
}

void setRememberedPassword(const QString& login, const QString& password)
{
    setSettingString(keys::Password, storePassword(keys::Password, login, password));
}

// Both places are cleared, since recall() would find the password in whichever one was left.
void forgetRememberedPassword(const QString& login)
{
    forgetPassword(keys::Password, login);
    setSettingString(keys::Password, QString());
}

// Reads without moving: the record is const here, so a scrambled form could not be blanked in it.
QString accountPassword(const QJsonObject& account)
{
    return recall(keys::Users, account.value(LoginMember).toString(),
                  account.value(PasswordMember).toString());
}

void setAccountPassword(QJsonObject* account, const QString& password)
{
    if (!account)
        return;
    // The record must already hold its login, which is part of the key in the store.
    account->insert(PasswordMember,
                    storePassword(keys::Users, account->value(LoginMember).toString(), password));
}

bool moveAccountPasswordsToStore(QJsonArray* accounts)
{
    if (!accounts)
        return false;
    bool changed = false;
    for (int i = 0; i < accounts->size(); ++i) {
        QJsonObject account = accounts->at(i).toObject();
        const QString stored = account.value(PasswordMember).toString();
        if (stored.isEmpty())
            continue;
        bool moved = false;
        // Called for the move alone; the password it returns is not needed.
        loadPassword(keys::Users, account.value(LoginMember).toString(), stored, &moved);
        if (!moved)
            break; // no store: keep every scrambled form
        account.insert(PasswordMember, QString());
        // toObject() gave a copy, so the blanked record has to be put back into the array.
        accounts->replace(i, account);
        changed = true;
    }
    // Stays true when the loop stopped early after some records had been moved, so that their
    // blanking gets written.
    return changed;
}
