/*
 * Times how long tiles keep the camera a tour has put on them. begin() enters a tile and listens
 * to its stream; a picture or an error changes what is left of its dwell, and each change restarts
 * the one shared timer for the longest remainder. When the timer fires, finished entries are
 * dropped, and ended() is emitted once none remain.
 */
#include "mainwindow/tourdwell.h"

#include "player/ffmpegplayer.h"
#include "player/streamcontroller.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> afterPicture{TourDwell::DefaultAfterPictureMs};
std::atomic<int> withoutPicture{TourDwell::DefaultWithoutPictureMs};

} // namespace

void TourDwell::setIntervals(int afterPictureMs, int withoutPictureMs)
{
    afterPicture.store(std::max(0, afterPictureMs));
    withoutPicture.store(std::max(0, withoutPictureMs));
}

int TourDwell::afterPictureMs()
{
    return afterPicture.load();
}

int TourDwell::withoutPictureMs()
{
    return withoutPicture.load();
}

TourDwell::TourDwell(QObject* parent)
    : QObject(parent), afterPictureMs_(afterPicture.load()), withoutPictureMs_(withoutPicture.load())
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TourDwell::onTimer);
}

TourDwell::~TourDwell()
{
    for (Entry& entry : entries_)
        forget(entry);
}

void TourDwell::begin(FFmpegPlayer* tile)
{
    if (!tile || (afterPictureMs_ == 0 && withoutPictureMs_ == 0))
        return;
    // A tile begun again starts afresh; the old connections must go first, or one signal would
    // call the handler twice.
    auto old = entries_.find(tile);
    if (old != entries_.end()) {
        forget(old.value());
        entries_.erase(old);
    }
    Entry& entry = entries_[tile];
    entry.tile = tile;
    entry.since.start();
    StreamController* stream = tile->streamController();
    entry.picture = connect(stream, &StreamController::picture, this, [this, tile] { onPicture(tile); });
    entry.error = connect(stream, &StreamController::error, this, [this, tile] { onError(tile); });
    reschedule();
}

void TourDwell::forget(Entry& entry)
{
    disconnect(entry.picture);
    disconnect(entry.error);
}

void TourDwell::onPicture(FFmpegPlayer* tile)
{
    auto it = entries_.find(tile);
    // Only the first picture sets the time; later ones would keep pushing the end away.
    if (it == entries_.end() || it->pictureAtMs >= 0)
        return;
    it->pictureAtMs = it->since.elapsed();
    disconnect(it->picture);
    reschedule();
}

void TourDwell::onError(FFmpegPlayer* tile)
{
    auto it = entries_.find(tile);
    if (it == entries_.end())
        return;
    it->failed = true;
    reschedule();
}

qint64 TourDwell::leftOf(const Entry& entry) const
{
    if (!entry.tile || entry.failed)
        return 0;
    // With the defaults, a first picture at 1200 ms ends the dwell at 6200 ms, and no picture ends
    // it at 10000 ms. A deleted tile or a failed stream has nothing left.
    const qint64 end = entry.pictureAtMs >= 0 ? entry.pictureAtMs + afterPictureMs_ : withoutPictureMs_;
    return std::max<qint64>(0, end - entry.since.elapsed());
}

int TourDwell::remainingMs() const
{
    qint64 longest = 0;
    for (const Entry& entry : entries_)
        longest = std::max(longest, leftOf(entry));
    return int(longest);
}

void TourDwell::reschedule()
{
    // Even with 0 left the timer fires from the event loop, so onError() never emits ended()
    // directly.
    timer_.start(remainingMs());
}

void TourDwell::onTimer()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (leftOf(it.value()) == 0) {
            forget(it.value());
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // A coarse timer may fire slightly early, so a dwell can still have some time left here.
    if (!entries_.isEmpty()) {
        reschedule();
        return;
    }
    emit ended();
}
