// The body decoder over arbitrary bytes, fed in pieces and drained with a
// room whose sizes the first byte picks: one pull never makes more than its
// room, a broken stream stays broken, and no compressed byte waits forever
// while there is room.

#include "transport/bodydecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // A total of a few steps (the program's bounds are larger): every path
    // to it is the same, and a run that fills it stays cheap.
    constexpr qint64 Limit = 150000;
    const size_t piece = 1 + data[0] % 97;
    const qint64 room = 1 + qint64(data[0]) * 331;
    transport::BodyDecoder decoder;
    QByteArray out;
    bool broken = false;
    for (size_t at = 1; at < size && out.size() < Limit; at += piece) {
        decoder.push(reinterpret_cast<const char*>(data + at), qint64(std::min(piece, size - at)));
        while (decoder.pending() && out.size() < Limit) {
            const int before = out.size();
            const transport::BodyDecoder::Result result = decoder.pull(&out, room);
            if (out.size() - before > room || (broken && result != transport::BodyDecoder::Broken)) {
                std::fprintf(stderr, "decoder past its room or changed its mind\n");
                std::abort();
            }
            if (result == transport::BodyDecoder::Broken) {
                broken = true;
                break;
            }
            // What waits after a pull with room left makes nothing more now.
            if (out.size() - before < room && decoder.pending()) {
                std::fprintf(stderr, "decoder kept input it could inflate\n");
                std::abort();
            }
        }
        if (broken)
            break;
    }
    return 0;
}
