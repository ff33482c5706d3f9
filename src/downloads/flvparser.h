#pragma once

// Remuxes the FLV byte stream of an archive download into an MP4 file
// without decoding: the player's tag reader splits the tags, and every
// video tag goes to the muxer as one frame, as it stands (its NAL units
// behind their lengths, the decoder configuration record as the stream's
// description), so that the muxer converts nothing. Sound MP4 can carry
// (AAC, MP3) is copied; every other FLV sound is transcoded to AAC. Sound
// is taken by its tags, whether or not the metadata names it. The file
// is made at the first media frame after the script tag; a write or header
// error, or data that is not FLV, leaves the parser failed (and no
// half-written file: an empty one where the file was there before). Given
// the asked length (setEndMs), it writes nothing past it and tells when the
// piece is whole (reachedEnd).

#include "downloads/audiotranscoder.h"
#include "downloads/stampanchor.h"
#include "player/flvtagreader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

class FlvParser : public QObject, public FlvTagSink
{
    Q_OBJECT
public:
    explicit FlvParser(QObject* parent = nullptr);
    ~FlvParser() override;

    QString fileName;      // set by the owner before the first chunk
    QString outputFormat;  // a libavformat muxer name; empty: deduced from fileName

    bool failed() const { return failed_; }
    QString errorString() const { return error_; }
    bool outputOpened() const { return outputOpened_; }
    // The length of the piece received: the time written, and the gaps the
    // stamps jumped over (in ms); the asked length once the end has come.
    int64_t receivedMs() const;
    // The asked length (0: none): the frames of a stream past it from the
    // stream's first frame are left out, and once every stream has passed
    // it the piece is whole.
    void setEndMs(int64_t endMs) { endMs_ = endMs; }
    bool reachedEnd() const { return reachedEnd_; }
    int width() const { return reader_.metadata().width; }
    int height() const { return reader_.metadata().height; }

    // An AMF0 number (8 big-endian bytes) as an int; 0 when not integral.
    static int readAmfNumber(const char* bytes);

public slots:
    void parseData(const QByteArray& data, int dataLength);
    // The transfer has ended: frames still gathered are written, then the trailer.
    void onStop();

private:
    enum Kind { Video = 0, Audio = 1 };
    struct Pending {
        Kind kind;
        QByteArray data;
        int64_t dts;
        int64_t pts;
        bool key;
    };
    struct Frame {   // bytes read or kept, not owned
        Kind kind;
        const char* data;
        int size;
        int64_t dts;
        int64_t pts;
        bool key;
    };

    void flvVideoCodec(int codecId) override;
    void flvAudioCodec(int codecId) override;
    void flvScriptTag(const QByteArray& name) override;
    void flvConfigurationRecord(int codecId, const char* record, int size, int lengthSize) override;
    void flvParameterSets(int codecId, const QByteArray& annexB) override;
    void flvVideoFrame(const char* units, int size, int64_t timestampMs, int compositionMs, bool keyFrame) override;
    void flvAccessUnit(QByteArray&& annexB, int64_t timestampMs, bool keyFrame) override;
    void flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs) override;
    void flvFailed(const QString& error) override;

    bool describeSound(uint8_t format);
    QByteArray lengthPrefixed(const char* units, int size, int lengthSize) const;
    void take(Kind kind, const char* data, int size, int64_t dts, int64_t pts, bool key, QByteArray* owned = nullptr);
    bool streamsDescribed() const;
    int openOutput(const QString& fileName);
    void drainQueue();
    void process(Frame frame);
    void flushSound();
    void writeFrame(const Frame& frame, int64_t durationMs);
    int writePacket(AVPacket* packet);
    void fail(const QString& error);
    QString writeError(int code) const;
    void closeOutput(bool finalize);

    FlvTagReader reader_;
    AVFormatContext* outputContext_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    int videoCodecId_ = 0;   // AVCodecID, 0 while not named
    bool audioNamed_ = false;   // the metadata names a sound
    int audioCodecId_ = 0;      // AVCodecID of the sound, from its first tag
    int audioFormat_ = -1;      // the FLV sound format of the stream
    int audioBits_ = 0;
    QByteArray videoExtradata_;   // the configuration record (or, without one, Annex B sets)
    bool annexB_ = false;         // no record with sets: frames go as Annex B
    int lengthSize_ = 4;          // of the record the stream is described by
    int tagLengthSize_ = 4;       // of the record in force
    QByteArray firstRecord_;
    QByteArray firstSets_;        // its parameter sets, Annex B
    bool newRecord_ = false;      // the record just read differs from the first
    QByteArray setsInBand_;       // a later record's sets, length-prefixed, before the next frame
    QByteArray audioExtradata_;
    int audioSampleRate_ = 0;
    int audioChannels_ = 0;
    bool audioDescribed_ = false;
    int64_t endMs_ = 0;
    bool ended_[2] = {false, false};
    int64_t firstPlaced_[2] = {INT64_MIN, INT64_MIN};
    bool reachedEnd_ = false;
    bool scriptSeen_ = false;
    bool outputOpened_ = false;
    bool fileExisted_ = false;   // a reserved name: emptied on failure, not removed
    bool headerWritten_ = false;
    bool stopped_ = false;
    bool failed_ = false;
    QString error_;
    bool baseSet_ = false;
    int64_t base_ = 0;
    int64_t lastDts_[2] = {INT64_MIN, INT64_MIN};
    int64_t lastDuration_[2] = {0, 0};
    int64_t writtenEndMs_ = 0;
    StampAnchor anchor_{2};   // a camera's clock that steps inside the piece
    std::deque<Pending> queue_;   // gathered before the header
    int64_t queuedBytes_ = 0;
    int64_t queuedFirstDts_ = 0;  // the span of stream time gathered
    int64_t queuedLastDts_ = 0;
    AVPacket* packet_ = nullptr;
    AudioTranscoder transcoder_;   // sound MP4 cannot carry becomes AAC
};
