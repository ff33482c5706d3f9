#pragma once

// Makes a watermarked copy of an archive piece: reads the body its download
// receives (a PieceFeed, through an AVIOContext of its own), decodes the
// video, lays a rotated 10 x 10 mosaic of the watermark image over the top
// left of every frame, encodes it again with the encoder of the same codec
// and copies the sound's packets (sound MP4 cannot carry, such as G.711, is
// transcoded to AAC). Any other track the reader makes (the text of
// metadata a muxer repeats in the stream, data) is left out. A camera clock that steps inside the piece
// is re-anchored as the FLV way does it. Runs on its own thread; the owner
// sets input, output and watermark before start() and may release the
// object on QThread's finished(). The network, its bounds and its schedule
// are the download's; a picture past the player's size bound is refused
// before a decoder sees it; a failure says what happened (failure()).

#include "downloads/stampanchor.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class AudioTranscoder;
class PictureSizeGuard;
class PieceFeed;

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;

class OverlayThread : public QThread
{
    Q_OBJECT
public:
    explicit OverlayThread(QObject* parent = nullptr);
    ~OverlayThread() override;

    std::shared_ptr<PieceFeed> input;
    QString output;
    QString watermark;      // the plain image path; escaped here for the graph
    QString outputFormat;   // a libavformat muxer name; empty: deduced from output
    // The asked length (0: none): the packets of a stream past it from the
    // stream's first packet are left out, and once every stream has passed
    // it the copy ends as at the end of its input (reachedEnd).
    int64_t endMs = 0;

    // Safe to call from any thread; the loop, the input and every blocking
    // FFmpeg call see it.
    void requestStop();
    bool isStopRequested() const { return stopRequested.load(std::memory_order_relaxed); }

    // 0 success, 1 the input could not be opened, negative an FFmpeg error code.
    int result() const { return result_; }
    // After a failure: what happened, in the operator's words.
    QString failure() const { return failure_; }
    // The media time read so far, and the time the stamps jumped over ahead
    // (both in ms; safe from any thread).
    int64_t receivedMs() const { return receivedMs_.load(std::memory_order_relaxed); }
    int64_t skippedMs() const { return skippedMs_.load(std::memory_order_relaxed); }
    bool reachedEnd() const { return reachedEnd_.load(); }

    // The filter graph text for a plain image path (escaped for the graph):
    // with the picture's and the frame's sizes, the mosaic only as large as
    // the frame needs; without them, the whole 10 x 10 mosaic.
    static QByteArray watermarkGraph(const QString& imagePath, const QSize& picture = QSize(),
                                     const QSize& frame = QSize());

protected:
    void run() override;

private:
    struct StreamCodecs {
        AVCodecContext* decoder = nullptr;
        AVCodecContext* encoder = nullptr;
    };
    struct StreamFilters {
        AVFilterContext* sink = nullptr;
        AVFilterContext* source = nullptr;
        AVFilterGraph* graph = nullptr;
    };

    bool openSource();
    bool setUpOutput();
    int copyPackets(int* readCode);
    void finish(int processError, int readCode);
    int openInput();
    int openOutputFile();
    int initWatermarkFilters();
    int initVideoFilter(unsigned stream, const QByteArray& graphText);
    int decodeAndFilter(unsigned stream, const AVPacket* packet);
    int filterAndEncode(AVFrame* frame, unsigned stream);
    int encodeAndMux(AVFrame* frame, unsigned stream);
    int flushStream(unsigned stream);
    // The packet's time on the output's continuous time (ms), INT64_MIN when it has none.
    int64_t placePacket(unsigned stream, AVPacket* packet);
    // True when the packet lies past the asked end (and is left out).
    bool pastEnd(unsigned stream, int64_t placedMs);
    int copyPacket(unsigned stream, AVPacket* packet);
    // The output stream of an input stream; -1 for one the copy leaves out.
    int outputStream(unsigned stream) const
    {
        return stream < outputStreams_.size() ? outputStreams_[stream] : -1;
    }
    int flushTranscoders();
    int writeTranscoded(unsigned stream, AVPacket* encoded);
    int muxHeld(unsigned stream, AVPacket* packet);
    void release();
    void setFailure(const QString& reason);
    static int interruptCallback(void* opaque);
    static int readInput(void* opaque, uint8_t* buffer, int size);

    std::atomic<bool> stopRequested{false};
    int result_ = 0;
    QString failure_;
    AVFormatContext* input_ = nullptr;
    AVIOContext* io_ = nullptr;      // reads `input`, below the size guard
    std::unique_ptr<PictureSizeGuard> sizeGuard_;
    AVFormatContext* outputContext_ = nullptr;
    std::vector<StreamCodecs> streamCodecs_;
    std::vector<StreamFilters> streamFilters_;
    std::vector<int> outputStreams_;  // per input stream: its output stream, -1 left out
    StampAnchor anchor_{1};          // a track per input stream, as they come
    std::atomic<int64_t> receivedMs_{0};
    std::atomic<int64_t> skippedMs_{0};
    std::atomic<bool> reachedEnd_{false};
    int64_t originMs_ = INT64_MIN;     // the first packet's time
    std::vector<int> endState_;        // per stream: 0 unseen, 1 before the end, 2 past it
    std::vector<int64_t> streamOrigins_;  // per stream: its first packet's time
    // Per stream, the last time stamp given out: in the encoder's time base
    // for video, the output stream's for copies.
    std::vector<int64_t> lastPts_;
    std::vector<std::unique_ptr<AudioTranscoder>> transcoders_;  // per stream; null: copied
    std::vector<AVPacket*> heldPackets_;    // per stream: the encoded packet waiting for its duration
    std::map<unsigned, int64_t> lastDurations_;
    bool fileCreated_ = false;
    bool fileExisted_ = false;
    bool headerWritten_ = false;
};
