#pragma once

// A stream thread for the tiles of window tests: it idles until stopped,
// looking every `wakeMs`, and, when told to, a while longer, as a stream
// stuck in a blocking call would.

#include "player/ffmpegthread.h"
#include "player/streamthreadfactory.h"

class IdleStreamThread : public FFmpegThread
{
public:
    explicit IdleStreamThread(const StreamThreadParams& p, int outliveStopMs = 0, int wakeMs = 2)
        : FFmpegThread(p.cameraId, p.start, p.lightStream, p.videoLabel, p.hasSound, p.analytics, p.speed),
          outliveStopMs_(outliveStopMs), wakeMs_(wakeMs)
    {
    }

protected:
    void run() override
    {
        while (!isStopped())
            msleep(static_cast<unsigned long>(wakeMs_));
        if (outliveStopMs_ > 0)
            msleep(static_cast<unsigned long>(outliveStopMs_));
    }

private:
    int outliveStopMs_;
    int wakeMs_;
};
