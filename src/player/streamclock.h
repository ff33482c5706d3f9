#pragma once

// The one clock of a live stream's picture and sound: the moment its first
// packet came (either kind) fixes when every time stamp is due, for the
// video and the audio decoding thread alike, and a picture waits besides for
// what the sound output holds before it is heard (its latency), so that a
// beep and its picture come out together. A move of the video's pacing (a
// catch-up after a backlog) moves the sound with it. Thread-safe: the
// decoding threads and the stream thread share it; nothing is held for more
// than a copy.

#include <QMutex>

#include <atomic>
#include <optional>
#include <utility>

class StreamClock
{
public:
    struct Anchor {
        double stampMs = 0;  // this time stamp is due
        qint64 wallUs = 0;   // at this moment of the pacing clock
        int generation = 0;  // grows with every move
    };

    // The first packet of either kind came at `wallUs`; later calls change nothing.
    void noteArrival(double stampMs, qint64 wallUs);
    // The stamps are due from here on (the first anchor, or a move).
    void anchor(double stampMs, qint64 wallUs);
    std::optional<Anchor> current() const;

    // How long sound written now waits before it is heard (0: no sound played).
    void setSoundLatencyUs(qint64 micros) { soundLatencyUs_.store(micros < 0 ? 0 : micros); }
    qint64 soundLatencyUs() const { return soundLatencyUs_.load(); }

private:
    mutable QMutex mutex_;
    bool anchored_ = false;
    Anchor anchor_;
    std::atomic<qint64> soundLatencyUs_{0};
};
