/*
 * Queues captured blocks in order and keeps their byte total in step, dropping from the front once
 * over the limit.
 */
#include "microphonebacklog.h"

#include <QDebug>

MicrophoneBacklog::MicrophoneBacklog(int bytesPerSecond) : maxBytes_(bytesPerSecond * MaxMs / 1000) {}

void MicrophoneBacklog::push(const QByteArray& block)
{
    if (block.isEmpty())
        return;
    blocks_.append(block);
    bytes_ += block.size();
    // At 8000 bytes a second the limit is 2400: a third 1000-byte block pushes out the first,
    // leaving 2000.
    while (bytes_ > maxBytes_ && blocks_.size() > 1) {
        bytes_ -= blocks_.takeFirst().size();
        ++dropped_;
        qDebug() << "intercom: microphone block dropped, the device is slow";
    }
}

QByteArray MicrophoneBacklog::takeFirst()
{
    if (blocks_.isEmpty())
        return QByteArray();
    QByteArray block = blocks_.takeFirst();
    bytes_ -= block.size();
    return block;
}

QList<QByteArray> MicrophoneBacklog::takeAll()
{
    QList<QByteArray> blocks;
    blocks.swap(blocks_);
    bytes_ = 0;
    return blocks;
}

void MicrophoneBacklog::clear()
{
    blocks_.clear();
    bytes_ = 0;
}
