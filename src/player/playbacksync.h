#pragma once

// The time of archive pictures. PlayedTime turns a stream's frame time
// stamps into the stream time played since its first frame, in one piece
// across clock steps and wraps of the stamps. PlaybackSync is the schedule the
// archive tiles of one grid share: the wall time at which a moment of the
// archive is due, fixed by the first tile whose stream starts.

#include <QMutex>
#include <QtGlobal>

#include <optional>

class PlayedTime
{
public:
    // A step back of more than this (a camera's clock set back, a 32-bit
    // wrap), or forward of more than MaxStepForwardMs, is a discontinuity: it
    // counts as one frame interval. Shorter steps forward are time that
    // passed (packets dropped to catch up, a gap in the recording).
    static constexpr double DiscontinuityMs = 5000.0;
    static constexpr double MaxStepForwardMs = 3600.0 * 1000.0;

    // The stream time played at the frame of `stampMs`: 0 at the first one.
    double advance(double stampMs);
    void reset();

private:
    bool started_ = false;
    double lastStampMs_ = 0;
    double playedMs_ = 0;
    double lastStepMs_ = 0;
};

class PlaybackSync
{
public:
    explicit PlaybackSync(double speed) : speed_(speed > 0 ? speed : 1.0) {}

    double speed() const { return speed_; }

    // The wall time (the pacing clock's microseconds) at which the archive
    // moment `mediaMs` (milliseconds since the epoch) is due. The first call
    // fixes the schedule: `mediaMs` due at `nowUs`.
    qint64 dueAt(qint64 mediaMs, qint64 nowUs);
    bool isFixed() const;

private:
    const double speed_;
    mutable QMutex mutex_;
    std::optional<qint64> mediaBaseMs_;
    qint64 wallBaseUs_ = 0;
};
