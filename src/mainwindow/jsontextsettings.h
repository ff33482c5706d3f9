#pragma once

// Structured settings of the main store: JSON documents kept as text in the
// indented form. A reader treats an absent, empty or unparseable text, or one
// holding the other kind of document, as nothing stored.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The text under `key` (empty when absent); it is written to the debug output.
QString readSettingText(const QString& key);

// The text parsed as JSON; false (and *array / *object untouched) when the
// text is empty, does not parse or holds the other kind of document.
bool parseJsonArrayText(const QString& text, QJsonArray* array);
bool parseJsonObjectText(const QString& text, QJsonObject* object);

// readSettingText then the parse; empty when nothing usable is stored.
QJsonArray readJsonArraySetting(const QString& key);
QJsonObject readJsonObjectSetting(const QString& key);

// Stores the document's indented text under `key`, replacing what was there.
void writeJsonSetting(const QString& key, const QJsonArray& array);
void writeJsonSetting(const QString& key, const QJsonObject& object);
