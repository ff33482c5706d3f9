#include "support/standinfixture.h"

#include "service/servicesession.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSemaphore>

#include <atomic>
#include <memory>

namespace brenvik::test {

StandinFixture::~StandinFixture()
{
    stop();
}

bool StandinFixture::start(const StandinServer::Options& options)
{
    error_.clear();
    if (!runner_.start(options)) {
        error_ = runner_.errorString();
        return false;
    }
    initApiHost(hostPort());
    return true;
}

bool StandinFixture::startAndLogin()
{
    return start() && login();
}

bool StandinFixture::login(const QString& login, const QString& password)
{
    if (!server())
        return false;
    // Only an account other than the demo one is added, and before the session asks for it.
    if (login != StandinServer::demoLogin() || password != StandinServer::demoPassword())
        server()->addAccount(login, password);
    error_.clear();
    return loginSession(login, password, &error_);
}

bool StandinFixture::setSensorMode(bool on)
{
    if (!server())
        return false;
    QJsonObject settings = server()->userSettings();
    // The setting goes to the server before the login that is to take it; the check further down
    // compares what the session really took.
    settings.insert(QStringLiteral("IsSensorMode"), on ? 1 : 0);
    server()->setUserSettings(settings);
    if (!login())
        return false;
    if (isSensorMode() != on) {
        error_ = QStringLiteral("the new login did not take sensor mode %1").arg(on ? "on" : "off");
        return false;
    }
    return true;
}

void StandinFixture::stop()
{
    runner_.stop();
}

void StandinFixture::beginCase()
{
    isolation_.begin();
    if (server())
        server()->clearRequests();
}

bool StandinFixture::endCase(const QList<CaseIsolation::Peer>& others, int boundMs)
{
    error_.clear();
    QList<CaseIsolation::Peer> peers{CaseIsolation::peer(server())};
    peers.append(others);
    return isolation_.end(&error_, peers, boundMs);
}

QString StandinFixture::hostPort() const
{
    return server() ? server()->hostPort() : QString();
}

void actOnArrival(StandinServer* server, const QString& path, QObject* context, std::function<void()> action,
                  QObject* awaited)
{
    // Only the application's thread reads the guard and runs the action.
    struct State
    {
        std::atomic<bool> armed{true};
        QSemaphore answer;
        QPointer<QObject> context;
        std::function<void()> action;
        bool untilGone = false;
    };
    // Shared by the hook, the queued call and the destroyed connection, so it outlives this
    // function and a wait that timed out.
    const auto state = std::make_shared<State>();
    state->context = context;
    state->action = std::move(action);
    state->untilGone = awaited != nullptr;
    if (awaited)
        QObject::connect(awaited, &QObject::destroyed, [state] { state->answer.release(); });
    server->setArrivalHook(path, [state](const StandinServer::Request&) {
        if (!state->armed.exchange(false))
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                // With an awaited object the release is left to its destruction; if the context is
                // already gone, the action won't run to bring that about, so the request is let go
                // here.
                if (!state->context || !state->untilGone)
                    state->answer.release();
                if (state->context)
                    state->action();
            },
            Qt::QueuedConnection);
        state->answer.tryAcquire(1, 10000);
    });
}

} // namespace brenvik::test
