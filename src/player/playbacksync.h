#pragma once

// The time of archive pictures. PlayedTime turns a stream's frame time
// stamps into the stream time played since its first frame, in one piece
// across clock steps and wraps of the stamps. PlaybackSync is the schedule the
// archive tiles of one grid share: the wall time at which a moment of the
// archive is due, fixed by the first tile whose stream starts, and held back
// for a tile whose stream comes later than that.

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
    // fixes the schedule: `mediaMs` due at `nowUs`. `heldBackUs`: the
    // hold-back the answer includes.
    qint64 dueAt(qint64 mediaMs, qint64 nowUs, qint64* heldBackUs = nullptr);
    bool isFixed() const;

    // The most the grid waits, in all, for the tiles whose streams come late.
    static constexpr qint64 MaxHoldBackUs = 2000000;
    // A tile's stream has nothing yet for the moment due now: every moment
    // becomes due `heldBackUs` after the schedule first fixed (if it was not
    // held back that far already), within MaxHoldBackUs. Tiles late together
    // ask for the same hold-back. Returns the hold-back now.
    qint64 holdBackTo(qint64 heldBackUs);
    // How far the schedule has moved since it was fixed.
    qint64 heldBackUs() const;

private:
    const double speed_;
    mutable QMutex mutex_;
    std::optional<qint64> mediaBaseMs_;
    qint64 wallBaseUs_ = 0;
    qint64 heldBackUs_ = 0;
};
