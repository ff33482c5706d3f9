#pragma once

// Makes a watermarked copy of an archive piece: opens the download URL
// through libavformat (http and https only, certificates verified), decodes
// the video, lays a rotated 10 x 10 mosaic of the watermark image over the
// top left of every frame, encodes it again with the encoder of the same
// codec and copies the other streams' packets (sound MP4 cannot carry, such
// as G.711, is transcoded to AAC). Runs on its own thread; the
// owner sets url, output and watermark before start() and may release the
// object on QThread's finished(). One run opens the URL once: asking again
// is the owner's schedule. An input that sends nothing for inactivityMs is
// given up, and a picture past the player's size bound is refused before a
// decoder sees it; a failure says what happened (failure()).

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class AudioTranscoder;
class PictureSizeGuard;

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

    QString url;
    QString output;
    QString watermark;      // the plain image path; escaped here for the graph
    QString outputFormat;   // a libavformat muxer name; empty: deduced from output
    // How long the input may send nothing before it is given up (open included).
    int inactivityMs = 120000;

    // Safe to call from any thread; the loop and every blocking FFmpeg call see it.
    void requestStop() { stopRequested.store(true, std::memory_order_relaxed); }
    bool isStopRequested() const { return stopRequested.load(std::memory_order_relaxed); }

    // 0 success, 1 the input could not be opened, negative an FFmpeg error code.
    int result() const { return result_; }
    // After a failure: what happened, in the operator's words, and whether
    // asking again may mend it.
    QString failure() const { return failure_; }
    bool retryable() const { return retryable_; }
    int64_t sizeEstimate() const { return sizeEstimate_; }
    int64_t bytesRead() const { return bytesRead_; }

    // The filter graph text for a plain image path (escaped for the graph).
    static QByteArray watermarkGraph(const QString& imagePath);

signals:
    void downloadProgress(qint64 bytesRecieved, qint64 bytesTotal);
    void stateChanged(const QString& fileName, int state);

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
    int copyPacket(unsigned stream, AVPacket* packet);
    int flushTranscoders();
    int writeTranscoded(unsigned stream, AVPacket* encoded);
    int muxHeld(unsigned stream, AVPacket* packet);
    void release();
    void markWait();
    bool inputStalled();
    void setFailure(const QString& reason, bool retry);
    static int interruptCallback(void* opaque);

    std::atomic<bool> stopRequested{false};
    int result_ = 0;
    QString failure_;
    bool retryable_ = false;
    AVFormatContext* input_ = nullptr;
    AVIOContext* io_ = nullptr;      // the input's own I/O, below the size guard
    std::unique_ptr<PictureSizeGuard> sizeGuard_;
    int64_t waitStartedUs_ = 0;
    int64_t lastCame_ = -1;
    bool stalled_ = false;
    AVFormatContext* outputContext_ = nullptr;
    std::vector<StreamCodecs> streamCodecs_;
    std::vector<StreamFilters> streamFilters_;
    int64_t sizeEstimate_ = 0;
    int64_t bytesRead_ = 0;
    std::vector<int64_t> lastPts_;   // per stream, in the encoder's time base
    std::vector<std::unique_ptr<AudioTranscoder>> transcoders_;  // per stream; null: copied
    std::vector<AVPacket*> heldPackets_;    // per stream: the encoded packet waiting for its duration
    std::map<unsigned, int64_t> lastDurations_;
    bool fileCreated_ = false;
    bool headerWritten_ = false;
};
