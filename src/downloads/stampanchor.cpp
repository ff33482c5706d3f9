#include "downloads/stampanchor.h"

#include <QDebug>

#include <algorithm>

namespace {

// A stamp that goes back by more than this, or ahead by more than the gap,
// is a step of the camera's clock (a reconnect inside the piece).
constexpr int64_t BackStepMs = 100;
constexpr int64_t ForwardGapMs = 3000;
constexpr int64_t NominalStepMs = 40;

} // namespace

StampAnchor::StampAnchor(int tracks) : tracks_(size_t(std::max(tracks, 1))) {}

void StampAnchor::setStart(int64_t sourceMs)
{
    offsets_.front() = -sourceMs;
}

int64_t StampAnchor::place(int track, int64_t sourceMs)
{
    if (track < 0)
        return sourceMs + offsets_.front();
    if (size_t(track) >= tracks_.size())
        tracks_.resize(size_t(track) + 1);  // a track that comes late starts on the first clock
    Track& t = tracks_[size_t(track)];
    if (t.lastSource != INT64_MIN) {
        const int64_t step = sourceMs - t.lastSource;
        const bool stepped = step < -BackStepMs || step > ForwardGapMs;
        if (stepped && !(step > 0 && isHole(size_t(track), sourceMs))) {
            // Another track may have made this step already: its offset
            // places this stamp where this track stands.
            size_t segment = 0;
            for (size_t s = t.segment + 1; s < offsets_.size() && segment == 0; ++s) {
                const int64_t out = sourceMs + offsets_[s];
                if (out >= t.lastOut - BackStepMs && out <= t.lastOut + ForwardGapMs)
                    segment = s;
            }
            if (segment == 0) {
                const int64_t next = std::max(t.lastOut + (t.step > 0 ? t.step : NominalStepMs),
                                              endOfTracks(size_t(track)));
                offsets_.push_back(next - sourceMs);
                segment = offsets_.size() - 1;
                if (step > 0)
                    skippedMs_ += std::max<int64_t>(0, step - (next - t.lastOut));
                qDebug() << "StampAnchor: track" << track << "steps by" << step << "ms; re-anchored";
            }
            t.segment = segment;
            const int64_t natural = t.lastOut + (t.step > 0 ? t.step : NominalStepMs);
            t.inserted += std::max<int64_t>(0, sourceMs + offsets_[segment] - natural);
        } else if (step > 0 && !stepped) {
            t.step = step;
        }
    }
    if (t.firstSource == INT64_MIN)
        t.firstSource = sourceMs;
    t.lastSource = sourceMs;
    t.lastOut = sourceMs + offsets_[t.segment];
    return t.lastOut;
}

int64_t StampAnchor::insertedMs(int track) const
{
    return track >= 0 && size_t(track) < tracks_.size() ? tracks_[size_t(track)].inserted : 0;
}

// A jump of one track that another track on the same clock has already
// gone through: nothing came on this track for a while, the clock is whole.
bool StampAnchor::isHole(size_t track, int64_t sourceMs) const
{
    const int64_t offset = offsets_[tracks_[track].segment];
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const Track& o = tracks_[i];
        if (i != track && o.lastSource != INT64_MIN && offsets_[o.segment] == offset
            && o.lastSource >= sourceMs - ForwardGapMs)
            return true;
    }
    return false;
}

// Where this track's new clock may start so that the other tracks, keeping
// the lead over it they had at the start of the piece, go on after their
// written time.
int64_t StampAnchor::endOfTracks(size_t track) const
{
    const Track& t = tracks_[track];
    int64_t end = INT64_MIN;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const Track& o = tracks_[i];
        if (i != track && o.lastOut != INT64_MIN)
            end = std::max(end, o.lastOut + o.step - (o.firstSource - t.firstSource));
    }
    return end;
}
