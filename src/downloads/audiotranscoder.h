#pragma once

// Turns sound that an MP4 file cannot carry as it is (G.711 mu-law and A-law
// from IP cameras) into AAC with FFmpeg's own encoder: decoded, resampled to
// a rate MP4 players accept, encoded in frames of the encoder's size. The
// output's time stamps count samples and follow the input's time stamps
// past a jitter of 0.1 s: a lost packet is made up with silence, a gap of
// more than a second stays a gap. One stream, one thread.

#include <QString>

#include <cstdint>
#include <functional>

extern "C" {
#include <libavutil/rational.h>
}

struct AVAudioFifo;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class AudioTranscoder
{
public:
    static constexpr int OutputRate = 16000;

    AudioTranscoder() = default;
    ~AudioTranscoder();
    AudioTranscoder(const AudioTranscoder&) = delete;
    AudioTranscoder& operator=(const AudioTranscoder&) = delete;

    // True when `codecId` (an AVCodecID) has to be transcoded for the muxer `format`.
    static bool needed(int codecId, const char* format);

    // Opens the decoder for `input` and the AAC encoder; `globalHeader` when
    // the muxer wants the configuration in the stream parameters.
    int open(const AVCodecParameters* input, AVRational inputTimeBase, bool globalHeader);
    bool isOpen() const { return encoder_ != nullptr; }
    // The encoder's description, for the output stream.
    int copyParameters(AVCodecParameters* output) const;
    AVRational timeBase() const { return AVRational{1, OutputRate}; }
    QString errorString() const { return error_; }

    using PacketSink = std::function<int(AVPacket*)>;
    // One input packet (time stamp in the input time base); encoded packets
    // go to `sink` (time stamps in timeBase()). A negative result ends the work.
    int send(const uint8_t* data, int size, int64_t pts, const PacketSink& sink);
    // The held samples as a short last frame, and the encoder's delay.
    int flush(const PacketSink& sink);

private:
    int encodeFrames(bool all, const PacketSink& sink);
    int resync(int64_t at, const PacketSink& sink);
    int writeSilence(int samples);
    int drainResampler();
    int drainEncoder(const PacketSink& sink);
    int fail(const QString& what, int code);
    void release();

    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVRational inputTimeBase_{1, 1000};
    int64_t nextPts_ = INT64_MIN;   // in timeBase(): the next encoded sample's time
    bool flushed_ = false;
    QString error_;
};
