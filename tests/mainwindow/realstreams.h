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
    // `restore`: the stream thread factory the test goes back to.
    RealStreams(StandinServer& standin, StreamThreadFactory restore) : restore_(std::move(restore))
    {
        started_ = streams_.start(QStringLiteral(BRENVIK_MEDIA_DIR "/av.flv"),
                                  QStringLiteral(BRENVIK_MEDIA_DIR "/video.flv"));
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
        streams_.stop();
    }

    RealStreams(const RealStreams&) = delete;
    RealStreams& operator=(const RealStreams&) = delete;

    bool started() const { return started_; }
    QString errorString() const { return streams_.errorString(); }
    StreamServer* server() const { return streams_.server(); }

private:
    StreamThreadFactory restore_;
    StreamServerThread streams_;
    std::shared_ptr<DemoOperations> operations_;
    const int savedDecoder_ = decoderType;
    const int savedPrebuffer_ = prebufferFrames;
    bool started_ = false;
};
