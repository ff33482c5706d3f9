#include "support/standinfixture.h"

#include "service/servicesession.h"

#include <QJsonObject>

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

QString StandinFixture::hostPort() const
{
    return server() ? server()->hostPort() : QString();
}

} // namespace brenvik::test
