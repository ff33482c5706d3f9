/*
 * Checks how the relay's three stored texts become a decision on what to start. A data row writes
 * the texts it has into a cleared settings store, then readRelaySettings is called and its result
 * compared with the row. The parts are read apart from one another: the port decides on a server,
 * the address on a client, and an interval that cannot be used falls back to 1000.
 */
#include "analytics/relaysettings.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "support/testenvironment.h"

using analytics::RelaySettings;

class TestRelaySettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, so a key written by one row cannot answer for a
    // later row that leaves it out.
    void init() { brenvik::test::clearSettings(); }

    // A null text leaves the key out of the store.
    void decidesWhatToStart_data()
    {
        QTest::addColumn<QString>("listenPort");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("connectHost");
        QTest::addColumn<int>("expectedPort");
        QTest::addColumn<int>("expectedInterval");
        QTest::addColumn<QString>("expectedAddress");

        // A default-made QString is null, while the literal "" becomes an empty string that is not
        // null. So "client empty" writes its key with no text in it, where `none` writes nothing.
        const QString none;
        QTest::newRow("nothing stored") << none << none << none << 0 << 1000 << QString();
        QTest::newRow("port 0") << "0" << "500" << none << 0 << 500 << QString();
        QTest::newRow("port not a number") << "port" << none << none << 0 << 1000 << QString();
        QTest::newRow("port negative") << "-1" << none << none << 0 << 1000 << QString();
        // 65535 is the last port taken; one more gives 0, so no server, and is neither cut to
        // 65535 nor wrapped round.
        QTest::newRow("port past 65535") << "65536" << none << none << 0 << 1000 << QString();
        QTest::newRow("port 1") << "1" << none << none << 1 << 1000 << QString();
        QTest::newRow("port 65535, interval 250") << "65535" << "250" << none << 65535 << 250 << QString();
        QTest::newRow("interval 0 is unset") << "7000" << "0" << none << 7000 << 1000 << QString();
        QTest::newRow("interval negative is unset") << "7000" << "-20" << none << 7000 << 1000 << QString();
        QTest::newRow("interval not a number") << "7000" << "fast" << none << 7000 << 1000 << QString();
        QTest::newRow("client") << none << none << "10.1.2.3:7000" << 0 << 1000 << "10.1.2.3:7000";
        QTest::newRow("client by name, with server")
            << "7001" << none << "relay.local:7000" << 7001 << 1000 << "relay.local:7000";
        QTest::newRow("client empty") << none << none << "" << 0 << 1000 << QString();
        QTest::newRow("client without colon") << none << none << "relay.local" << 0 << 1000 << QString();
        // The address must hold exactly one colon. A bare IPv6 literal such as this has more, so
        // the whole text is dropped and no client starts.
        QTest::newRow("client with two colons") << none << none << "::1:7000" << 0 << 1000 << QString();
        QTest::newRow("client port not a number") << none << none << "relay.local:x" << 0 << 1000 << QString();
        QTest::newRow("client port 0") << none << none << "relay.local:0" << 0 << 1000 << QString();
        QTest::newRow("client port past 65535") << none << none << "relay.local:70000" << 0 << 1000 << QString();
        QTest::newRow("client without host") << none << none << ":7000" << 0 << 1000 << QString();
    }

    void decidesWhatToStart()
    {
        QFETCH(QString, listenPort);
        QFETCH(QString, interval);
        QFETCH(QString, connectHost);
        QFETCH(int, expectedPort);
        QFETCH(int, expectedInterval);
        QFETCH(QString, expectedAddress);

        if (!listenPort.isNull())
            setSettingString(keys::VAServerListenPort, listenPort);
        if (!interval.isNull())
            setSettingString(keys::VAServerSendIntervalMs, interval);
        if (!connectHost.isNull())
            setSettingString(keys::VAServerConnectHost, connectHost);

        const RelaySettings s = analytics::readRelaySettings();
        QCOMPARE(s.startServer(), expectedPort != 0);
        QCOMPARE(s.listenPort, expectedPort);
        QCOMPARE(s.sendIntervalMs, expectedInterval);
        // Asked apart from the row's own figure: whatever the store holds, a 0 or -20 must not
        // come out as the interval.
        QVERIFY(s.sendIntervalMs > 0);
        QCOMPARE(s.startClient(), !expectedAddress.isEmpty());
        QCOMPARE(s.connectAddress, expectedAddress);
    }
};

BRENVIK_TEST_MAIN(TestRelaySettings)
#include "tst_relaysettings.moc"
