#pragma once

// Starts the service stand-in on a thread of its own and points the web API
// client at it.

#include "standin/standinserver.h"

#include <QString>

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

    StandinServer* server() const { return runner_.server(); }
    StandinServer* operator->() const { return runner_.server(); }
    QString hostPort() const;
    QString lastError() const { return error_; }

private:
    StandinServerThread runner_;
    QString error_;
};

} // namespace brenvik::test
