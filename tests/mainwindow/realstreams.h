#pragma once

// The stand-in's real streams for the tiles of a window test: the stream
// server on a thread of its own, the demo operations handing out its URLs,
// and the program's own stream threads with pacing from the first packet.
// Undone when it goes, also when a check fails half-way.

#include "service/startupvalues.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegvideothread.h"
#include "standin/demooperations.h"
#include "standin/streamserver.h"

#include <QCoreApplication>
#include <QEvent>

#include <memory>

class RealStreams
{
public:
    // `restore`: the stream thread factory the test goes back to. The clips
    // of the cameras with and without sound (default: av.flv, video.flv).
    RealStreams(StandinServer& standin, StreamThreadFactory restore,
                const QString& withSound = QStringLiteral(BRENVIK_MEDIA_DIR "/av.flv"),
                const QString& videoOnly = QStringLiteral(BRENVIK_MEDIA_DIR "/video.flv"))
        : standin_(standin), restore_(std::move(restore))
    {
        started_ = streams_.start(withSound, videoOnly);
        if (!started_)
            return;
        operations_ = DemoOperations::install(standin);
        operations_->setStreamBaseUrl(streams_.server()->baseUrl());
        FFmpegVideoThread::setIdleInterval(5);
        decoderType = -1;
        prebufferFrames = 0;
        MainWindow::setStreamThreadFactory(nullptr);
    }

    ~RealStreams()
    {
        // The tiles scheduled for deletion go while their streams' server still runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainWindow::setStreamThreadFactory(restore_);
        decoderType = savedDecoder_;
        prebufferFrames = savedPrebuffer_;
        FFmpegVideoThread::setIdleInterval(savedIdleInterval_);
        streams_.stop();
        // The service's own answers again, not URLs of the stopped server.
        if (operations_)
            DemoOperations::install(standin_);
    }

    RealStreams(const RealStreams&) = delete;
    RealStreams& operator=(const RealStreams&) = delete;

    bool started() const { return started_; }
    QString errorString() const { return streams_.errorString(); }
    StreamServer* server() const { return streams_.server(); }
    DemoOperations* operations() const { return operations_.get(); }

private:
    StandinServer& standin_;
    StreamThreadFactory restore_;
    StreamServerThread streams_;
    std::shared_ptr<DemoOperations> operations_;
    const int savedDecoder_ = decoderType;
    const int savedPrebuffer_ = prebufferFrames;
    const int savedIdleInterval_ = FFmpegVideoThread::idleInterval();
    bool started_ = false;
};
