#pragma once

// Accessors of the organization settings store. Each call opens the store,
// does its one read or write and closes it; callable from any thread.

#include <QString>

#include <memory>

class QSettings;

// While one lives on a thread, the reads of the organization store on that
// thread share one open store instead of opening it for each read (a grid
// of tiles reads a few options per tile). Writes still open their own, and
// the shared store sees them. Nested scopes share the outermost one's store.
class SettingsReadScope
{
public:
    SettingsReadScope();
    ~SettingsReadScope();
    SettingsReadScope(const SettingsReadScope&) = delete;
    SettingsReadScope& operator=(const SettingsReadScope&) = delete;

private:
    std::unique_ptr<QSettings> store_;
};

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
