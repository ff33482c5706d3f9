#pragma once

// One online event client shared by the walls whose tours use it: each user
// starts it under its own key and lets go of it; the client is stopped and
// deleted when the last user has let go.

#include <QJsonArray>
#include <QSet>

class OnlineEventsThread;

class OnlineEventsUsers
{
public:
    OnlineEventsUsers() = default;
    ~OnlineEventsUsers();
    OnlineEventsUsers(const OnlineEventsUsers&) = delete;
    OnlineEventsUsers& operator=(const OnlineEventsUsers&) = delete;

    // Creates the client on first use and (re)starts its request.
    OnlineEventsThread* start(const void* user);
    // Forgets the user; the last one stops and deletes the client.
    void stop(const void* user);
    // The client exists and has received data since its request started.
    bool isRunning() const;
    OnlineEventsThread* client() const { return client_; }
    // A copy of the client's list; empty while there is no client.
    QJsonArray events() const;
    // Removes and returns the client's events of one camera.
    QJsonArray takeEvents(int cameraId);
    QJsonArray takeEvents(const QSet<int>& cameraIds);
    int userCount() const { return int(users_.size()); }

private:
    OnlineEventsThread* client_ = nullptr;
    QSet<const void*> users_;
};
