#pragma once

// Stands between an FLV input that libavformat has just opened and its
// demuxer, from the stream analysis (whose probing decoders no option
// reaches for streams the demuxer adds later) to the end of the stream:
// every tag is read as it passes, and a picture size past the bound (in the
// "onMetaData" array, a configuration record or parameter sets in-band, at
// the start or later), one that cannot be read, a flood of tags without
// media or more bytes than their media time carries ends the input before a
// decoder sees it.

#include "player/flvstreamcheck.h"
#include "player/flvtagreader.h"

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

class PictureSizeGuard : private FlvTagSink
{
public:
    // Puts a guard in front of the input of `format` (null: not an FLV input,
    // or no memory; the input is left as it is).
    static std::unique_ptr<PictureSizeGuard> install(AVFormatContext* format, qint64 maxPixels);
    // Gives the input back its own I/O; before avformat_close_input.
    ~PictureSizeGuard() override;
    PictureSizeGuard(const PictureSizeGuard&) = delete;
    PictureSizeGuard& operator=(const PictureSizeGuard&) = delete;

    // Why the input was ended, empty while it was not.
    QString refusal() const { return check_.reason(); }
    QSize refusedSize() const { return check_.refusedSize(); }
    // A live input: its media time is held to its wall time too.
    void setLive(bool live) { check_.setLive(live); }
    // Every byte is passed on unread from here on.
    void stopWatching() { watching_ = false; }
    bool watching() const { return watching_; }
    // The first byte of the first audio tag read (-1: none yet): its sound format (flvSound).
    int firstSoundFlags() const { return firstSoundFlags_; }
    // The FLV codec id of the first video tag read (-1: none yet).
    int firstVideoCodecId() const { return firstVideoCodecId_; }

private:
    PictureSizeGuard(AVFormatContext* format, qint64 maxPixels);
    static int read(void* opaque, uint8_t* buffer, int size);

    void flvScriptTag(const QByteArray& name) override;
    void flvVideoTag(const char* data, int size) override;
    void flvAccessUnit(QByteArray&&, int64_t, bool) override {}
    void flvAudio(uint8_t format, const char* data, int size, int64_t ms) override
    {
        if (firstSoundFlags_ < 0)
            firstSoundFlags_ = format;
        check_.audioTag(format, data, size, ms);
    }
    void flvFailed(const QString& error) override { check_.refuse(error); }

    AVFormatContext* format_;
    AVIOContext* inner_;
    AVIOContext* outer_ = nullptr;
    FlvTagReader reader_;
    FlvStreamCheck check_;
    bool watching_ = true;
    bool videoSeen_ = false;
    int firstSoundFlags_ = -1;
    int firstVideoCodecId_ = -1;
    static constexpr int BufferSize = 32 * 1024;
    QByteArray held_;         // read from the input; passed on from heldOffset_
    int heldOffset_ = 0;
    int releasable_ = 0;      // bytes from heldOffset_ on that end a whole tag
    uint8_t piece_[BufferSize];
};
