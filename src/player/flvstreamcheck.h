#pragma once

// What the tags of an FLV stream say against playing it, read as a decoder
// would read them: a picture size past the bound, given in the metadata, in
// a decoder configuration record or in parameter sets sent in-band (Annex B
// or behind length prefixes; H.264, HEVC and Sorenson H.263), a size that
// cannot be read, or a flood of tags that carry no media at all. Both stream
// threads put one beside their FLV reader; once it refuses, it stays so.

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

    explicit FlvStreamCheck(qint64 maxPixels) : maxPixels_(maxPixels) {}

    // The "onMetaData" size (0: not given).
    void metadata(int width, int height);
    // A video tag's data, any frame type and codec.
    void videoTag(const char* data, int size);
    // An audio tag's data from its format byte on.
    void audioTag(uint8_t format, const char* data, int size);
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

private:
    void configurationRecord(int codecId, const uint8_t* data, int size);
    void parameterSets(int codecId, const uint8_t* data, int size, int lengthSize);
    void sorensonPicture(const uint8_t* data, int size);
    void checkSize(qint64 width, qint64 height);
    void check(const AnnouncedSize& size);

    const qint64 maxPixels_;
    QString reason_;
    QSize refusedSize_;
    int lengthSize_ = 0;  // of the last configuration record; 0: the units are Annex B
    bool mediaSeen_ = false;
    qint64 bytesWithoutMedia_ = 0;
    QElapsedTimer sinceFirstBytes_;
};
