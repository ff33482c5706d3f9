#include "events/onlineeventstream.h"

#include <QJsonDocument>

QList<QJsonObject> OnlineEventStream::append(const QByteArray& bytes, bool* overflow)
{
    if (overflow)
        *overflow = false;
    buffer_.append(bytes);
    QList<QJsonObject> objects;
    static const QByteArray terminator("}\0", 2);
    int start = 0;
    for (;;) {
        const int open = buffer_.indexOf('{', start);
        if (open < 0) {
            // Nothing here can begin an object.
            start = buffer_.size();
            break;
        }
        start = open;
        const int close = buffer_.indexOf(terminator, open + 1);
        if (close < 0)
            break;
        objects.append(QJsonDocument::fromJson(buffer_.mid(open, close + 1 - open)).object());
        start = close + 2;
    }
    buffer_.remove(0, start);
    if (buffer_.size() > MaxPendingBytes) {
        buffer_.clear();
        if (overflow)
            *overflow = true;
    }
    return objects;
}

bool OnlineEventStream::isEvent(const QJsonObject& object)
{
    return object.value(QStringLiteral("Qt")).toString().isEmpty();
}
