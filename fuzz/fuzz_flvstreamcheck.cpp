// The stream check behind the FLV tag reader, wired as the stream threads
// wire it, over arbitrary bytes; the same bytes go to the parameter set
// reader as Annex B and length-prefixed H.264 and HEVC units. The first byte
// picks the piece size.

#include "player/flvstreamcheck.h"
#include "player/flvtagreader.h"
#include "player/parametersets.h"

#include <cstddef>
#include <cstdint>

namespace {

class CheckingSink : public FlvTagSink
{
public:
    CheckingSink() : reader(this), check(7680LL * 4320LL) {}
    void flvScriptTag(const QByteArray&) override { check.metadata(reader.metadata()); }
    void flvVideoTag(const char* data, int size) override { check.videoTag(data, size, reader.tagTimestampMs()); }
    void flvAccessUnit(QByteArray&&, int64_t, bool) override {}
    void flvAudio(uint8_t format, const char* data, int size, int64_t ms) override
    {
        check.audioTag(format, data, size, ms);
    }

    FlvTagReader reader;
    FlvStreamCheck check;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    CheckingSink sink;
    for (size_t pos = 1; pos < size && !sink.check.refused(); pos += piece) {
        const int n = int(size - pos < piece ? size - pos : piece);
        sink.reader.parse(reinterpret_cast<const char*>(data + pos), n);
        sink.check.bytesRead(n);
    }
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    for (AVCodecID codec : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC}) {
        for (int lengthSize : {0, 1, 2, 4}) {
            const AnnouncedSize found = announcedPictureSize(codec, bytes, int(size - 1), lengthSize);
            (void)pictureSizeWithinBound(found, 7680LL * 4320LL);
        }
    }
    return 0;
}
