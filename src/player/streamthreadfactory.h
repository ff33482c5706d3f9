#pragma once

// Which stream thread a camera tile opens, and the seam through which it is
// made (tests hand tiles scripted threads).

#include <QDateTime>
#include <QJsonObject>

#include <functional>

class FFmpegThread;
class QWidget;

enum class StreamThreadKind {
    Software, // FFmpegThread: libavformat opens the stream
    Gpu,      // the HTTP-FLV thread with GPU decoding
};

// The stream thread's constructor arguments.
struct StreamThreadParams
{
    int cameraId = 0;
    QDateTime start; // null: live
    bool lightStream = false;
    QWidget* videoLabel = nullptr;
    bool hasSound = false;
    QJsonObject analytics;
    double speed = 1.0;
};

// 1 and 0 (the command line's decoder option) decide; -1 reads "player-type"
// on every call: a number other than 0 asks for the GPU thread.
StreamThreadKind chooseStreamThreadKind(int decoderType);

// A new, unstarted thread; the caller owns it.
using StreamThreadFactory = std::function<FFmpegThread*(StreamThreadKind kind, const StreamThreadParams& params)>;

// The program's own threads: FFmpegThread, or H265Thread for the GPU kind.
FFmpegThread* createStreamThread(StreamThreadKind kind, const StreamThreadParams& params);
