#pragma once

// What a stream thread reports (started, connected, error, finished), recorded
// on the test's thread in the order it arrived, and how long a stop takes.

#include "player/ffmpegthread.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTest>
#include <QVariantList>

namespace playertest {

class StreamThreadRun : public QObject
{
public:
    bool ended() const { return ended_; }
    bool waitForEnd(int timeoutMs)
    {
        return QTest::qWaitFor([this] { return ended_; }, timeoutMs);
    }
    // Stops the thread and returns how long run() took to end (-1: not within
    // 5 s). The signals it sent before its end have arrived by then: they come
    // through the same queue as QThread::finished, ahead of it.
    qint64 stopAndTime()
    {
        QElapsedTimer timer;
        timer.start();
        thread_->stop();
        if (!waitForEnd(5000))
            return -1;
        return timer.elapsed();
    }
    // Signal names in the order they arrived.
    QStringList kinds() const
    {
        QStringList names;
        for (const auto& e : events_)
            names << e.first;
        return names;
    }
    QVariantList args(const QString& kind) const
    {
        for (const auto& e : events_) {
            if (e.first == kind)
                return e.second;
        }
        return {};
    }

protected:
    // Records the signals of `thread` from now on.
    void watch(FFmpegThread* thread)
    {
        thread_ = thread;
        connect(thread, &FFmpegThread::onStarted, this,
                [this](int id, int w, int h, int rate, int ch) { record(QStringLiteral("started"), {id, w, h, rate, ch}); });
        connect(thread, &FFmpegThread::onConnected, this,
                [this](const QString& path) { record(QStringLiteral("connected"), {path}); });
        connect(thread, &FFmpegThread::onError, this,
                [this](int id, const QString& error) { record(QStringLiteral("error"), {id, error}); });
        connect(thread, &FFmpegThread::onFinished, this, [this] { record(QStringLiteral("finished"), {}); });
        connect(thread, &QThread::finished, this, [this] { ended_ = true; });
    }

private:
    void record(const QString& kind, const QVariantList& args) { events_.append({kind, args}); }

    FFmpegThread* thread_ = nullptr;
    QList<QPair<QString, QVariantList>> events_;
    bool ended_ = false;
};

} // namespace playertest
