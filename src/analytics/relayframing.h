#pragma once

// The relay's framing: a 4-byte big-endian length, then that many bytes of
// UTF-8 JSON (cut at the first NUL).

#include <QByteArray>
#include <QJsonDocument>

namespace analytics {

enum class RelayFrame {
    Incomplete, // the buffer holds no whole message from `offset` on
    BadLength,  // the head asks for a negative length or more than RelayMaxMessageSize
    Message,    // `*document` is the message (null when not JSON); `offset` moved past it
};

// Reads the message that starts at `offset` of `buffer`.
RelayFrame readRelayFrame(const QByteArray& buffer, int& offset, QJsonDocument* document);

} // namespace analytics
