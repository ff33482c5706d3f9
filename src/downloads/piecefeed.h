#pragma once

// The body of a download's request as the job receives it, handed to the
// re-encoder's thread, which reads it as its input. Bounded: while the feed
// holds its capacity, the job reads no more of its reply, so that a slow
// encoder holds the service back through TCP, not through memory; it hears
// when room comes back. The job ends the feed (the body is whole) or cuts
// it (the request failed, or the download stopped).

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class PieceFeed
{
public:
    explicit PieceFeed(int64_t capacity);

    // The job's side. What the reader has no more use for is dropped.
    int64_t room() const;
    void push(const QByteArray& bytes);
    void finish();
    void cut();
    // Called on the reader's thread, under the feed's lock, when a full feed
    // has room again; detach() before the callee goes.
    void setOnRoom(std::function<void()> onRoom);
    void detach();

    // The reader's side: blocks until bytes come; 0 at the end of a whole
    // body, -1 once cut.
    int read(uint8_t* buffer, int size);
    // The reader needs no more: pushes are dropped from here on.
    void close();
    // Bytes the reader has taken.
    int64_t taken() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<QByteArray> chunks_;
    int offset_ = 0;          // into the first chunk
    int64_t held_ = 0;
    int64_t taken_ = 0;
    const int64_t capacity_;
    bool finished_ = false;
    bool cut_ = false;
    bool closed_ = false;
    mutable bool wasFull_ = false;   // a room() found it full
    std::function<void()> onRoom_;
};
