#pragma once

// The packet queue between a stream thread and one of its decoding threads:
// bounded by packets and by bytes, with what a full queue does as a
// parameter. A null entry marks the end of the stream. Thread-safe.

#include <QList>
#include <QMutex>
#include <QWaitCondition>

struct AVPacket;

class PacketQueue
{
public:
    enum class FullPolicy {
        RefuseNew,  // a full queue refuses the packet; the caller keeps it
        DropOldest, // a full queue frees its oldest packets to make room
    };

    // A packet is always taken into an empty queue, so that a stream of big
    // key frames still plays.
    PacketQueue(int maxPackets, qint64 maxBytes, FullPolicy policy);
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // True when the queue took the packet. False when it was refused (full
    // under RefuseNew, or closed): the packet stays the caller's. `dropped`
    // counts the old packets freed to make room.
    bool push(AVPacket* packet, int* dropped = nullptr);
    // The end-of-stream mark (refused once closed).
    void pushEndOfStream();

    // What take() gave.
    struct Taken
    {
        bool got = false;         // false: nothing within the wait, or still pre-buffering
        AVPacket* packet = nullptr; // null with `got`: the end-of-stream mark
        int entriesLeft = 0;      // entries still queued, marks included
        qint64 bytesLeft = 0;
    };
    // Takes the first entry. While `prebuffering` is set, nothing is taken
    // until `prebuffer` entries (or an end mark) are queued; then the flag is
    // cleared. Waits up to `waitMs` when there is nothing to take.
    Taken take(bool& prebuffering, int prebuffer, unsigned long waitMs);

    // Frees every packet in front of the newest key frame queued (none
    // behind an end mark is looked at); returns how many. 0 when no key
    // frame stands behind the first entry.
    int dropToNewestKeyFrame();

    // Frees every queued packet; a closed queue takes nothing more.
    void close();
    bool isClosed() const;
    void clear();

    int packets() const; // without end marks
    int entries() const; // with them
    qint64 bytes() const;

    int maxPackets() const { return maxPackets_; }
    qint64 maxBytes() const { return maxBytes_; }

private:
    void freeLocked();

    const int maxPackets_;
    const qint64 maxBytes_;
    const FullPolicy policy_;

    mutable QMutex mutex_;
    QWaitCondition changed_;
    QList<AVPacket*> queue_;
    qint64 bytes_ = 0;
    int marks_ = 0;
    bool closed_ = false;
};
