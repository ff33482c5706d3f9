#pragma once

// Shared pieces of the player tests: a virtual clock for the pacing, real
// packets read from the media fixtures, and a decoder for them.

#include "player/ffmpegvideothread.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace playertest {

inline QString mediaPath(const char* name)
{
    return QStringLiteral(BRENVIK_MEDIA_DIR "/") + QLatin1String(name);
}

// Time moves only when somebody sleeps (or advance() is called): pacing
// decisions are exact and nothing waits for real.
class VirtualClock : public PacingClock
{
public:
    qint64 nowMicroseconds() override { return now_.load(); }
    void sleepMicroseconds(qint64 micros, const std::atomic<bool>&) override
    {
        now_.fetch_add(micros);
        slept_.fetch_add(micros);
    }
    void advanceMs(int ms) { now_.fetch_add(qint64(ms) * 1000); }
    double sleptMs() const { return double(slept_.load()) / 1000.0; }

private:
    std::atomic<qint64> now_{0};
    std::atomic<qint64> slept_{0};
};

// The packets of the first stream of one kind in a media file (or stream URL).
class StreamPackets
{
public:
    StreamPackets(const QString& url, AVMediaType type, int maxPackets = 1 << 30)
    {
        if (avformat_open_input(&format_, url.toUtf8().constData(), nullptr, nullptr) < 0)
            return;
        if (avformat_find_stream_info(format_, nullptr) < 0)
            return;
        index_ = av_find_best_stream(format_, type, -1, -1, nullptr, 0);
        if (index_ < 0)
            return;
        AVPacket* packet = av_packet_alloc();
        while (packets_.size() < maxPackets && av_read_frame(format_, packet) >= 0) {
            if (packet->stream_index == index_)
                packets_.append(av_packet_clone(packet));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    ~StreamPackets()
    {
        for (AVPacket* p : qAsConst(packets_))
            av_packet_free(&p);
        avformat_close_input(&format_);
    }
    StreamPackets(const StreamPackets&) = delete;
    StreamPackets& operator=(const StreamPackets&) = delete;

    bool isValid() const { return !packets_.isEmpty(); }
    int count() const { return packets_.size(); }
    AVPacket* at(int i) const { return packets_.at(i); }
    AVPacket* clone(int i) const { return av_packet_clone(packets_.at(i)); }
    AVRational timeBase() const { return format_->streams[index_]->time_base; }

    // A new decoder opened as the stream thread opens it; the caller frees it.
    AVCodecContext* openDecoder() const { return openDecoder(format_->streams[index_]); }

    static AVCodecContext* openDecoder(const AVStream* stream)
    {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            return nullptr;
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, stream->codecpar);
        ctx->pkt_timebase = stream->time_base;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            avcodec_free_context(&ctx);
        return ctx;
    }

private:
    AVFormatContext* format_ = nullptr;
    int index_ = -1;
    QList<AVPacket*> packets_;
};

class VideoPackets : public StreamPackets
{
public:
    explicit VideoPackets(const QString& url, int maxPackets = 1 << 30)
        : StreamPackets(url, AVMEDIA_TYPE_VIDEO, maxPackets)
    {
    }
};

// What the decoded-frame hook saw.
struct HandedFrame
{
    qint64 pts;
    int width;
    int height;
    bool key;
    qint64 wallMs;
};

} // namespace playertest
