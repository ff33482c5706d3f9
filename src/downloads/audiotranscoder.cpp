#include "downloads/audiotranscoder.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// A packet's time stamp that lies within this of where the samples so far
// end is taken as jitter and the count goes on; past it the sound follows
// the time stamp: a lost packet or a short hole is made up with silence, a
// longer one stays a gap, a repeat is dropped. So the sound is never more
// than this off its picture.
constexpr int64_t JitterSamples = AudioTranscoder::OutputRate / 10;
constexpr int64_t MaxSilenceSamples = AudioTranscoder::OutputRate;

QString averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

AudioTranscoder::~AudioTranscoder() { release(); }

bool AudioTranscoder::needed(int codecId, const char* format)
{
    const AVOutputFormat* muxer = av_guess_format(format, nullptr, nullptr);
    return muxer && avformat_query_codec(muxer, AVCodecID(codecId), FF_COMPLIANCE_NORMAL) != 1;
}

int AudioTranscoder::fail(const QString& what, int code)
{
    error_ = QStringLiteral("%1: %2").arg(what, averror(code));
    qDebug() << "AudioTranscoder:" << error_;
    release();
    return code;
}

int AudioTranscoder::open(const AVCodecParameters* input, AVRational inputTimeBase, bool globalHeader)
{
    release();
    inputTimeBase_ = inputTimeBase;
    const AVCodec* decoder = avcodec_find_decoder(input->codec_id);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!decoder || !encoder)
        return fail(QStringLiteral("no decoder or no AAC encoder"), AVERROR_DECODER_NOT_FOUND);
    decoder_ = avcodec_alloc_context3(decoder);
    encoder_ = avcodec_alloc_context3(encoder);
    decoded_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!decoder_ || !encoder_ || !decoded_ || !packet_)
        return fail(QStringLiteral("out of memory"), AVERROR(ENOMEM));
    int rc = avcodec_parameters_to_context(decoder_, input);
    if (rc < 0)
        return fail(QStringLiteral("decoder parameters"), rc);
    if (decoder_->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&decoder_->ch_layout, 1);
    if (decoder_->sample_rate <= 0)
        decoder_->sample_rate = 8000;
    decoder_->pkt_timebase = inputTimeBase;
    if ((rc = avcodec_open2(decoder_, decoder, nullptr)) < 0)
        return fail(QStringLiteral("the sound decoder does not open"), rc);

    encoder_->sample_rate = OutputRate;
    av_channel_layout_default(&encoder_->ch_layout, 1);
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->bit_rate = 32000;
    encoder_->time_base = timeBase();
    if (globalHeader)
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(encoder_, encoder, nullptr)) < 0)
        return fail(QStringLiteral("the AAC encoder does not open"), rc);

    rc = swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt, OutputRate,
                             &decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
    if (rc < 0 || (rc = swr_init(resampler_)) < 0)
        return fail(QStringLiteral("the resampler does not open"), rc);
    fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, 1, encoder_->frame_size > 0 ? encoder_->frame_size : 1024);
    if (!fifo_)
        return fail(QStringLiteral("out of memory"), AVERROR(ENOMEM));
    nextPts_ = INT64_MIN;
    flushed_ = false;
    return 0;
}

int AudioTranscoder::copyParameters(AVCodecParameters* output) const
{
    return encoder_ ? avcodec_parameters_from_context(output, encoder_) : AVERROR(EINVAL);
}

