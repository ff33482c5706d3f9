#pragma once

// The wait of a poller thread between two polls: `slices` waits of `sliceMs`
// each, cut short by stop() from any thread.

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

class PollWait
{
public:
    PollWait(int sliceMs, int slices) { setWait(sliceMs, slices); }

    // Before the poller starts.
    void setWait(int sliceMs, int slices);
    // Sets the stop flag and wakes a wait in progress.
    void stop();
    bool isStopped() const { return stopped_.load(); }
    // False when the stop flag ended the wait.
    bool waitForNextPoll();

private:
    int sliceMs_ = 1;
    int slices_ = 0;
    std::atomic<bool> stopped_{false};
    QMutex mutex_;
    QWaitCondition condition_;
};
