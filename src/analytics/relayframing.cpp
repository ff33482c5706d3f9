/*
 * Cuts one length-prefixed message out of a growing buffer and parses it under fixed bounds,
 * leaving the caller to loop until Incomplete.
 */
#include "analytics/relayframing.h"

#include "analytics/relaysettings.h"
#include "service/boundedjson.h"

#include <QtEndian>

#include <cstring>

namespace analytics {

RelayFrame readRelayFrame(const QByteArray& buffer, int& offset, QJsonDocument* document, QString* refusal)
{
    if (offset < 0 || buffer.size() - offset < 4)
        return RelayFrame::Incomplete;
    const qint32 n = qFromBigEndian<qint32>(buffer.constData() + offset);
    // Tested before waiting for the payload, so an impossible length is reported from the four
    // head bytes alone.
    if (n < 0 || n > RelayMaxMessageSize)
        return RelayFrame::BadLength;
    // Both sides are at most the buffer's size: no overflow.
    if (buffer.size() - offset - 4 < n)
        return RelayFrame::Incomplete;
    const char* payload = buffer.constData() + offset + 4;
    // Moved before parsing: a 10-byte payload advances it by 14 even when its JSON is refused, so
    // the next call starts at the next head.
    offset += 4 + n;
    const char* nul = static_cast<const char*>(memchr(payload, '\0', size_t(n)));
    const int length = nul ? int(nul - payload) : n;
    service::JsonBounds bounds;
    bounds.maxDepth = RelayMaxDepth;
    bounds.maxItems = RelayMaxItems;
    // Read in place: the payload is not copied first.
    const service::BoundedJson read = service::readBoundedJson(QByteArray::fromRawData(payload, length), bounds);
    *document = read.ok() ? read.document : QJsonDocument();
    if (refusal)
        *refusal = read.error;
    return RelayFrame::Message;
}

} // namespace analytics
