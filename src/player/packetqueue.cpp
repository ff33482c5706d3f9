/*
 * Passes packets between threads through a list under one mutex, and owns them while they are
 * queued. Adding entries, clearing and closing wake whoever waits in take. bytes_ and marks_ must
 * change together with the list, under the same lock, since the limits and the counts are worked
 * out from them.
 */
#include "player/packetqueue.h"

#include <algorithm>

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

qint64 sizeOf(const AVPacket* packet)
{
    return packet ? std::max(0, packet->size) : 0;
}

} // namespace

PacketQueue::PacketQueue(int maxPackets, qint64 maxBytes, FullPolicy policy)
    : maxPackets_(std::max(1, maxPackets)), maxBytes_(std::max<qint64>(1, maxBytes)), policy_(policy)
{
}

PacketQueue::~PacketQueue()
{
    freeLocked();
}

bool PacketQueue::push(AVPacket* packet, int* dropped)
{
    if (dropped)
        *dropped = 0;
    if (!packet)
        return false;
    QMutexLocker lock(&mutex_);
    if (closed_)
        return false;
    const qint64 size = sizeOf(packet);
    // With 1000 bytes allowed and packets of 500 and 400 queued, a new one of 200 would make 1100:
    // DropOldest frees the 500 and stops, as 600 fits.
    auto full = [&] {
        return !queue_.isEmpty() && (queue_.size() >= maxPackets_ || bytes_ + size > maxBytes_);
    };
    if (policy_ == FullPolicy::RefuseNew) {
        if (full())
            return false;
    } else {
        while (full()) {
            AVPacket* oldest = queue_.takeFirst();
            if (!oldest) {
                // A mark has nothing to free and is not counted in `dropped`, but marks_ must
                // follow or packets() comes out too low.
                --marks_;
                continue;
            }
            bytes_ -= sizeOf(oldest);
            av_packet_free(&oldest);
            if (dropped)
                ++*dropped;
        }
    }
    queue_.append(packet);
    bytes_ += size;
    changed_.wakeAll();
    return true;
}

void PacketQueue::pushEndOfStream()
{
    QMutexLocker lock(&mutex_);
    if (closed_)
        return;
    // There is no check for a full queue: the mark gets in even where a packet would be refused.
    queue_.append(nullptr);
    ++marks_;
    changed_.wakeAll();
}

PacketQueue::Taken PacketQueue::take(bool& prebuffering, int prebuffer, unsigned long waitMs)
{
    QMutexLocker lock(&mutex_);
    // A full queue ends the pre-buffer, whatever was asked for.
    if (prebuffering && (queue_.size() >= prebuffer || marks_ > 0))
        prebuffering = false;
    Taken taken;
    if (prebuffering || queue_.isEmpty()) {
        // The wait gives up the mutex so that push can get in. Even when woken, this call returns
        // nothing; the entry is there for the next call.
        changed_.wait(&mutex_, waitMs);
        return taken;
    }
    taken.got = true;
    taken.packet = queue_.takeFirst();
    if (taken.packet)
        bytes_ -= sizeOf(taken.packet);
    else
        --marks_;
    taken.entriesLeft = int(queue_.size());
    taken.bytesLeft = bytes_;
    return taken;
}

int PacketQueue::dropToNewestKeyFrame()
{
    QMutexLocker lock(&mutex_);
    int newest = -1;
    for (int i = 0; i < queue_.size(); ++i) {
        const AVPacket* packet = queue_.at(i);
        // Stopping here also means that the entries freed below are all packets, so marks_ stays
        // right.
        if (!packet)
            break;
        if (packet->flags & AV_PKT_FLAG_KEY)
            newest = i;
    }
    for (int i = 0; i < newest; ++i) {
        AVPacket* packet = queue_.takeFirst();
        bytes_ -= sizeOf(packet);
        av_packet_free(&packet);
    }
    if (newest > 0)
        changed_.wakeAll();
    return std::max(0, newest);
}

void PacketQueue::close()
{
    QMutexLocker lock(&mutex_);
    closed_ = true;
    freeLocked();
    changed_.wakeAll();
}

bool PacketQueue::isClosed() const
{
    QMutexLocker lock(&mutex_);
    return closed_;
}

void PacketQueue::clear()
{
    QMutexLocker lock(&mutex_);
    freeLocked();
    changed_.wakeAll();
}

// The caller holds mutex_, except for the destructor, when no other thread may use the queue any
// more.
void PacketQueue::freeLocked()
{
    for (AVPacket* packet : qAsConst(queue_))
        av_packet_free(&packet);
    queue_.clear();
    bytes_ = 0;
    marks_ = 0;
}

int PacketQueue::packets() const
{
    QMutexLocker lock(&mutex_);
    return int(queue_.size()) - marks_;
}

int PacketQueue::entries() const
{
    QMutexLocker lock(&mutex_);
    return int(queue_.size());
}

qint64 PacketQueue::bytes() const
{
    QMutexLocker lock(&mutex_);
    return bytes_;
}
