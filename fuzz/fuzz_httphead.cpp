// The check of a reply's head over arbitrary bytes, cut into lines at "\n"
// as libcurl hands them over. The first byte picks the body bound. Whatever
// comes, no more lines or bytes than the bounds are taken before a verdict,
// a refusal stays a refusal, and a whole head's framing is inside its bound.

#include "transport/headcheck.h"
#include "transport/readers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qint64 bound = data[0] == 0 ? 0 : qint64(data[0]) * 1000;
    transport::HeadCheck check(bound);
    const char* at = reinterpret_cast<const char*>(data + 1);
    const char* end = reinterpret_cast<const char*>(data + size);
    int lines = 0;
    qint64 bytes = 0;
    bool refused = false;
    while (at < end) {
        const char* newline = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
        const char* next = newline ? newline + 1 : end;
        const transport::HeadCheck::Step step = check.line(at, qint64(next - at));
        ++lines;
        bytes += next - at;
        at = next;
        if (refused && step != transport::HeadCheck::Step::Refused)
            std::abort();
        if (step == transport::HeadCheck::Step::Refused) {
            if (check.refusal() == transport::Failure::None)
                std::abort();
            refused = true;
            continue;
        }
        if (lines > transport::MaxHeadLines || bytes > transport::MaxHeadBytes)
            std::abort();
        if (step == transport::HeadCheck::Step::Done) {
            if (check.status() < 200 || check.status() > 999)
                std::abort();
            if (check.contentLength() < -1 || (bound > 0 && check.contentLength() > bound))
                std::abort();
            if (check.chunked() && check.contentLength() >= 0)
                std::abort();
            if (check.interimReplies() > transport::MaxInterimReplies)
                std::abort();
        }
    }
    // The reading of a length alone.
    const QByteArray value(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const qint64 length = transport::HeadCheck::readLength(value, bound);
    if (length < -2 || (bound > 0 && length > bound))
        std::abort();
    return 0;
}
