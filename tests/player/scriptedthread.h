#pragma once

// Scripted stream threads for the tile and stream-controller tests: each runs
// a script on its own thread, then idles until stopped (and, when told to,
// for a while longer, as a stream stuck in a blocking call would).

#include "player/ffmpegthread.h"
#include "player/streamthreadfactory.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>

#include <atomic>
#include <functional>

class ScriptedThread : public FFmpegThread
{
public:
    using Script = std::function<void(ScriptedThread*)>;

    ScriptedThread(const StreamThreadParams& p, Script script, int outliveStopMs = 0)
        : FFmpegThread(p.cameraId, p.start, p.lightStream, p.videoLabel, p.hasSound, p.analytics, p.speed),
          script_(std::move(script)), outliveStopMs_(outliveStopMs)
    {
    }

    std::atomic<bool> scriptDone{false};
    // While set, the thread does not end after its stop.
    std::atomic<bool> held{false};

    // Waits for the script without processing events: what it emitted stays queued.
    bool waitForScript(int ms = 5000) const
    {
        QElapsedTimer timer;
        timer.start();
        while (!scriptDone.load()) {
            if (timer.elapsed() > ms)
                return false;
            QThread::msleep(2);
        }
        return true;
    }

protected:
    void run() override
    {
        if (script_)
            script_(this);
        scriptDone = true;
        while (!isStopped())
            msleep(2);
        if (outliveStopMs_ > 0)
            msleep(static_cast<unsigned long>(outliveStopMs_));
        while (held.load())
            msleep(2);
    }

private:
    Script script_;
    int outliveStopMs_;
};

// Every thread asked for, with the kind and arguments it was asked with.
struct ThreadFactory
{
    struct Made
    {
        StreamThreadKind kind;
        StreamThreadParams params;
        QPointer<ScriptedThread> thread;
    };

    ScriptedThread::Script script;
    int outliveStopMs = 0;
    QList<Made> made;

    StreamThreadFactory function()
    {
        return [this](StreamThreadKind kind, const StreamThreadParams& params) -> FFmpegThread* {
            auto* thread = new ScriptedThread(params, script, outliveStopMs);
            made.append({kind, params, thread});
            return thread;
        };
    }
    ScriptedThread* last() const { return made.isEmpty() ? nullptr : made.constLast().thread.data(); }
};
