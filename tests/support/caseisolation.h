#pragma once

// What one test function may leave to the next: nothing of its own. begin()
// in init() remembers the program's threads that run already and the jobs
// of its pools; end() in cleanup() looks for what the function left: a web
// API request of the process in flight, an exchange under way at a server
// or peer given, a program thread started since begin() (the names of
// transport::threadname), a job running in a program's pool. Whatever is
// still there LeftBehindMs after end() began fails the case, named in the
// verdict; end() still waits for it (up to its bound) before it returns, so
// that the next case starts clean.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

#ifndef BRENVIK_TEST_TIME_SCALE
#define BRENVIK_TEST_TIME_SCALE 1
#endif

class QObject;
class StandinServer;

namespace brenvik::test {

// The program's own worker threads running now, as "name (tid)".
QStringList programThreads();

class CaseIsolation
{
public:
    // Longer where the build is instrumented and runs slower.
    static constexpr int LeftBehindMs = 2000 * BRENVIK_TEST_TIME_SCALE;

    // A server or peer the functions share, and what of it is under way.
    struct Peer
    {
        QString name;               // "the stand-in", "the stream server"
        QObject* home = nullptr;    // an object of its thread, which first handles what reached it; may be null
        std::function<int()> open;  // exchanges or connections under way
    };
    static Peer peer(StandinServer* server);

    void begin();
    // True when nothing was left LeftBehindMs after the call; else false,
    // with `why` naming what was and whether it ended within `boundMs`.
    bool end(QString* why, const QList<Peer>& peers, int boundMs = 30000);
    bool end(QString* why, const QList<StandinServer*>& servers = {}, int boundMs = 30000);

    // Called once when something is still there at LeftBehindMs; for the
    // check's own test.
    void setOnLeftBehind(std::function<void()> hook) { onLeftBehind_ = std::move(hook); }

private:
    QStringList leftNow(const QList<Peer>& peers) const;

    QSet<QString> before_;
    QHash<QString, int> poolJobsBefore_;
    std::function<void()> onLeftBehind_;
};

} // namespace brenvik::test
