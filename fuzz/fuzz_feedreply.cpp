// The analytics feed's reply framing over arbitrary bytes, fed the way the
// client reads its socket. The first byte picks the piece size, so heads
// and bodies split anywhere are exercised as well.

#include "player/feedframing.h"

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
        const QByteArray bytes(reinterpret_cast<const char*>(data + pos), int(size - pos < piece ? size - pos : piece));
        if (bytes.startsWith("HTTP/1.1"))
            buffer = bytes;
        else
            buffer.append(bytes);
        for (;;) {
            const int before = buffer.size();
            QString text;
            const FeedCut cut = cutFeedReply(buffer, &text);
            if (cut == FeedCut::Error)
                return 0; // the client reconnects
            if (cut == FeedCut::Incomplete) {
                if (buffer.size() != before)
                    std::abort();
                break;
            }
            // A reply always shrinks the buffer by at least its head.
            if (buffer.size() >= before || text.contains(QChar(0)))
                std::abort();
        }
        // What waits is bounded by the head and body limits (plus one piece).
        if (buffer.size() > MaxHeadBytes + MaxFeedBodyBytes + 4 + 256)
            std::abort();
    }
    return 0;
}
