#pragma once

// The analytics feed's network side, on a thread of its own: the one TCP
// connection to the stream's host and port, its read buffer bound (a feed
// faster than the cutting is held back by TCP), the requests, the cutting
// of the replies, the no-answer interval and the retries. Each reply's body
// goes to the events reader and, when texts are wanted, to the client as
// text, in a bounded list (the oldest dropped first) handed over by a
// queued call, at most one pending.

#include <QAbstractSocket>
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class AnalyticsFeedReader;
class QTcpSocket;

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
    ~FeedConnection() override;

    // On the connection's thread.
    void open(const QUrl& url, int noResponseMs, int retryStepMs, bool textsWanted, bool eventsWanted,
              quint64 generation);
    void close();

private:
    void onReadyRead();
    void onConnected();
    void onError(QAbstractSocket::SocketError error);
    void onBytesWritten(qint64 bytes);
    void onNoResponseTimer();
    void reconnect();
    void sendRequest();
    void reportError(int code);
    void dropSocket();
    // Takes the complete replies at the front of the buffer; false after an error.
    bool takeReplies();
    bool wanted();

    std::shared_ptr<FeedShared> shared_;
    AnalyticsFeedReader* reader_;
    std::function<void()> textsReady_;
    QTcpSocket* socket_ = nullptr;
    QUrl url_;
    QByteArray buffer_;
    QTimer noResponseTimer_;
    QTimer retryTimer_;
    int noResponseMs_ = 10000;
    int retryStepMs_ = 500;
    bool textsWanted_ = false;
    bool eventsWanted_ = false;
    quint64 generation_ = 0;
};
