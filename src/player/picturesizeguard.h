#pragma once

// Stands between an FLV input that libavformat has just opened and its
// demuxer until the stream's picture size is known: the "onMetaData" size and
// the parameter sets in front of the first key frame are read from the bytes
// as they pass, and a size past the bound ends the input before the stream
// analysis (whose probing decoders no option reaches for streams the demuxer
// adds later) or any decoder sees a picture of it.

#include "player/flvtagreader.h"

#include <QSize>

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

    // The announced size past the bound, empty while none.
    QSize refusedSize() const { return refused_; }
    // Every byte is passed on unread from here on.
    bool watching() const { return watching_; }

    // Bytes read before the guard stops watching when no configuration record came.
    static constexpr qint64 WatchBytes = 4 * 1024 * 1024;

private:
    PictureSizeGuard(AVFormatContext* format, qint64 maxPixels);
    static int read(void* opaque, uint8_t* buffer, int size);
    void check(int width, int height);

    void flvScriptTag(const QByteArray& name) override;
    void flvParameterSets(int codecId, const QByteArray& annexB) override;
    void flvAccessUnit(QByteArray&& annexB, int64_t timestampMs, bool keyFrame) override;
    void flvAudio(uint8_t, const char*, int, int64_t) override {}
    void flvFailed(const QString&) override { watching_ = false; }

    AVFormatContext* format_;
    AVIOContext* inner_;
    AVIOContext* outer_ = nullptr;
    const qint64 maxPixels_;
    FlvTagReader reader_;
    bool watching_ = true;
    qint64 watched_ = 0;
    QSize refused_;
    AVCodecID codec_ = AV_CODEC_ID_NONE;
};
