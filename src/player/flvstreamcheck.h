#pragma once

// What the tags of an FLV stream say against playing it, read as a decoder
// would read them: a picture size past the bound, given in the metadata, in
// a decoder configuration record or in parameter sets sent in-band (Annex B
// or behind length prefixes; H.264, HEVC, MPEG-4 part 2 and Sorenson
// H.263), a size that cannot be read, a flood of tags that carry no media at
// all, or far more bytes than the media time they cover can carry. Both
// stream threads put one beside their FLV reader for the whole stream; once
// it refuses, it stays so.

#include "player/flvtagreader.h"

#include <QElapsedTimer>
#include <QSize>
#include <QString>

#include <cstdint>

struct AnnouncedSize;

class FlvStreamCheck
{
public:
    // Tags without a byte of picture or sound are given up on after this
    // much of them, or after this long of them.
    static constexpr qint64 MaxBytesWithoutMedia = 2 * 1024 * 1024;
    static constexpr qint64 MaxMsWithoutMedia = 5000;
    // The bytes a stream may carry for its media time: transport::maxMediaBytes().
    // A live stream's media time counts no further ahead of its wall time than this.
    static constexpr qint64 LiveLeadMs = 2000;
    // Steps between time stamps count up to this; a larger step back re-anchors.
    static constexpr qint64 MaxStepMs = 10000;

    explicit FlvStreamCheck(qint64 maxPixels) : maxPixels_(maxPixels) {}

    // Live: the media time is also held to the time the stream has taken.
    void setLive(bool live) { live_ = live; }
    // The "onMetaData" size (0: not given) and video codec id (-1: not
    // named). Judged only for codecs whose decoder takes the size from the
    // container; the others read theirs from the stream, checked as it comes.
    void metadata(int width, int height, int videoCodecId);
    void metadata(const FlvMetadata& meta) { metadata(meta.width, meta.height, meta.videoCodecId); }
    // A video tag's data, any frame type and codec, and its time stamp.
    void videoTag(const char* data, int size, int64_t timestampMs);
    // An audio tag's data from its format byte on.
    void audioTag(uint8_t format, const char* data, int size, int64_t timestampMs);
    // After the bytes have gone through the reader.
    void bytesRead(qint64 bytes);
    // From outside: the stream cannot be read at all.
    void refuse(const QString& reason);

    bool refused() const { return !reason_.isEmpty(); }
    // What the trace says of the refusal.
    const QString& reason() const { return reason_; }
    // The size refused, where it was read (empty otherwise).
    QSize refusedSize() const { return refusedSize_; }
    bool mediaSeen() const { return mediaSeen_; }
    // The metadata's size where it may be taken as the picture's, else empty.
    QSize metadataSize() const;

    // The codec's decoder reads the picture size from the stream, not the container.
    static bool takesSizeFromStream(int flvCodecId);

private:
    void configurationRecord(int codecId, const uint8_t* data, int size);
    void parameterSets(int codecId, const uint8_t* data, int size, int lengthSize);
    void sorensonPicture(const uint8_t* data, int size);
    void checkSize(qint64 width, qint64 height);
    void check(const AnnouncedSize& size);
    void judgeMetadata(int videoCodecId);
    void tagTime(int64_t timestampMs);

    const qint64 maxPixels_;
    QString reason_;
    QSize refusedSize_;
    int lengthSize_ = 0;  // of the last configuration record; 0: the units are Annex B
    bool mediaSeen_ = false;
    qint64 bytesWithoutMedia_ = 0;
    QElapsedTimer sinceFirstBytes_;
    bool live_ = false;
    int metaWidth_ = 0;
    int metaHeight_ = 0;
    bool metadataPending_ = false;     // given without a codec id: judged at the first video tag
    qint64 bytes_ = 0;
    qint64 mediaMs_ = 0;               // the time stamps' forward steps, added up
    int64_t lastTimestamp_ = 0;
    bool timestampSeen_ = false;
};
