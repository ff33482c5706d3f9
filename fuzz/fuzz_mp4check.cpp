// The top-level box walks that check a downloaded MP4 body, over arbitrary
// bytes: the file check, and the walk that follows a body as it arrives (in
// pieces whose size the first byte picks), which must tell the same end
// whatever the pieces.

#include "downloads/mp4check.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

struct Walked {
    qint64 used = 0;
    bool whole = false;
    qint64 expected = -1;
};

Walked walk(const char* data, qint64 size, qint64 piece)
{
    Mp4BoxWalk walker;
    Walked out;
    for (qint64 pos = 0; pos < size; pos += piece) {
        const qint64 n = size - pos < piece ? size - pos : piece;
        const bool wasWhole = walker.whole();
        const qint64 used = walker.feed(data + pos, n);
        if (used < 0 || used > n || (wasWhole && used != 0) || (used < n && !walker.whole()))
            __builtin_trap();
        out.used += used;
    }
    out.whole = walker.whole();
    out.expected = walker.expectedBytes();
    if (out.whole && out.expected != out.used)
        __builtin_trap();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    if (buffer.open(QIODevice::ReadOnly))
        checkMp4Boxes(&buffer);
    if (size > 1) {
        const auto* body = reinterpret_cast<const char*>(data + 1);
        const qint64 length = qint64(size - 1);
        const Walked atOnce = walk(body, length, length);
        const Walked inPieces = walk(body, length, data[0] == 0 ? 1 : data[0]);
        if (atOnce.used != inPieces.used || atOnce.whole != inPieces.whole)
            __builtin_trap();
    }
    return 0;
}
