#pragma once

// The relay's framing: a 4-byte big-endian length, then that many bytes of
// UTF-8 JSON (cut at the first NUL), built under the relay's bounds.

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace analytics {

// A relay document is an array of one object per tile of a grid: what one
// may cost to build.
inline constexpr int RelayMaxDepth = 16;
inline constexpr int RelayMaxItems = 256;

enum class RelayFrame {
    Incomplete, // the buffer holds no whole message from `offset` on
    BadLength,  // the head asks for a negative length or more than RelayMaxMessageSize
    Message,    // `*document` is the message (null when not JSON or past the bounds); `offset` moved past it
};

// Reads the message that starts at `offset` of `buffer`; why its payload
// gave a null document goes to `*refusal` (empty when it gave one).
RelayFrame readRelayFrame(const QByteArray& buffer, int& offset, QJsonDocument* document,
                          QString* refusal = nullptr);

} // namespace analytics
