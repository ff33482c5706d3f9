#pragma once

// JSON from outside read under a bound on what building it may cost: its
// nesting, the values it holds, and, for a list of which only so many items
// were asked, the items taken. One pass over the bytes counts these before
// any document is built, so that a reply of a million rows costs the rows
// asked for, and a reply past a bound costs nothing but the pass.

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace service {

constexpr int MaxJsonDepth = 64;
// A reply's bytes (counted after decompression) and values, unless its call
// sizes them from its own data.
constexpr qint64 MaxJsonBytes = 32 * 1024 * 1024;
// About as many as a reply under that byte bound holds of real rows.
constexpr qint64 MaxJsonValues = 1000000;
// A reply that is one record (settings, a URL, a camera's PTZ, a session).
constexpr qint64 MaxRecordJsonValues = 20000;

struct JsonBounds
{
    // The text itself; a web API call's transfer stops reading past it.
    qint64 maxBytes = MaxJsonBytes;
    int maxDepth = MaxJsonDepth;
    // Values (objects, arrays, keys, texts, numbers, literals) in what is built.
    qint64 maxValues = MaxJsonValues;
    // Of a top-level array, the items built; those after are dropped unread.
    // 0 or less: all of them.
    int maxItems = 0;
    // Of a top-level array, the items it may hold; one more refuses the
    // reply. 0 or less: any number.
    qint64 maxRecords = 0;
};

struct BoundedJson
{
    QJsonDocument document;
    // Empty when the document was built.
    QString error;
    // Items of a top-level array dropped unread (at least one when not 0).
    bool itemsDropped = false;
    bool ok() const { return error.isEmpty(); }
};

// The bounds of a reply that is one record.
inline JsonBounds recordJsonBounds()
{
    JsonBounds bounds;
    bounds.maxValues = MaxRecordJsonValues;
    return bounds;
}

BoundedJson readBoundedJson(const QByteArray& bytes, const JsonBounds& bounds = JsonBounds());

} // namespace service
