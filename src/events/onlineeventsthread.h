#pragma once

// The client of the online event server: a long-poll GET of
// "<server>/event/online?auth=<session>" whose reply is a stream of
// NUL-terminated JSON objects. The objects that are events are collected in
// a list its owner reads and shortens; a reply that ends cleanly is followed
// by the next request at once. A plain QObject on the GUI thread; the network
// work is asynchronous.

#include "events/onlineeventstream.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

class OnlineEventsThread : public QObject
{
    Q_OBJECT

public:
    OnlineEventsThread();
    ~OnlineEventsThread() override;

    // Starts or restarts the long poll; nothing when no server is configured
    // or its address is not http or https.
    void sendOnlineEventsRequest();
    // Idle; a pending request is aborted and dropped, and none follows.
    void stop();

    // The collected records, oldest first; never emptied by the client.
    QJsonArray& events() { return events_; }
    // False while a reply is delivering data.
    bool isIdle() const { return idle_; }

signals:
    void onlineEventsLoaded();
    void onlineEventsState(QString text);

public slots:
    void onReplyFinished();
    void onReplyReadyRead();
    void onDownloadProgress(qlonglong bytesRecieved, qlonglong bytesTotal);

private:
    void dropReply();

    QJsonArray events_;
    bool idle_ = true;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    OnlineEventStream stream_;
};
