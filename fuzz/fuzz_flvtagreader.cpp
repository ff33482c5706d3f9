// The FLV tag reader over arbitrary bytes. The first byte picks the piece
// size, so that tags split anywhere are exercised as well.

#include "player/flvtagreader.h"

#include <cstddef>
#include <cstdint>

namespace {

class TouchingSink : public FlvTagSink
{
public:
    void flvAccessUnit(QByteArray&& annexB, int64_t timestampMs, bool keyFrame) override
    {
        sum_ += uint8_t(annexB.isEmpty() ? 0 : annexB.back()) + uint64_t(timestampMs) + (keyFrame ? 1 : 0);
    }
    void flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs) override
    {
        sum_ += format + uint64_t(timestampMs);
        if (size > 0)
            sum_ += uint8_t(data[0]) + uint8_t(data[size - 1]);
    }
    uint64_t sum_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    TouchingSink sink;
    FlvTagReader reader(&sink);
    for (size_t pos = 1; pos < size; pos += piece)
        reader.parse(reinterpret_cast<const char*>(data + pos), int(size - pos < piece ? size - pos : piece));
    reader.finish();
    return 0;
}
