/*
 * Reads and writes single values of the organization, main and installer stores. The organization
 * getters fetch a raw QVariant through readValue, which uses the thread's shared store while a
 * SettingsReadScope lives, and convert it by their own rules; the setters go through writeValue.
 * The shared store is reached by a thread-local pointer, so a scope must end on the thread it
 * began on.
 */
#include "service/settings.h"

#include "platform/settingsstores.h"

#include <QVariant>

using brenvik::platform::openInstallerStore;
using brenvik::platform::openOrganizationStore;

namespace {

// The store of this thread's outermost SettingsReadScope (null: none).
thread_local QSettings* scopedStore = nullptr;

QVariant readValue(const QString& key)
{
    if (scopedStore)
        return scopedStore->value(key);
    return openOrganizationStore()->value(key);
}

void writeValue(const QString& key, const QVariant& value)
{
    auto store = openOrganizationStore();
    store->setValue(key, value);
    // Flushes the value now; otherwise it could reach storage only after the access restriction
    // below.
    store->sync();
    // The store may hold a scrambled password: keep it to its owner.
    brenvik::platform::restrictToOwner(*store);
}

} // namespace

SettingsReadScope::SettingsReadScope()
{
    if (scopedStore)
        return;
    store_ = openOrganizationStore();
    scopedStore = store_.get();
}

SettingsReadScope::~SettingsReadScope()
{
    // A nested scope holds no store and leaves the pointer alone. The outermost clears it before
    // store_ is destroyed, so no read meets a dangling pointer.
    if (store_)
        scopedStore = nullptr;
}

QString getSettingString(const QString& key, const QString& defaultValue)
{
    const QVariant v = readValue(key);
    if (!v.isValid())
        return defaultValue;
    if (v.type() == QVariant::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return v.toString();
}

int getSettingInt(const QString& key, int defaultValue)
{
    const QVariant v = readValue(key);
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    // Only an absent key gives defaultValue: with a default of 5, " 12 " reads as 12, but "abc" or
    // an empty text as 0.
    const int n = v.toString().trimmed().toInt(&ok, 10);
    return ok ? n : 0;
}

int mainStoreInt(const QString& key, int defaultValue)
{
    bool ok = false;
    const int value = brenvik::platform::openMainStore()->value(key, defaultValue).toInt(&ok);
    return ok ? value : defaultValue;
}

bool getSettingBool(const QString& key, bool defaultValue)
{
    const QVariant v = readValue(key);
    if (!v.isValid())
        return defaultValue;
    switch (v.type()) {
    case QVariant::Bool:
        return v.toBool();
    case QVariant::Int:
    case QVariant::LongLong:
    case QVariant::UInt:
    case QVariant::ULongLong:
        return v.toLongLong() != 0;
    default: {
        const QString text = v.toString();
        // Other text counts as true, even "no" or "00".
        return !(text.isEmpty() || text == QLatin1String("0")
                 || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    }
    }
}

void setSettingString(const QString& key, const QString& value) { writeValue(key, value); }

void setSettingBool(const QString& key, bool value)
{
    writeValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

QString getInstallerString(const QString& key, const QString& defaultValue)
{
    const QVariant v = openInstallerStore()->value(key);
    return v.isValid() ? v.toString() : defaultValue;
}
