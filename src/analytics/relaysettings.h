#pragma once

// Settings of the analytics relay between program instances.

#include <QHostAddress>
#include <QString>

namespace analytics {

// Longest relay payload, in bytes; a message head asking for more drops the connection.
inline constexpr int RelayMaxMessageSize = 16 * 1024 * 1024;
inline constexpr int RelayDefaultSendIntervalMs = 1000;

struct RelaySettings {
    int listenPort = 0;                              // 1..65535, else 0
    int sendIntervalMs = RelayDefaultSendIntervalMs; // > 0
    QString connectAddress;                          // "host:port" for VAClient::start, else empty
    // Where the server listens: every address unless "VAServerListenAddress"
    // names one; null when it names none that can be read (no server then).
    QHostAddress listenAddress = QHostAddress(QHostAddress::Any);

    // Whether the main window runs the relay server (and its send timer).
    bool startServer() const { return listenPort > 0 && !listenAddress.isNull(); }
    // Whether the main window starts the relay client.
    bool startClient() const { return !connectAddress.isEmpty(); }
};

// Splits "host:port": exactly one colon, a non-empty host and a decimal port in
// 1..65535. Returns false (and leaves the outputs alone) otherwise.
bool parseRelayAddress(const QString& text, QString* host, int* port);

// From the three texts as stored. A port outside 1..65535 (or not a number)
// counts as unset, and so does an interval of 0 or less (the default then holds).
// An empty listen address is every address; one that is not an IP address
// is none.
RelaySettings relaySettingsFromTexts(const QString& listenPort, const QString& sendIntervalMs,
                                     const QString& connectHost, const QString& listenAddress = QString());

// Reads "VAServerListenPort", "VAServerSendIntervalMs", "VAServerConnectHost"
// and "VAServerListenAddress" from the organization store.
RelaySettings readRelaySettings();

} // namespace analytics
