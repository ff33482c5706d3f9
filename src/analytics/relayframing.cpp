#include "analytics/relayframing.h"

#include "analytics/relaysettings.h"

#include <QtEndian>

namespace analytics {

RelayFrame readRelayFrame(const QByteArray& buffer, int& offset, QJsonDocument* document)
{
    if (offset < 0 || buffer.size() - offset < 4)
        return RelayFrame::Incomplete;
    const qint32 n = qFromBigEndian<qint32>(buffer.constData() + offset);
    if (n < 0 || n > RelayMaxMessageSize)
        return RelayFrame::BadLength;
    // Both sides are at most the buffer's size: no overflow.
    if (buffer.size() - offset - 4 < n)
        return RelayFrame::Incomplete;
    QByteArray payload = buffer.mid(offset + 4, n);
    offset += 4 + n;
    const int nul = payload.indexOf('\0');
    if (nul >= 0)
        payload.truncate(nul);
    *document = QJsonDocument::fromJson(payload);
    return RelayFrame::Message;
}

} // namespace analytics
