#pragma once

// The analytics feed beside a camera's stream: one kept connection to the
// stream's host and port, an HTTP/1.1 GET of the stream path with every
// "rtsp" made "va", one reply (framed by "Content-Length") per request, its
// body handed on as text, and at once the next request. Silence reconnects;
// failures are retried with a growing pause, ten times at most. A reply not
// whole within the no-answer interval of its request reconnects too. A
// QObject of the GUI thread: the requests run through the HTTP transport on
// a thread of its own (FeedConnection), the bodies are read as events on
// the feed reader's pool (AnalyticsFeedReader); both arrive here by queued
// calls. A stop ends the running request and any pause at once.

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
    static constexpr int RetryStepMs = 500;
    static constexpr int MaxRetries = 10;

    // How long the client waits for a whole reply (0: the readers' table's
    // head, idle and whole bounds of the feed) and the step of its retry
    // pauses; tests shrink them.
    struct Intervals
    {
        int noResponseMs = 0;
        int retryStepMs = RetryStepMs;
    };
    static void setIntervals(Intervals intervals);

    VideoAnalyticsClient();
    ~VideoAnalyticsClient() override;

    void start(const QString& streamUrl);
    void stop();

    int connectionErrorCount() const { return shared_->connectionErrors.load(); }
    // The feed's path the stream URL gives: its path with every "rtsp" made "va".
    static QString feedPath(const QUrl& streamUrl);
    // The port the feed connects to: the URL's, else the scheme's default.
    static quint16 feedPort(const QUrl& streamUrl);

signals:
    // Each reply's text, while connected.
    void dataReceived(QString text);
    // The events of the replies read since the last emission, oldest first.
    void eventsReceived(QList<QJsonObject> events);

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
