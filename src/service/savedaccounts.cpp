/*
 * Converts the saved accounts between the settings text and a JSON array, and searches that array
 * by login or automatic login. The searches work on the array they are given and do not read the
 * settings again.
 */
#include "service/savedaccounts.h"

#include "service/settings.h"
#include "service/settingskeys.h"

#include <QJsonDocument>

namespace accounts {

QJsonArray parse(const QString& text)
{
    // Text that does not parse gives a null document, whose array() is empty, just as for a JSON
    // object.
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

QString toText(const QJsonArray& accounts)
{
    return QString::fromUtf8(QJsonDocument(accounts).toJson(QJsonDocument::Indented));
}

QJsonArray read()
{
    return parse(getSettingString(keys::Users, QString()));
}

void write(const QJsonArray& accounts)
{
    setSettingString(keys::Users, toText(accounts));
}

QString loginOf(const QJsonValue& account)
{
    return account.toObject().value(LoginMember).toString();
}

bool hasAutologin(const QJsonValue& account)
{
    const QJsonValue mark = account.toObject().value(AutologinMember);
    return mark.isBool() && mark.toBool();
}

QStringList logins(const QJsonArray& accounts)
{
    QStringList list;
    // A record without a login adds an empty string, so positions match those in the array.
    for (const QJsonValue& account : accounts)
        list << loginOf(account);
    return list;
}

int indexOf(const QJsonArray& accounts, const QString& login)
{
    for (int i = 0; i < accounts.size(); ++i)
        if (loginOf(accounts.at(i)) == login)
            return i;
    return -1;
}

QString autologinAccount(const QJsonArray& accounts)
{
    QString login;
    // Runs to the end without a break, so a later marked record replaces an earlier one.
    for (const QJsonValue& account : accounts)
        if (hasAutologin(account))
            login = loginOf(account);
    return login;
}

} // namespace accounts
