#pragma once

// What one test function may leave to the next: nothing of its own. begin()
// in init() remembers the program's threads that run already; end() in
// cleanup() waits, within a bound, until no web API request of the process
// is in flight, no server or peer given has an exchange under way, and no
// program thread started since begin() still runs, and says what is left
// when not.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class StandinServer;

namespace brenvik::test {

// The program's own worker threads running now, as "name (tid)".
QStringList programThreads();

class CaseIsolation
{
public:
    // A server or peer the functions share, and what of it is under way.
    struct Peer
    {
        QString name;               // "the stand-in", "the stream server"
        QObject* home = nullptr;    // an object of its thread, which first handles what reached it; may be null
        std::function<int()> open;  // exchanges or connections under way
    };
    static Peer peer(StandinServer* server);

    void begin();
    bool end(QString* why, const QList<Peer>& peers, int boundMs = 30000);
    bool end(QString* why, const QList<StandinServer*>& servers = {}, int boundMs = 30000);

private:
    QSet<QString> before_;
};

} // namespace brenvik::test
