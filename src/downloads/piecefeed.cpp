/*
 * A bounded byte queue between two threads: push() adds blocks at the back, and read() blocks on
 * the condition variable and copies them out from the front. One mutex guards the queue, its byte
 * counts and the end flags. room() notes when it finds the feed full, and read() or close() then
 * calls the room callback once.
 */
#include "downloads/piecefeed.h"

#include <algorithm>
#include <cstring>

// At least 1, since with a capacity of 0 an empty feed would already count as full.
PieceFeed::PieceFeed(int64_t capacity) : capacity_(std::max<int64_t>(capacity, 1)) {}

int64_t PieceFeed::room() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || cut_)
        return capacity_;
    // push() doesn't check the bound, so held_ may pass it: with capacity 100 and 130 held, the
    // answer is 0, and the callback waits until 50 or fewer remain.
    const int64_t room = capacity_ - held_;
    if (room <= 0)
        wasFull_ = true;
    return std::max<int64_t>(room, 0);
}

void PieceFeed::push(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || cut_ || finished_)
            return;
        chunks_.push_back(bytes);
        held_ += bytes.size();
    }
    cond_.notify_all();
}

void PieceFeed::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    cond_.notify_all();
}

void PieceFeed::cut()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cut_ = true;
        chunks_.clear();
        held_ = 0;
    }
    cond_.notify_all();
}

void PieceFeed::setOnRoom(std::function<void()> onRoom)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onRoom_ = std::move(onRoom);
}

void PieceFeed::detach()
{
    // Taking the lock waits out a callback in progress, so none runs once this returns. The
    // callback must not call back into the feed, whose mutex isn't recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    onRoom_ = nullptr;
}

int PieceFeed::read(uint8_t* buffer, int size)
{
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return cut_ || closed_ || !chunks_.empty() || finished_; });
    if (cut_ || closed_)
        return -1;
    // Only finish() leads here with an empty queue; bytes queued before it are handed out first.
    if (chunks_.empty())
        return 0;
    int n = 0;
    while (n < size && !chunks_.empty()) {
        const QByteArray& chunk = chunks_.front();
        const int part = std::min(size - n, int(chunk.size()) - offset_);
        std::memcpy(buffer + n, chunk.constData() + offset_, size_t(part));
        n += part;
        offset_ += part;
        if (offset_ == chunk.size()) {
            chunks_.pop_front();
            offset_ = 0;
        }
    }
    held_ -= n;
    taken_ += n;
    // Half the room back: the job reads on.
    if (wasFull_ && held_ <= capacity_ / 2) {
        wasFull_ = false;
        if (onRoom_)
            onRoom_();
    }
    return n;
}

void PieceFeed::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        chunks_.clear();
        held_ = 0;
        // A job held back by a full feed reads on, into nowhere.
        if (wasFull_ && onRoom_)
            onRoom_();
        wasFull_ = false;
    }
    cond_.notify_all();
}

int64_t PieceFeed::taken() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}
