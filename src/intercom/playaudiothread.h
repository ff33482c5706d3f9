#pragma once

// Sends an audio file of mu-law bytes to one intercom, pass after pass, in
// paced blocks, until it is asked to stop.

#include "intercomconnection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QThread>

#include <atomic>

class PlayAudioThread : public QThread
{
    Q_OBJECT

public:
    PlayAudioThread(const QJsonObject& session, const QByteArray& fileBytes);
    // Stops and waits; every wait of the sender watches its stop flag.
    ~PlayAudioThread() override;

    // Any thread: no block after the one being written, no further pass.
    void requestStop();

    int blockSize() const { return blockSize_; }
    int pauseMicroseconds() const { return pauseUs_; }

    // What the operator is told when the device stopped taking audio.
    static QString stalledText(const QString& device, int waitMs);

signals:
    void playing();
    // 1: the connection could not be opened; the sender has ended.
    void error(int code);
    // The device took no audio for the write wait: the pass ended and the
    // next one reconnects. Once until a pass gets through again.
    void stalled(const QString& message);

protected:
    void run() override;

private:
    // One pass over the file on its own connection; the number of blocks
    // sent, -1 when a write failed.
    int sendPass(QTcpSocket* socket);
    void reportStall();
    void restAfterFailedPass();

    std::atomic<bool> stop_{false};
    const QByteArray file_;
    const IntercomSession session_;
    int blockSize_ = 0;
    int pauseUs_ = 0;
    bool stallReported_ = false;
};
