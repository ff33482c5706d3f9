/*
 * Turns stored setting texts into a RelaySettings, replacing what cannot be used with "unset"
 * values or the default. readRelaySettings fetches the texts and relaySettingsFromTexts does the
 * checking, so the rules work without the store.
 */
#include "analytics/relaysettings.h"

#include "service/settings.h"
#include "service/settingskeys.h"

#include <QStringList>

namespace analytics {

namespace {

// Zero stands for no port: "70000", "0" and "abc" all give 0, while " 9000 " gives 9000.
int portFromText(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

bool parseRelayAddress(const QString& text, QString* host, int* port)
{
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    // A second colon is refused, which rules out IPv6 literals as host.
    if (parts.size() != 2)
        return false;
    const QString h = parts.at(0).trimmed();
    const int p = portFromText(parts.at(1));
    if (h.isEmpty() || p == 0)
        return false;
    *host = h;
    *port = p;
    return true;
}

RelaySettings relaySettingsFromTexts(const QString& listenPort, const QString& sendIntervalMs,
                                     const QString& connectHost, const QString& listenAddress)
{
    RelaySettings s;
    s.listenPort = portFromText(listenPort);
    if (!listenAddress.trimmed().isEmpty())
        s.listenAddress = QHostAddress(listenAddress.trimmed());
    bool ok = false;
    const int interval = sendIntervalMs.trimmed().toInt(&ok, 10);
    if (ok && interval > 0)
        s.sendIntervalMs = interval;
    QString host;
    int port = 0;
    // Parsed only as a check. The trimmed text is kept whole, so blanks around the colon remain in
    // it.
    if (parseRelayAddress(connectHost, &host, &port))
        s.connectAddress = connectHost.trimmed();
    return s;
}

RelaySettings readRelaySettings()
{
    return relaySettingsFromTexts(
        getSettingString(keys::VAServerListenPort, QStringLiteral("0")),
        getSettingString(keys::VAServerSendIntervalMs, QString::number(RelayDefaultSendIntervalMs)),
        getSettingString(keys::VAServerConnectHost, QString()),
        getSettingString(keys::VAServerListenAddress, QString()));
}

} // namespace analytics
