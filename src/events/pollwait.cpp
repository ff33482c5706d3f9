/*
 * Sleeps a poller thread in slices that end early once the stop flag is set.
 */
#include "events/pollwait.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>

void PollWait::setWait(int sliceMs, int slices)
{
    sliceMs_ = std::max(1, sliceMs);
    slices_ = std::max(0, slices);
}

void PollWait::stop()
{
    stopped_.store(true);
    // A waiter holds the mutex from its flag check until it sleeps, so the wake cannot fall
    // between the two.
    QMutexLocker lock(&mutex_);
    condition_.wakeAll();
}

bool PollWait::waitForNextPoll()
{
    for (int i = 0; i < slices_ && !stopped_.load(); ++i) {
        QDeadlineTimer deadline(sliceMs_);
        QMutexLocker lock(&mutex_);
        while (!stopped_.load() && !deadline.hasExpired())
            condition_.wait(&mutex_, deadline);
    }
    return !stopped_.load();
}
