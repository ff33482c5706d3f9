/*
 * Keeps JSON arrays and objects as text values in the main store. Reading fetches the text,
 * rejoins it if it came back as a list, parses it and checks the kind of document; writing wraps
 * the value in a document and saves its text. The store is opened anew for each call, so nothing
 * is cached between calls.
 */
#include "mainwindow/jsontextsettings.h"

#include "platform/settingsstores.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Overwrites *document even when the parse fails, so callers pass a local and copy out only after
// checking the kind.
bool parseDocument(const QString& text, QJsonDocument* document)
{
    if (text.isEmpty())
        return false;
    QJsonParseError error;
    *document = QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError;
}

void writeText(const QString& key, const QJsonDocument& document)
{
    const auto store = brenvik::platform::openMainStore();
    store->setValue(key, QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
}

} // namespace

QString readSettingText(const QString& key)
{
    const auto store = brenvik::platform::openMainStore();
    // Unquoted [1,2] arrives as "[1" and "2]"; joining gives "[1, 2]", which parses to the same
    // array.
    const QVariant value = store->value(key, QString());
    // A hand-edited INI line with bare commas comes back as a list.
    const QString text = value.type() == QVariant::StringList
        ? value.toStringList().join(QStringLiteral(", "))
        : value.toString();
    qDebug().noquote() << key << text;
    return text;
}

bool parseJsonArrayText(const QString& text, QJsonArray* array)
{
    QJsonDocument document;
    if (!parseDocument(text, &document) || !document.isArray())
        return false;
    *array = document.array();
    return true;
}

bool parseJsonObjectText(const QString& text, QJsonObject* object)
{
    QJsonDocument document;
    if (!parseDocument(text, &document) || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

QJsonArray readJsonArraySetting(const QString& key)
{
    QJsonArray array;
    // The result can be ignored: a failed parse leaves the array empty.
    parseJsonArrayText(readSettingText(key), &array);
    return array;
}

QJsonObject readJsonObjectSetting(const QString& key)
{
    QJsonObject object;
    parseJsonObjectText(readSettingText(key), &object);
    return object;
}

void writeJsonSetting(const QString& key, const QJsonArray& array)
{
    writeText(key, QJsonDocument(array));
}

void writeJsonSetting(const QString& key, const QJsonObject& object)
{
    writeText(key, QJsonDocument(object));
}
