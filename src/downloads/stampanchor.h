#pragma once

// Keeps the time of a recording's tracks continuous when the camera's clock
// steps inside the piece (a restart at 0, a step back, a jump ahead): a
// track whose stamp steps back by more than a jitter, or ahead by more than
// a gap, is placed right after what was written, and the other tracks take
// the same new offset when their own stamps make that step, so that they
// stay together, with the lead over each other they had at the start. A
// track that only has a hole (the others went on through that time) keeps
// its clock: a gap in the sound stays a gap. Times in ms.

#include <cstddef>
#include <cstdint>
#include <vector>

class StampAnchor
{
public:
    // Tracks past `tracks` are added as they come.
    explicit StampAnchor(int tracks);

    // The source stamp that is output time 0 (before the first place()).
    void setStart(int64_t sourceMs);
    // The output time of the next source stamp of `track` (in decode order).
    int64_t place(int track, int64_t sourceMs);
    // The time the stamps jumped over ahead, which the piece still covers.
    int64_t skippedMs() const { return skippedMs_; }
    // The time put in front of `track`'s frames at its steps, past its own
    // interval (to keep it with the tracks that stepped first): not recorded.
    int64_t insertedMs(int track) const;

private:
    struct Track {
        int64_t firstSource = INT64_MIN;
        int64_t lastSource = INT64_MIN;
        int64_t lastOut = INT64_MIN;
        int64_t step = 0;       // between its last two stamps
        std::size_t segment = 0;     // its offset in offsets_
        int64_t inserted = 0;   // see insertedMs()
    };
    bool isHole(std::size_t track, int64_t sourceMs) const;
    int64_t endOfTracks(std::size_t track) const;

    std::vector<Track> tracks_;
    std::vector<int64_t> offsets_{0};
    int64_t skippedMs_ = 0;
};
