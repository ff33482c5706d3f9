#pragma once

// Remuxes the FLV byte stream of an archive download into an MP4 file
// without decoding: the player's tag reader splits the tags, the streams are
// described through codecpar (parameter sets, the AAC configuration) and the
// packets go through libavformat; G.711 sound, which MP4 cannot carry, is
// transcoded to AAC. The file is made at the first media frame
// after the script tag; a write or header error, or data that is not FLV,
// leaves the parser failed (and no half-written file: an empty one where
// the file was there before).

#include "downloads/audiotranscoder.h"
#include "downloads/stampanchor.h"
#include "player/flvtagreader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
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
    // stamps jumped over (in ms).
    int64_t receivedMs() const { return writtenEndMs_ + anchor_.skippedMs(); }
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

    void flvVideoCodec(int codecId) override;
    void flvAudioCodec(int codecId) override;
    void flvScriptTag(const QByteArray& name) override;
    void flvAccessUnit(QByteArray&& annexB, int64_t timestampMs, bool keyFrame) override;
    void flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs) override;
    void flvFailed(const QString& error) override;

    void queue(Kind kind, QByteArray&& data, int64_t dts, int64_t pts, bool key);
    bool streamsDescribed() const;
    int openOutput(const QString& fileName);
    void drainQueue(bool all);
    void writeFrame(Pending& frame, int64_t durationMs);
    int writePacket(AVPacket* packet);
    void fail(const QString& error);
    QString writeError(int code) const;
    void closeOutput(bool finalize);

    FlvTagReader reader_;
    AVFormatContext* outputContext_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    int videoCodecId_ = 0;   // AVCodecID, 0 while not named
    int audioCodecId_ = 0;
    QByteArray videoExtradata_;
    QByteArray audioExtradata_;
    int audioSampleRate_ = 0;
    int audioChannels_ = 0;
    bool audioDescribed_ = false;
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
    std::deque<Pending> queue_;   // before the header: everything; after: the last frame per stream
    int64_t queuedBytes_ = 0;
    std::optional<Pending> held_[2];
    AudioTranscoder transcoder_;   // sound MP4 cannot carry (G.711) becomes AAC
};
