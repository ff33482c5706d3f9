/*
 * Creates the shared client for its first user and lets it go after the last; the event getters
 * answer with an empty array while there is none.
 */
#include "events/onlineeventsusers.h"

#include "events/onlineeventsthread.h"

OnlineEventsUsers::~OnlineEventsUsers()
{
    if (client_) {
        client_->stop();
        delete client_;
    }
}

OnlineEventsThread* OnlineEventsUsers::start(const void* user)
{
    // A set: a user that starts twice is let go by one stop().
    users_.insert(user);
    if (!client_)
        client_ = new OnlineEventsThread;
    client_->sendOnlineEventsRequest();
    return client_;
}

void OnlineEventsUsers::stop(const void* user)
{
    users_.remove(user);
    if (!users_.isEmpty() || !client_)
        return;
    OnlineEventsThread* client = client_;
    // Cleared before stop(), which may emit a signal: a receiver that calls back here then finds
    // no client.
    client_ = nullptr;
    client->stop();
    // A stop may come from one of the client's own signals.
    client->deleteLater();
}

bool OnlineEventsUsers::isRunning() const
{
    return client_ && !client_->isIdle();
}

QJsonArray OnlineEventsUsers::events() const
{
    return client_ ? client_->events() : QJsonArray();
}

QJsonArray OnlineEventsUsers::takeEvents(int cameraId)
{
    return client_ ? client_->takeEvents(cameraId) : QJsonArray();
}

QJsonArray OnlineEventsUsers::takeEvents(const QSet<int>& cameraIds)
{
    return client_ ? client_->takeEvents(cameraIds) : QJsonArray();
}
