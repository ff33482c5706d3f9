#pragma once

// Accessors of the organization settings store. Each call opens the store,
// does its one read or write and closes it; callable from any thread.

#include <QString>

QString getSettingString(const QString& key, const QString& defaultValue = QString());
int getSettingInt(const QString& key, int defaultValue = 0);
bool getSettingBool(const QString& key, bool defaultValue = false);
void setSettingString(const QString& key, const QString& value);
void setSettingBool(const QString& key, bool value);

// An integer of the main store (stream tuning keys); defaultValue when the
// key is absent or its value is not a number.
int mainStoreInt(const QString& key, int defaultValue);

// A text value of the installer's read-only key ("AppName", "AppServer", …).
QString getInstallerString(const QString& key, const QString& defaultValue = QString());
