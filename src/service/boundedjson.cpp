#include "service/boundedjson.h"

#include "service/networkerrors.h"

#include <QJsonParseError>

namespace service {

BoundedJson readBoundedJson(const QByteArray& bytes, const JsonBounds& bounds)
{
    BoundedJson result;
    if (bytes.size() > bounds.maxBytes) {
        result.error = replyTooLargeMessage(bounds.maxBytes);
        return result;
    }
    const char* const data = bytes.constData();
    const int size = bytes.size();
    int depth = 0;
    qint64 values = 0;
    bool topArray = false;
    // Separators of the top-level array's items: one fewer than its items.
    qint64 separators = 0;
    int cutAt = -1;
    for (int i = 0; i < size && cutAt < 0; ++i) {
        const char c = data[i];
        switch (c) {
        case '"':
            // A text (or key) is one value, however long; its escapes hide no quote.
            ++values;
            for (++i; i < size && data[i] != '"'; ++i) {
                if (data[i] == '\\')
                    ++i;
            }
            break;
        case '{':
        case '[':
            ++values;
            if (++depth > bounds.maxDepth) {
                result.error = QStringLiteral("Ответ сервера вложен глубже %1 уровней").arg(bounds.maxDepth);
                return result;
            }
            if (depth == 1 && c == '[')
                topArray = true;
            break;
        case '}':
        case ']':
            --depth;
            break;
        case ',':
            // Each comma begins one more value (or pair); a scalar is counted here.
            ++values;
            if (depth == 1 && topArray) {
                ++separators;
                if (bounds.maxRecords > 0 && separators >= bounds.maxRecords) {
                    result.error = QStringLiteral("Ответ сервера больше %1 записей").arg(bounds.maxRecords);
                    return result;
                }
                if (bounds.maxItems > 0 && separators >= bounds.maxItems)
                    cutAt = i;
            }
            break;
        default:
            break;
        }
        if (values > bounds.maxValues) {
            result.error = QStringLiteral("Ответ сервера больше %1 значений").arg(bounds.maxValues);
            return result;
        }
    }
    QJsonParseError parseError{};
    if (cutAt >= 0) {
        // The items asked for, closed where the next one would begin.
        QByteArray head = bytes.left(cutAt);
        head.append(']');
        result.document = QJsonDocument::fromJson(head, &parseError);
        result.itemsDropped = true;
    } else {
        result.document = QJsonDocument::fromJson(bytes, &parseError);
    }
    if (parseError.error != QJsonParseError::NoError) {
        result.document = QJsonDocument();
        result.itemsDropped = false;
        result.error = unreadableReplyMessage(parseError.offset);
    }
    return result;
}

} // namespace service
