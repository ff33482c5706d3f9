/*
 * Turns the audio tags of one FLV stream into libavcodec packets. openDecoder must run first and
 * runs once: it fixes sound_, which packetsOf then switches on, and for MP3 it also makes the
 * parser packetsOf needs. Packets leave through emitPacket, which copies the bytes, so the tag's
 * buffer need not outlive the call. config_ and newConfig_ carry AAC configuration from one tag to
 * the next, so tags must come in stream order.
 */
#include "player/flvsoundpackets.h"

#include <QString>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace {

constexpr AVRational Milliseconds{1, 1000};  // FLV time stamps

} // namespace

FlvSoundPackets::~FlvSoundPackets()
{
    // Both calls accept null, which is what they get for formats other than MP3.
    av_parser_close(parser_);
    avcodec_free_context(&parserContext_);
}

AVCodecContext* FlvSoundPackets::openDecoder(std::uint8_t flags, const char* data, int size, QString* error)
{
    const auto fail = [error](const QString& why) -> AVCodecContext* {
        if (error)
            *error = why;
        return nullptr;
    };
    if (opened_)
        return fail(QStringLiteral("opened already"));
    // Set before the codec lookup, so a failed attempt uses the object up too: a second call is
    // refused whatever the first returned.
    opened_ = true;
    sound_ = flvSound(flags);
    const AVCodec* codec = sound_.known() ? avcodec_find_decoder(sound_.codec) : nullptr;
    if (!codec)
        return fail(QStringLiteral("no decoder for the sound %1").arg(QLatin1String(flvSoundName(sound_.format))));
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder)
        return fail(QStringLiteral("no memory"));
    av_channel_layout_uninit(&decoder->ch_layout);
    av_channel_layout_default(&decoder->ch_layout, sound_.channels);
    decoder->sample_rate = sound_.sampleRate;
    decoder->bits_per_coded_sample = sound_.bitsPerSample;
    // emitPacket writes FLV milliseconds into pts and dts, so the decoder is told that unit.
    decoder->pkt_timebase = Milliseconds;
    // AAC: the first tag is its sequence header, the decoder's configuration.
    if (sound_.codec == AV_CODEC_ID_AAC && size > 1 && data[0] == 0) {
        // The packet type byte is left out: data of 00 12 10 gives the configuration 12 10.
        // packetsOf compares later headers with this copy.
        config_ = QByteArray(data + 1, size - 1);
        // libavcodec wants zeroed padding behind extradata, not counted in extradata_size. It must
        // come from av_malloc's family, because freeing the context frees it.
        decoder->extradata = static_cast<uint8_t*>(av_mallocz(size_t(config_.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (decoder->extradata) {
            std::memcpy(decoder->extradata, config_.constData(), size_t(config_.size()));
            decoder->extradata_size = int(config_.size());
        }
    }
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        avcodec_free_context(&decoder);
        return fail(QStringLiteral("avcodec_open2: error (audio) %1").arg(QLatin1String(codec->name)));
    }
    if (sound_.codec == AV_CODEC_ID_MP3) {
        parser_ = av_parser_init(AV_CODEC_ID_MP3);
        // When either allocation fails the decoder is still returned, and packetsOf gives no
        // packets for MP3.
        parserContext_ = parser_ ? avcodec_alloc_context3(nullptr) : nullptr;
        if (parser_)
            parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    return decoder;
}

void FlvSoundPackets::packetsOf(const char* data, int size, int64_t timestampMs,
                                const std::function<void(AVPacket*)>& out)
{
    if (!isOpen() || size <= 0 || !data)
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    switch (sound_.codec) {
    case AV_CODEC_ID_AAC:
        // A sequence header is the decoder's configuration, not a frame.
        if (bytes[0] == 0) {
            // A header gives no packet of its own. A repeat of the configuration in use is
            // ignored, so cameras that resend it do not reconfigure the decoder.
            const QByteArray config(data + 1, size - 1);
            if (config != config_)
                newConfig_ = config;
        } else if (size > 1) {
            emitPacket(bytes + 1, size - 1, timestampMs, out);
        }
        return;
    case AV_CODEC_ID_MP3:
        break;
    default:
        // A tag of whole frames: PCM, G.711, ADPCM, Nellymoser, Speex.
        emitPacket(bytes, size, timestampMs, out);
        return;
    }
    if (!parser_ || !parserContext_)
        return;
    // The parser reads past what it is given: the tag's bytes go to it padded.
    padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(padded_.data(), data, size_t(size));
    // resize() leaves new bytes uninitialised, so the padding is zeroed by hand.
    std::memset(padded_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    bytes = reinterpret_cast<const uint8_t*>(padded_.constData());
    while (size > 0) {
        uint8_t* frame = nullptr;
        int frameSize = 0;
        // The tag has one time stamp, so each frame found in it gets the same one.
        const int used = av_parser_parse2(parser_, parserContext_, &frame, &frameSize, bytes, size, timestampMs,
                                          timestampMs, -1);
        if (used < 0)
            break;
        bytes += used;
        size -= used;
        if (frameSize > 0)
            emitPacket(frame, frameSize, timestampMs, out);
        // A pass that neither consumes nor yields would repeat forever.
        if (used == 0 && frameSize == 0)
            break;
    }
}

void FlvSoundPackets::emitPacket(const uint8_t* data, int size, int64_t timestampMs,
                                 const std::function<void(AVPacket*)>& out)
{
    AVPacket* packet = av_packet_alloc();
    // A packet that cannot be allocated is dropped, and newConfig_ stays set for the next one.
    if (!packet || av_new_packet(packet, size) < 0) {
        av_packet_free(&packet);
        return;
    }
    std::memcpy(packet->data, data, size_t(size));
    packet->pts = timestampMs;
    packet->dts = timestampMs;
    packet->pos = -1;
    if (!newConfig_.isEmpty()) {
        uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, size_t(newConfig_.size()));
        if (side)
            std::memcpy(side, newConfig_.constData(), size_t(newConfig_.size()));
        // The configuration goes out once; from here packetsOf compares new headers with it.
        config_ = newConfig_;
        newConfig_.clear();
    }
    out(packet);
}
