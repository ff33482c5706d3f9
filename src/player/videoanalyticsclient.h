#pragma once

// The analytics feed beside a camera's stream: one TCP connection to the
// stream's host and port, an HTTP/1.1 GET of the stream path with every
// "rtsp" made "va", one reply (framed by "Content-Length") per request, its
// body handed on as text, and at once the next request. Silence reconnects;
// failures are retried with a growing pause, ten times at most. A reply not
// whole within the no-answer interval of its request reconnects too. A
// QObject of the GUI thread: the connection and the cutting of the replies
// run on a thread of its own (FeedConnection), the bodies are read as
// events on the feed reader's pool (AnalyticsFeedReader); both arrive here
// by queued calls.

#include "player/analyticsfeedreader.h"
#include "player/feedconnection.h"
#include "transport/objectthread.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>

#include <memory>

class VideoAnalyticsClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int NoResponseMs = 10000;
    static constexpr int RetryStepMs = 500;
    static constexpr int MaxRetries = 10;
    // What the socket holds for one read.
    static constexpr qint64 ReadBufferBytes = 1024 * 1024;

    // How long the client waits for a reply and the step of its retry
    // pauses; tests shrink them.
    struct Intervals
    {
        int noResponseMs = NoResponseMs;
        int retryStepMs = RetryStepMs;
    };
    static void setIntervals(Intervals intervals);

    VideoAnalyticsClient();
    ~VideoAnalyticsClient() override;

    void start(const QString& streamUrl);
    void stop();

    int connectionErrorCount() const { return shared_->connectionErrors.load(); }
    // The request the stream URL gives.
    static QByteArray feedRequest(const QUrl& streamUrl);
    // The port the feed connects to: the URL's, else the scheme's default.
    static quint16 feedPort(const QUrl& streamUrl);

signals:
    // Each reply's text, while connected.
    void dataReceived(QString text);
    // The events of the replies read since the last emission, oldest first.
    void eventsReceived(QList<QJsonObject> events);
    // Results lost before eventsReceived: `events` read but dropped because
    // too many waited, `replies` refused or dropped unread. Emitted before
    // the events that follow the loss.
    void resultsLost(int events, int replies);

private:
    void takeEvents();
    void takeTexts();

    std::shared_ptr<FeedShared> shared_;
    Intervals intervals_;
    AnalyticsFeedReader reader_;
    ObjectThread<FeedConnection> connection_;
    // Bumped by every start and stop: what a stopped start read is not emitted.
    quint64 generation_ = 0;
};
