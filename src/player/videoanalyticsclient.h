#pragma once

// The analytics feed beside a camera's stream: one TCP connection to the
// stream's host and port, an HTTP/1.1 GET of the stream path with every
// "rtsp" made "va", one reply (framed by "Content-Length") per request, its
// body handed on as text, and at once the next request. Silence reconnects;
// failures are retried with a growing pause, ten times at most. A reply not
// whole within the no-answer interval of its request reconnects too. The
// bodies are read as events off the GUI thread (AnalyticsFeedReader).

#include "player/analyticsfeedreader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

class QTcpSocket;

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

    int connectionErrorCount() const { return connectionErrorCount_; }
    // The request the stream URL gives.
    static QByteArray feedRequest(const QUrl& streamUrl);
    // The port the feed connects to: the URL's, else the scheme's default.
    static quint16 feedPort(const QUrl& streamUrl);

signals:
    // Each reply's text, while connected.
    void dataReceived(QString text);
    // The events of the replies read since the last emission, oldest first.
    void eventsReceived(QList<QJsonObject> events);

private slots:
    void onReadyRead();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void reconnect();
    void onBytesWritten(qint64 bytes);
    void onNoResponseTimer();

private:
    void sendRequest();
    void reportError(int code);
    void dropSocket();
    // Takes the complete replies at the front of the buffer; false after an error.
    bool takeReplies();
    void takeEvents();

    QTcpSocket* socket_ = nullptr;
    QUrl url_;
    int connectionErrorCount_ = 0;
    bool reconnectPending_ = false;
    QByteArray buffer_;
    QTimer noResponseTimer_;
    Intervals intervals_;
    AnalyticsFeedReader reader_;
};
