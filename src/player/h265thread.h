#pragma once

// The stream thread that fetches the camera stream as HTTP-FLV, reads the
// FLV tags itself and decodes the video on the GPU when that is asked for
// (software otherwise, or when the GPU fails). Decoding threads, frame
// conversion, hand-off and the stop flag are FFmpegThread's. run() fetches
// the URL and reads the stream through the program's HTTP transport, with
// the software thread's request and bounds (StreamTransfer): the reply, the
// FLV reader, the stream check and the decoder openings all run on this
// thread, never on the GUI thread.

#include "player/ffmpegthread.h"
#include "player/flvsoundpackets.h"
#include "player/flvstreamcheck.h"
#include "player/flvtagreader.h"
#include "player/hardwaredecoding.h"

#include <QMutex>

#include <atomic>
#include <memory>

class GpuFrameDownloader;

class H265Thread : public FFmpegThread, private FlvTagSink
{
    Q_OBJECT

public:
    H265Thread(int cameraId, const QDateTime& start, int lightStream, QWidget* videoLabel, int hasSound,
               const QJsonObject& analytics, double speed);
    ~H265Thread() override;

    bool playStarted() const { return playStarted_.load(); }
    bool transferEnded() const { return transferEnded_.load(); }
    const FlvTagReader& flvReader() const { return reader_; }
    // The video is decoded on the GPU and converted there (GUI thread, once opened).
    bool decodesOnGpu() const { return gpuDownloader_ != nullptr; }

public slots:
    // Called by the FLV reader with the metadata's codec ids.
    void openVideoDecoder(int videoCodecId);
    void openAudioDecoder(int audioCodecId);

protected:
    void run() override;
    // GPU decoding: the frame as the GPU back end hands it to the converter.
    void processDecodedFrame(AVFrame* frame) override;

private:
    // FlvTagSink, on the stream thread.
    void flvVideoCodec(int codecId) override { openVideoDecoder(codecId); }
    void flvAudioCodec(int codecId) override { openAudioDecoder(codecId); }
    void flvScriptTag(const QByteArray& name) override;
    void flvVideoTag(const char* data, int size) override;
    void flvAccessUnit(QByteArray&& annexB, int64_t timestampMs, bool keyFrame) override;
    void flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs) override;
    void flvFailed(const QString& error) override;

    // The sound decoder, chosen by the first audio tag's format byte (flvSound).
    void openSoundDecoder(uint8_t format, const char* data, int size);
    // Reads the stream until its end, a failure, a refusal or a stop.
    void readStream(const QString& url);
    void trace(const QString& text) const;
    // Under feedMutex_: false once run() has stopped the decoding threads.
    bool feeding() const { return !feedClosed_; }

    FlvTagReader reader_;
    std::atomic<bool> playStarted_{false};
    std::atomic<bool> transferEnded_{false};
    std::atomic<bool> transferOk_{false};   // ended without a network error

    // Held while the reader opens decoders or feeds their threads, and by
    // run() when it closes the feed before stopping them.
    QMutex feedMutex_;
    bool feedClosed_ = false;

    // The stream thread's.
    FlvSoundPackets sound_;                        // the audio tags as the sound decoder's packets
    bool videoOpened_ = false;
    bool audioOpened_ = false;                     // the first audio tag chose the decoder
    bool streamFailed_ = false;                    // the FLV reader or the check ended it
    FlvStreamCheck check_{MaxPicturePixels};       // the stream's sizes and media, tag by tag
    bool checkReported_ = false;                   // its refusal has ended the transfer

    // GPU decoding, set before the decoding thread starts; the frame path
    // reads them under frameMutex_.
    std::shared_ptr<hwdecoding::GpuBackend> gpu_;
    std::unique_ptr<GpuFrameDownloader> gpuDownloader_;
    AVFrame* gpuFrame_ = nullptr;                  // what the converter gets, when the back end wraps frames
};
