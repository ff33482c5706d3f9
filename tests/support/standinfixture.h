#pragma once

// Starts the service stand-in on a thread of its own and points the web API
// client at it.

#include "standin/standinserver.h"
#include "support/caseisolation.h"

#include <QString>

#include <functional>

class QObject;

namespace brenvik::test {

class StandinFixture
{
public:
    StandinFixture() = default;
    ~StandinFixture();
    StandinFixture(const StandinFixture&) = delete;
    StandinFixture& operator=(const StandinFixture&) = delete;

    // Starts the server (a free port unless options say otherwise) and
    // calls initApiHost("127.0.0.1:PORT"). False when it could not listen.
    bool start(const StandinServer::Options& options = StandinServer::Options());
    // start(), then loginSession as demo/demo. False when either fails.
    bool startAndLogin();
    // Logs in with the given account (added to the server first).
    bool login(const QString& login = StandinServer::demoLogin(),
               const QString& password = StandinServer::demoPassword());
    // The account's "IsSensorMode", taken by a new login; false (with
    // lastError) when the login fails or the session does not take it.
    bool setSensorMode(bool on);
    void stop();

    // For the functions of one executable that share this stand-in: in
    // init(), remembers the program's threads and clears the record of
    // requests; in cleanup(), waits until the function has nothing of its
    // own in flight or running, here or at the other peers given (see
    // CaseIsolation), false with lastError.
    void beginCase();
    bool endCase(const QList<CaseIsolation::Peer>& others = {}, int boundMs = 30000);

    StandinServer* server() const { return runner_.server(); }
    StandinServer* operator->() const { return runner_.server(); }
    QString hostPort() const;
    QString lastError() const { return error_; }

private:
    StandinServerThread runner_;
    CaseIsolation isolation_;
    QString error_;
};

// Acts inside a race at the moment it matters, never on a timer: when the
// first request of `path` reaches the stand-in (on a thread of its own, as
// StandinServerThread runs it), `action` runs on the application's thread,
// unless `context` (an object of that thread) is gone by then. That
// request's answer waits until the action has begun, or, with `awaited`,
// until that object is destroyed; at most ten seconds. Later requests of the
// path are answered as usual (clearOverrides() takes the hook away).
void actOnArrival(StandinServer* server, const QString& path, QObject* context, std::function<void()> action,
                  QObject* awaited = nullptr);

} // namespace brenvik::test
