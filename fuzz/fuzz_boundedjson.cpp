// JSON read under bounds over arbitrary bytes. The first byte picks the
// bounds (nesting, values and bytes, items kept or items allowed); the rest
// is the text. What is built keeps the bounds, and a text refused is never a
// document.

#include "service/boundedjson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The deepest nesting of a built value.
int depthOf(const QJsonValue& value)
{
    int deepest = 0;
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray())
            deepest = std::max(deepest, depthOf(v));
        return deepest + 1;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            deepest = std::max(deepest, depthOf(it.value()));
        return deepest + 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    service::JsonBounds bounds;
    bounds.maxDepth = 1 + (data[0] & 0x0f);
    // 1 to 6: items kept; 7: no more than 3 items allowed.
    const int items = (data[0] >> 4) & 0x07;
    if (items == 7)
        bounds.maxRecords = 3;
    else
        bounds.maxItems = items;
    const bool small = (data[0] & 0x80) != 0;
    bounds.maxValues = small ? 50 : service::MaxJsonValues;
    bounds.maxBytes = small ? 400 : service::MaxJsonBytes;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const service::BoundedJson read = service::readBoundedJson(text, bounds);
    if (!read.ok()) {
        if (!read.document.isNull() || read.itemsDropped)
            std::abort();
        return 0;
    }
    const QJsonValue top = read.document.isArray() ? QJsonValue(read.document.array())
                                                   : QJsonValue(read.document.object());
    if (depthOf(top) > bounds.maxDepth)
        std::abort();
    if (bounds.maxItems > 0 && read.document.isArray() && read.document.array().size() > bounds.maxItems)
        std::abort();
    if (bounds.maxRecords > 0 && read.document.isArray() && read.document.array().size() > bounds.maxRecords)
        std::abort();
    if (text.size() > bounds.maxBytes)
        std::abort();
    return 0;
}
