/*
 * Guards the anchor with a mutex and hands out copies, whose generation tells a reader that the
 * anchor has moved.
 */
#include "player/streamclock.h"

void StreamClock::noteArrival(double stampMs, qint64 wallUs)
{
    QMutexLocker lock(&mutex_);
    // An earlier anchor() call counts too, so a late first packet cannot undo it.
    if (anchored_)
        return;
    anchored_ = true;
    anchor_ = Anchor{stampMs, wallUs, anchor_.generation + 1};
}

void StreamClock::anchor(double stampMs, qint64 wallUs)
{
    QMutexLocker lock(&mutex_);
    anchored_ = true;
    anchor_ = Anchor{stampMs, wallUs, anchor_.generation + 1};
}

std::optional<StreamClock::Anchor> StreamClock::current() const
{
    QMutexLocker lock(&mutex_);
    if (!anchored_)
        return std::nullopt;
    return anchor_;
}
