// The GPU stream thread's sound over arbitrary bytes: the FLV tag reader,
// the decoder the first audio tag chooses (flvSound) and every later tag's
// packets decoded by it. The first byte picks the piece size.

#include "player/flvsoundpackets.h"
#include "player/flvtagreader.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

class SoundSink : public FlvTagSink
{
public:
    SoundSink() : reader(this) {}
    ~SoundSink() override
    {
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
    void flvAccessUnit(QByteArray&&, int64_t, bool) override {}
    void flvAudio(uint8_t format, const char* data, int size, int64_t ms) override
    {
        if (!tried) {
            tried = true;
            decoder = packets.openDecoder(format, data, size);
            frame = av_frame_alloc();
        }
        if (!decoder || !frame)
            return;
        packets.packetsOf(data, size, ms, [this](AVPacket* packet) {
            if (avcodec_send_packet(decoder, packet) >= 0) {
                while (avcodec_receive_frame(decoder, frame) >= 0)
                    av_frame_unref(frame);
            }
            av_packet_free(&packet);
        });
    }

    FlvTagReader reader;
    FlvSoundPackets packets;
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    bool tried = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    SoundSink sink;
    for (size_t pos = 1; pos < size; pos += piece) {
        const int n = int(size - pos < piece ? size - pos : piece);
        sink.reader.parse(reinterpret_cast<const char*>(data + pos), n);
    }
    sink.reader.finish();
    return 0;
}
