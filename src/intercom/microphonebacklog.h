#pragma once

// Captured audio waiting for one intercom. It holds at most MaxMs of audio:
// when a slow device lets it grow, the oldest blocks go, so that speech
// reaches the device late by a fraction of a second at most. Not locked:
// its owner guards it.

#include <QByteArray>
#include <QList>

class MicrophoneBacklog
{
public:
    static constexpr int MaxMs = 300;

    // The rate of what is pushed: 16000 for 16-bit PCM, 8000 for mu-law.
    explicit MicrophoneBacklog(int bytesPerSecond);

    // The newest block always stays, however long it is.
    void push(const QByteArray& block);
    QByteArray takeFirst();
    QList<QByteArray> takeAll();
    void clear();

    bool isEmpty() const { return blocks_.isEmpty(); }
    int bytes() const { return bytes_; }
    int maxBytes() const { return maxBytes_; }
    qint64 droppedBlocks() const { return dropped_; }

private:
    QList<QByteArray> blocks_;
    int bytes_ = 0;
    int maxBytes_;
    qint64 dropped_ = 0;
};
