#pragma once

// A clip's video (or audio) packets read once into memory, and a pacing clock that never
// waits, for the benchmarks that decode the same packets as the client does.

#include "player/ffmpegvideothread.h"

#include <atomic>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct BenchClip
{
    AVFormatContext* format = nullptr;
    int index = -1;
    std::vector<AVPacket*> packets;

    BenchClip() = default;
    BenchClip(const BenchClip&) = delete;
    BenchClip& operator=(const BenchClip&) = delete;
    ~BenchClip()
    {
        for (AVPacket*& packet : packets)
            av_packet_free(&packet);
        avformat_close_input(&format);
    }

    bool load(const char* path, AVMediaType type = AVMEDIA_TYPE_VIDEO)
    {
        if (avformat_open_input(&format, path, nullptr, nullptr) < 0 || avformat_find_stream_info(format, nullptr) < 0)
            return false;
        index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        while (index >= 0 && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index)
                packets.push_back(av_packet_clone(packet));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return !packets.empty();
    }
    // threadCount 0 keeps libavcodec's default.
    AVCodecContext* openDecoder(int threadCount = 0) const
    {
        const AVCodecParameters* par = format->streams[index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, par);
        ctx->pkt_timebase = format->streams[index]->time_base;
        if (threadCount > 0)
            ctx->thread_count = threadCount;
        avcodec_open2(ctx, codec, nullptr);
        return ctx;
    }
    AVRational timeBase() const { return format->streams[index]->time_base; }
};

// No pacing: time passes only when the pacing sleeps, which it then does not need to.
class NoWaitClock : public PacingClock
{
public:
    qint64 nowMicroseconds() override { return now_.load(); }
    void sleepMicroseconds(qint64 micros, const std::atomic<bool>&) override { now_.fetch_add(micros); }

private:
    std::atomic<qint64> now_{0};
};
