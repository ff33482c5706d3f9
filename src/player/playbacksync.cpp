/*
 * Keeps two mappings of time: frame stamps to stream time played, and archive moments to wall time
 * due. Played time is a running sum of steps between successive stamps. Due time scales the
 * distance from the first requested moment by the speed and adds a hold-back that can only grow.
 */
#include "player/playbacksync.h"

#include <algorithm>
#include <cmath>

double PlayedTime::advance(double stampMs)
{
    if (!started_) {
        started_ = true;
        lastStampMs_ = stampMs;
        playedMs_ = 0;
        lastStepMs_ = 0;
        return playedMs_;
    }
    double step = stampMs - lastStampMs_;
    // A clock step or a wrap: the picture after it follows by one frame.
    if (step < -DiscontinuityMs || step > MaxStepForwardMs)
        step = lastStepMs_;
    else if (step > 0 && step <= DiscontinuityMs)
        lastStepMs_ = step;
    // Stored after a discontinuity too, so stamps 1000, 1040, 9000000, 9000040 give 0, 40, 80,
    // 120.
    lastStampMs_ = stampMs;
    playedMs_ += step;
    return playedMs_;
}

void PlayedTime::reset()
{
    started_ = false;
    lastStampMs_ = 0;
    playedMs_ = 0;
    lastStepMs_ = 0;
}

qint64 PlaybackSync::dueAt(qint64 mediaMs, qint64 nowUs, qint64* heldBackUs)
{
    QMutexLocker lock(&mutex_);
    if (!mediaBaseMs_) {
        mediaBaseMs_ = mediaMs;
        wallBaseUs_ = nowUs;
    }
    if (heldBackUs)
        *heldBackUs = heldBackUs_;
    // At speed 2, a moment 4000 ms past the base is due 2000000 us after wallBaseUs_, plus the
    // hold-back.
    return wallBaseUs_ + heldBackUs_ + qint64(std::llround(double(mediaMs - *mediaBaseMs_) * 1000.0 / speed_));
}

qint64 PlaybackSync::holdBackTo(qint64 heldBackUs)
{
    QMutexLocker lock(&mutex_);
    heldBackUs_ = std::max(heldBackUs_, std::min(heldBackUs, MaxHoldBackUs));
    return heldBackUs_;
}

qint64 PlaybackSync::heldBackUs() const
{
    QMutexLocker lock(&mutex_);
    return heldBackUs_;
}

bool PlaybackSync::isFixed() const
{
    QMutexLocker lock(&mutex_);
    return mediaBaseMs_.has_value();
}
