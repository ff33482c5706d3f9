// The bounded inflater over arbitrary bytes, fed in pieces whose sizes the
// first byte picks: it never writes past its bound, and what it reports is
// final.

#include "service/boundedinflater.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // A bound of a few steps (the program's is 1 MiB): every path to it is
    // the same, and a run that fills it stays cheap.
    constexpr qint64 Limit = 150000;
    const size_t piece = 1 + data[0] % 97;
    BoundedInflater inflater(Limit);
    QByteArray out;
    BoundedInflater::Result last = BoundedInflater::Ok;
    for (size_t at = 1; at < size; at += piece) {
        const QByteArray chunk(reinterpret_cast<const char*>(data + at), int(std::min(piece, size - at)));
        const BoundedInflater::Result result = inflater.feed(chunk, &out);
        if (out.size() > Limit || (last != BoundedInflater::Ok && result != last)) {
            std::fprintf(stderr, "inflater past its bound or changed its mind\n");
            std::abort();
        }
        last = result;
    }
    return 0;
}
