// The relay client's framing over arbitrary bytes, read the way VAClient
// reads its socket. The first byte picks the piece size, so that heads and
// payloads split anywhere are exercised as well.

#include "analytics/relayframing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    QByteArray buffer;
    for (size_t pos = 1; pos < size; pos += piece) {
        buffer.append(reinterpret_cast<const char*>(data + pos), int(size - pos < piece ? size - pos : piece));
        int offset = 0;
        for (;;) {
            QJsonDocument document;
            const int before = offset;
            const analytics::RelayFrame frame = analytics::readRelayFrame(buffer, offset, &document);
            if (frame == analytics::RelayFrame::BadLength)
                return 0; // the client drops the connection
            if (frame == analytics::RelayFrame::Incomplete) {
                if (offset != before)
                    std::abort();
                break;
            }
            if (offset < before + 4 || offset > buffer.size())
                std::abort();
        }
        buffer.remove(0, offset);
    }
    return 0;
}
