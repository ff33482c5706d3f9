#pragma once

// The analytics feed's network side, on a thread of its own: long polling
// through the HTTP transport on one kept connection to the stream's host
// and port, a read buffer bound (a feed faster than the reading is held
// back by TCP), one reply framed by Content-Length per request, the
// no-answer interval and the retries. Each reply's body goes to the events
// reader and, when texts are wanted, to the client as text, in a bounded
// list (the oldest dropped first) handed over by a queued call, at most
// one pending.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class AnalyticsFeedReader;

namespace transport {
class HttpTransfer;
}

// What the client and its connection share.
struct FeedShared
{
    QMutex mutex;
    // The client's start now wanted; the connection's work for another is dropped.
    quint64 wanted = 0;
    QStringList texts;
    qint64 textBytes = 0;
    bool posted = false;
    std::atomic<int> connectionErrors{0};
    // The connection's request while one runs, and its pause between retries.
    transport::HttpTransfer* running = nullptr;
    QWaitCondition wake;

    // Under the mutex, after `wanted` changed: the running request and a
    // pause end at once.
    void interrupt();
};

class FeedConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MaxWaitingTextBytes = 8 * 1024 * 1024;

    // `textsReady` runs on this thread, under the shared mutex, each time
    // texts begin to wait; `reader` takes the bodies when events are wanted.
    FeedConnection(std::shared_ptr<FeedShared> shared, AnalyticsFeedReader* reader,
                   std::function<void()> textsReady);

    // On the connection's thread: polls until the client wants another
    // start or none, or the retries are spent.
    void open(const QUrl& url, int noResponseMs, int retryStepMs, bool textsWanted, bool eventsWanted,
              quint64 generation);

private:
    enum class Next { Ask, Reconnect, Stop };
    // One request on `http`: its reply taken, or what follows its failure.
    Next poll(transport::HttpTransfer& http);
    Next reportError(int code);
    Next noResponse();
    bool deliver(const QByteArray& body);
    bool wanted();

    std::shared_ptr<FeedShared> shared_;
    AnalyticsFeedReader* reader_;
    std::function<void()> textsReady_;
    QUrl url_;
    QByteArray request_;
    int retryStepMs_ = 500;
    bool textsWanted_ = false;
    bool eventsWanted_ = false;
    quint64 generation_ = 0;
};
