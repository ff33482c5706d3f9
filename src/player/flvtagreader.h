#pragma once

// Reads an FLV byte stream that arrives in pieces of any size and reports
// what it finds to a sink: the "onMetaData" values and codec ids, video
// access units in Annex B form (parameter sets of the decoder configuration
// record first, key frames marked) and audio tag data. No threads, no
// decoders: the stream thread and the archive remuxer put their own sink on it.
// A sink that copies the video as it stands (the remuxer) takes every video
// tag as one frame of length-prefixed units instead (setFramePerTag).
//
// Every length is checked against its tag. Data that does not begin with
// "FLV" fails the transfer; after a failure the reader ignores further input.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class FlvTagSink
{
public:
    virtual ~FlvTagSink() = default;

    // The first "onMetaData" array, item by item. Only the codec ids call out;
    // the numbers read before them are in FlvTagReader::metadata().
    virtual void flvVideoCodec(int codecId) { (void)codecId; }
    virtual void flvAudioCodec(int codecId) { (void)codecId; }
    // Every script data tag, after its metadata (if any) has been read.
    virtual void flvScriptTag(const QByteArray& name) { (void)name; }
    // The parameter sets of a decoder configuration record (Annex B), as
    // soon as its tag is read.
    virtual void flvParameterSets(int codecId, const QByteArray& annexB)
    {
        (void)codecId;
        (void)annexB;
    }
    // Every video tag's data as it stands in the stream, before it is read.
    virtual void flvVideoTag(const char* data, int size)
    {
        (void)data;
        (void)size;
    }
    // The decoder configuration record as it stands, before its parameter sets
    // are reported; `lengthSize` is the size of the frames' length prefixes.
    virtual void flvConfigurationRecord(int codecId, const char* record, int size, int lengthSize)
    {
        (void)codecId;
        (void)record;
        (void)size;
        (void)lengthSize;
    }
    // With setFramePerTag: one video tag's NAL units, each behind its
    // big-endian length, cut after the last whole unit (valid in the call).
    virtual void flvVideoFrame(const char* units, int size, int64_t timestampMs, int compositionMs, bool keyFrame)
    {
        (void)units;
        (void)size;
        (void)timestampMs;
        (void)compositionMs;
        (void)keyFrame;
    }
    // All NAL units of one time stamp, each behind 00 00 00 01 (not with setFramePerTag).
    virtual void flvAccessUnit(QByteArray&& annexB, int64_t timestampMs, bool keyFrame) = 0;
    // Audio tag data after its first (format) byte; `format` is that byte.
    virtual void flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs) = 0;
    // The stream is not FLV or breaks a bound; nothing more is read.
    virtual void flvFailed(const QString& error) { (void)error; }
};

struct FlvMetadata
{
    int width = 0;
    int height = 0;
    int audioSampleRate = 0;
    int audioSampleSize = 0;
    int videoCodecId = -1;  // -1: not named
    int audioCodecId = -1;
};

class FlvTagReader
{
public:
    static constexpr int HeaderSize = 9;
    static constexpr int UnitHeaderSize = 15;    // back pointer and tag header
    static constexpr int MaxHeaderSize = 4096;   // a header claiming more is not FLV
    // NAL units of one time stamp past this fail the stream.
    static constexpr int MaxAccessUnitBytes = 32 * 1024 * 1024;
    static constexpr uint8_t AudioTag = 8;
    static constexpr uint8_t VideoTag = 9;
    static constexpr uint8_t ScriptTag = 18;
    static constexpr int CodecAvc = 7;
    static constexpr int CodecHevc = 10;
    static constexpr int CodecHevcAlt = 12;

    explicit FlvTagReader(FlvTagSink* sink);

    // Every video tag is one frame, reported as it stands (flvVideoFrame);
    // no access units are gathered.
    void setFramePerTag(bool framePerTag) { framePerTag_ = framePerTag; }

    void parse(const char* data, int size);
    void parse(const QByteArray& data) { parse(data.constData(), int(data.size())); }
    // The stream has ended: the access unit being gathered goes out.
    void finish();
    void reset();

    bool headerSeen() const { return headerSeen_; }
    bool failed() const { return failed_; }
    int nalLengthSize() const { return nalLengthSize_; }
    const FlvMetadata& metadata() const { return metadata_; }
    int scriptTags() const { return scriptTags_; }
    // Composition time of the access unit being reported (valid inside
    // flvAccessUnit): its presentation time is the time stamp plus this.
    int accessUnitCompositionMs() const { return reportedComposition_; }
    // Time stamp of the tag being reported (valid inside the sink's calls).
    int64_t tagTimestampMs() const { return tagTimestamp_; }
    // Bytes kept for the next piece (at most one incomplete unit).
    int bufferedBytes() const { return int(pending_.size()); }

    // An AMF0 number as an int: integral values in int's range, else 0.
    static int amfNumberToInt(double value);

private:
    int parseUnits(const char* data, int size);  // bytes used
    // Bytes the kept unit (or header) needs in all; what is kept when it fails.
    int pendingWanted() const;
    void fail(const QString& error);
    void videoTag(const uint8_t* data, int size, int64_t timestamp);
    void configurationRecord(int codecId, const uint8_t* data, int size);
    void audioTag(const uint8_t* data, int size, int64_t timestamp);
    void scriptTag(const uint8_t* data, int size);
    void metadataItems(const uint8_t* data, int size);
    void flushAccessUnit();

    static constexpr size_t KeptPendingCapacity = 1 << 20;

    FlvTagSink* sink_;
    std::vector<char> pending_;  // the start of one unit (or the header) that the next piece completes
    bool headerSeen_ = false;
    bool failed_ = false;
    bool framePerTag_ = false;
    int headerSize_ = 0;
    int nalLengthSize_ = 0;
    QByteArray parameterSets_;   // Annex B, put before the next access unit
    QByteArray accessUnit_;
    int64_t accessUnitTimestamp_ = 0;
    bool accessUnitKey_ = false;
    bool accessUnitPicture_ = false;  // it holds a slice
    int accessUnitComposition_ = 0;
    int reportedComposition_ = 0;
    int64_t tagTimestamp_ = 0;
    FlvMetadata metadata_;
    bool metadataSeen_ = false;
    int scriptTags_ = 0;
};
