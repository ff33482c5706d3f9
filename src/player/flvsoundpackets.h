#pragma once

// The sound of an FLV stream as decoder packets: the decoder chosen by the
// first audio tag's format byte (flvSound), with the rate, channels and
// sample size the table gives and, for AAC, the sequence header of that tag
// as its configuration; then every audio tag's data as the packets that
// decoder takes (AAC frames without their packet type byte, MP3 split into
// frames, every other format a tag at a time). The GPU stream thread feeds
// them to its audio decoding thread.

#include "player/flvsound.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVPacket;

class FlvSoundPackets
{
public:
    FlvSoundPackets() = default;
    ~FlvSoundPackets();
    FlvSoundPackets(const FlvSoundPackets&) = delete;
    FlvSoundPackets& operator=(const FlvSoundPackets&) = delete;

    // A new opened decoder for the stream whose first audio tag has the
    // format byte `flags` and the data after it; the caller owns it. Null
    // when the format has no decoder or it does not open (`error` says why).
    AVCodecContext* openDecoder(std::uint8_t flags, const char* data, int size, QString* error = nullptr);
    const FlvSound& sound() const { return sound_; }
    bool isOpen() const { return sound_.known() && opened_; }

    // The packets of one audio tag's data (after its format byte), each
    // handed to `out`, which takes it. A later AAC sequence header goes with
    // the next packet as new configuration.
    void packetsOf(const char* data, int size, int64_t timestampMs, const std::function<void(AVPacket*)>& out);

private:
    void emitPacket(const uint8_t* data, int size, int64_t timestampMs, const std::function<void(AVPacket*)>& out);

    FlvSound sound_;
    bool opened_ = false;
    QByteArray config_;                        // the AAC configuration in use
    QByteArray newConfig_;                     // a later one, for the next packet
    QByteArray padded_;                        // a tag's MP3 data with the padding the parser reads
    AVCodecParserContext* parser_ = nullptr;   // MP3
    AVCodecContext* parserContext_ = nullptr;  // the parser's own, not the decoder's
};
