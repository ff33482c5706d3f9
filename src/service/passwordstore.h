#pragma once

// Remembered passwords: the last entered one (setting "password") and those
// of the saved accounts (setting "users"). A password goes to the desktop
// secret store, keyed by its setting and login, and the setting then holds an
// empty password; where no secret store answers, the setting holds the
// scrambled form. A scrambled form found in the settings (older versions, or
// a time without a store) is moved into the store and blanked.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Stores `password` for (setting, login) and returns what the setting itself
// is to hold: empty when the secret store took it (or the password is empty),
// else the scrambled form.
QString storePassword(const QString& setting, const QString& login, const QString& password);

// The password for (setting, login), given what the setting holds. A
// scrambled form is unscrambled and moved into the store; *moved then tells
// the caller to blank the setting. An empty form is looked up in the store.
QString loadPassword(const QString& setting, const QString& login, const QString& stored,
                     bool* moved = nullptr);

// Removes the secret of (setting, login) from the store.
void forgetPassword(const QString& setting, const QString& login);

// The setting "password", which belongs to the login in "login".
QString rememberedPassword(const QString& login);
void setRememberedPassword(const QString& login, const QString& password);
void forgetRememberedPassword(const QString& login);

// One saved account of "users" ({"login", "password", "autologin"}).
QString accountPassword(const QJsonObject& account);
void setAccountPassword(QJsonObject* account, const QString& password);
// Moves the scrambled passwords of the saved accounts into the store and
// blanks them; true when an entry changed (the caller writes "users" again).
bool moveAccountPasswordsToStore(QJsonArray* accounts);