int AudioTranscoder::send(const uint8_t* data, int size, int64_t pts, const PacketSink& sink)
{
    if (!encoder_ || flushed_ || size <= 0)
        return encoder_ ? 0 : AVERROR(EINVAL);
    // Where the packet lies against the samples so far (before packet_ is
    // filled: a resync encodes through it).
    const int64_t at = av_rescale_q(pts, inputTimeBase_, timeBase());
    if (nextPts_ == INT64_MIN) {
        nextPts_ = at;
    } else {
        const int64_t end = nextPts_ + av_audio_fifo_size(fifo_) + swr_get_delay(resampler_, OutputRate);
        if (at - end > MaxSilenceSamples) {
            const int rc = resync(at, sink);
            if (rc < 0)
                return rc;
        } else if (at - end > JitterSamples) {
            const int rc = writeSilence(int(at - end));
            if (rc < 0)
                return rc;
        } else if (end - at > JitterSamples) {
            qDebug() << "AudioTranscoder: a sound packet" << (end - at) << "samples behind is dropped";
            return 0;
        }
    }
    av_packet_unref(packet_);
    int rc = av_new_packet(packet_, size);
    if (rc < 0)
        return fail(QStringLiteral("out of memory"), rc);
    std::memcpy(packet_->data, data, size_t(size));
    packet_->pts = packet_->dts = pts;
    rc = avcodec_send_packet(decoder_, packet_);
    av_packet_unref(packet_);
    if (rc < 0) {
        qDebug() << "AudioTranscoder: a sound packet does not decode:" << averror(rc);
        return 0;  // dropped, as a player would
    }
    while ((rc = avcodec_receive_frame(decoder_, decoded_)) >= 0) {
        const int room = swr_get_out_samples(resampler_, decoded_->nb_samples);
        uint8_t* out = nullptr;
        if (room > 0 && av_samples_alloc(&out, nullptr, 1, room, encoder_->sample_fmt, 0) >= 0) {
            const int made = swr_convert(resampler_, &out, room, const_cast<const uint8_t**>(decoded_->extended_data),
                                         decoded_->nb_samples);
            if (made > 0)
                av_audio_fifo_write(fifo_, reinterpret_cast<void**>(&out), made);
            av_freep(&out);
        }
        av_frame_unref(decoded_);
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
        return fail(QStringLiteral("sound decoding"), rc);
    return encodeFrames(false, sink);
}

// A gap in the sound: what is held is encoded, its last frame filled with
// silence, and the samples after the gap start at `at`.
int AudioTranscoder::resync(int64_t at, const PacketSink& sink)
{
    // The few samples the resampler holds come out after the gap: a
    // millisecond late, not worth a restart of the resampler.
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    const int partial = av_audio_fifo_size(fifo_) % frameSize;
    int rc = partial > 0 ? writeSilence(frameSize - partial) : 0;
    if (rc >= 0)
        rc = encodeFrames(false, sink);
    if (rc < 0)
        return rc;
    qDebug() << "AudioTranscoder: the sound steps by" << (at - nextPts_) << "samples";
    nextPts_ = std::max(nextPts_, at);
    return 0;
}

// `samples` of made-up silence behind what the FIFO holds.
int AudioTranscoder::writeSilence(int samples)
{
    uint8_t* silence = nullptr;
    if (av_samples_alloc(&silence, nullptr, 1, samples, encoder_->sample_fmt, 0) < 0)
        return fail(QStringLiteral("out of memory"), AVERROR(ENOMEM));
    av_samples_set_silence(&silence, 0, samples, 1, encoder_->sample_fmt);
    av_audio_fifo_write(fifo_, reinterpret_cast<void**>(&silence), samples);
    av_freep(&silence);
    return 0;
}

// What the resampler holds back, into the FIFO.
int AudioTranscoder::drainResampler()
{
    const int room = swr_get_out_samples(resampler_, 0);
    uint8_t* out = nullptr;
    if (room <= 0)
        return 0;
    if (av_samples_alloc(&out, nullptr, 1, room, encoder_->sample_fmt, 0) < 0)
        return AVERROR(ENOMEM);
    const int made = swr_convert(resampler_, &out, room, nullptr, 0);
    if (made > 0)
        av_audio_fifo_write(fifo_, reinterpret_cast<void**>(&out), made);
    av_freep(&out);
    return 0;
}

// Whole encoder frames from the FIFO; `all` sends the rest as a short last frame.
int AudioTranscoder::encodeFrames(bool all, const PacketSink& sink)
{
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= frameSize || (all && av_audio_fifo_size(fifo_) > 0)) {
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return fail(QStringLiteral("out of memory"), AVERROR(ENOMEM));
        // The last frame is short: the encoder pads it and its packet keeps the real length.
        const int n = std::min(frameSize, av_audio_fifo_size(fifo_));
        frame->nb_samples = n;
        frame->format = encoder_->sample_fmt;
        frame->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
        int rc = av_frame_get_buffer(frame, 0);
        if (rc >= 0) {
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->data), n);
            frame->pts = nextPts_;
            nextPts_ += n;
            rc = avcodec_send_frame(encoder_, frame);
        }
        av_frame_free(&frame);
        if (rc < 0)
            return fail(QStringLiteral("sound encoding"), rc);
        if ((rc = drainEncoder(sink)) < 0)
            return rc;
    }
    return 0;
}

int AudioTranscoder::drainEncoder(const PacketSink& sink)
{
    int rc;
    while ((rc = avcodec_receive_packet(encoder_, packet_)) >= 0) {
        const int written = sink(packet_);
        av_packet_unref(packet_);
        if (written < 0)
            return written;
    }
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? 0 : fail(QStringLiteral("sound encoding"), rc);
}

int AudioTranscoder::flush(const PacketSink& sink)
{
    if (!encoder_ || flushed_)
        return 0;
    flushed_ = true;
    if (nextPts_ == INT64_MIN)
        return 0;
    drainResampler();
    int rc = encodeFrames(true, sink);
    if (rc < 0)
        return rc;
    rc = avcodec_send_frame(encoder_, nullptr);
    if (rc < 0)
        return fail(QStringLiteral("sound encoding"), rc);
    return drainEncoder(sink);
}

void AudioTranscoder::release()
{
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
    swr_free(&resampler_);
    if (fifo_)
        av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
}
