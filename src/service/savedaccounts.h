#pragma once

// The saved accounts of the setting "users": a JSON array of records
// {"login", "password", "autologin"}, written as indented JSON. The login
// dialog and the settings dialog's accounts page read and write them here.
// Passwords go through passwordstore.h.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace accounts {

inline const QString LoginMember = QStringLiteral("login");
inline const QString PasswordMember = QStringLiteral("password");
inline const QString AutologinMember = QStringLiteral("autologin");

// A "users" text: its array, or no accounts when it is none.
QJsonArray parse(const QString& text);
QString toText(const QJsonArray& accounts);

// The stored "users" (no accounts when absent or not an array), and the write.
QJsonArray read();
void write(const QJsonArray& accounts);

QString loginOf(const QJsonValue& account);
// Whether the record carries automatic login: a JSON true only.
bool hasAutologin(const QJsonValue& account);
QStringList logins(const QJsonArray& accounts);
// The position of the first record of that login; -1 when none.
int indexOf(const QJsonArray& accounts, const QString& login);
// The login of the last record with automatic login; empty when none.
QString autologinAccount(const QJsonArray& accounts);

} // namespace accounts
