// The FLV tag reader over arbitrary bytes. The first byte picks the piece
// size, so that tags split anywhere are exercised as well; the same bytes
// read in one piece must report the same.

#include "player/flvtagreader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A running hash of every call and of the bytes it hands over.
class TouchingSink : public FlvTagSink
{
public:
    void flvVideoCodec(int codecId) override { mix(1, uint64_t(codecId)); }
    void flvAudioCodec(int codecId) override { mix(2, uint64_t(codecId)); }
    void flvScriptTag(const QByteArray& name) override { mixBytes(3, name.constData(), int(name.size())); }
    void flvParameterSets(int codecId, const QByteArray& annexB) override
    {
        mix(4, uint64_t(codecId));
        mixBytes(4, annexB.constData(), int(annexB.size()));
    }
    void flvAccessUnit(QByteArray&& annexB, int64_t timestampMs, bool keyFrame) override
    {
        mix(5, uint64_t(timestampMs) * 2 + (keyFrame ? 1 : 0));
        mixBytes(5, annexB.constData(), int(annexB.size()));
    }
    void flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs) override
    {
        mix(6, uint64_t(timestampMs) * 256 + format);
        mixBytes(6, data, size);
    }
    void flvFailed(const QString& error) override { mixBytes(7, error.toUtf8().constData(), error.size()); }

    uint64_t hash = 14695981039346656037ull;

private:
    void mix(int kind, uint64_t value)
    {
        hash = (hash ^ uint64_t(kind)) * 1099511628211ull;
        hash = (hash ^ value) * 1099511628211ull;
    }
    void mixBytes(int kind, const char* data, int size)
    {
        mix(kind, uint64_t(size));
        for (int i = 0; i < size; ++i)
            hash = (hash ^ uint8_t(data[i])) * 1099511628211ull;
    }
};

uint64_t readAll(const uint8_t* data, size_t size, size_t piece)
{
    TouchingSink sink;
    FlvTagReader reader(&sink);
    for (size_t pos = 0; pos < size; pos += piece)
        reader.parse(reinterpret_cast<const char*>(data + pos), int(size - pos < piece ? size - pos : piece));
    reader.finish();
    return sink.hash;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    if (readAll(data + 1, size - 1, piece) != readAll(data + 1, size - 1, size))
        std::abort();
    return 0;
}
