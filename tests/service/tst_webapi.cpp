#include "service/apitrace.h"
#include "service/servicesession.h"
#include "service/webapi.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/messagecapture.h"
#include "support/testenvironment.h"

#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <functional>
#include <limits>

using Reply = StandinServer::Reply;
using Fields = QList<QPair<QString, QString>>;
using Operation = std::function<void()>;
// An operation whose result is rendered as text for comparison.
using Reading = std::function<QString()>;

Q_DECLARE_METATYPE(StandinServer::Reply)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Reading)

namespace {

enum class Target { Api, Site };

using brenvik::test::MessageCapture;

// The server's wall clock of the tests: 10:00:00 on 27 July 2022 with the
// offset 10800 is 07:00:00 UTC, 1658905200.
QDateTime wall(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString json(const QJsonArray& a)
{
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

Fields commonFields()
{
    return {{QStringLiteral("UserAgent"), QStringLiteral("Windows")},
            {QStringLiteral("UserAgentVersion"), QStringLiteral("2")},
            {QStringLiteral("bits"), QStringLiteral("x64")}};
}

void writeInstallerAppServer(const QString& value)
{
    QSettings installer(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Brenvik"));
    if (value.isEmpty())
        installer.remove(QStringLiteral("AppServer"));
    else
        installer.setValue(QStringLiteral("AppServer"), value);
    installer.sync();
}

QStringList traceLinesWith(const QString& text)
{
    QStringList found;
    const QStringList lines = apiTraceLines();
    for (const QString& line : lines) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Target)

class TestWebApi : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture api;   // the session's API host
    StandinServerThread site;            // the default service URL
    std::shared_ptr<DemoOperations> apiDemo;
    std::shared_ptr<DemoOperations> siteDemo;

    QStringList scriptedPaths;

    StandinServer* server(Target t) { return t == Target::Api ? api.server() : site.server(); }

    void script(StandinServer* s, const QString& path, const Reply& reply)
    {
        scriptedPaths.append(path);
        s->setHandler(path, [reply](const StandinServer::Request&) { return reply; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(api.startAndLogin(), qPrintable(api.lastError()));
        QVERIFY2(site.start(), qPrintable(site.errorString()));
        setDefaultServiceUrlForTesting(site.server()->selfUrl());
        getCurrentTime();
        QCOMPARE(serverTimeOffset(), 10800);
    }

    void init()
    {
        brenvik::test::clearSettings();
        setUpdateKey(QString());
        for (Target t : {Target::Api, Target::Site})
            server(t)->clearOverrides();
        // Fresh demo answers (also replacing a scripted handler of a test).
        apiDemo = DemoOperations::install(*api.server());
        siteDemo = DemoOperations::install(*site.server());
        api.beginCase();
        site.server()->clearRequests();
    }

    void cleanup()
    {
        const bool idle = api.endCase({brenvik::test::CaseIsolation::peer(site.server())});
        for (const QString& path : qAsConst(scriptedPaths)) {
            api->removeHandler(path);
            site.server()->removeHandler(path);
        }
        scriptedPaths.clear();
        QVERIFY2(idle, qPrintable(api.lastError()));
    }

    // Every operation: its path, its host, and its fields in order with
    // their encodings, as the service receives them.
    void requestsOfEveryOperation_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Target>("target");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("session");
        QTest::addColumn<Fields>("fields");

        const QDateTime ten = wall(QStringLiteral("2022-07-27 10:00:00"));
        const QString ts = QStringLiteral("1658905200");
        const QString tz = QStringLiteral("10800");
        using F = Fields;

        QTest::newRow("getCameras") << Operation([] { getCameras(); }) << Target::Api
                                    << "/api/getCameras" << true << F{};
        QTest::newRow("getAnalyticsModules") << Operation([] { getAnalyticsModules(); }) << Target::Api
                                             << "/api/GetAnalyticsModules" << true << F{};
        QTest::newRow("setCameraAnalyticsModules")
            << Operation([] {
                   setCameraAnalyticsModules(1001, QJsonArray{QJsonObject{
                                                       {"algorithm", "CrossingLine"},
                                                       {"Settings", QJsonObject{{"line", QJsonArray{1, 2}}}}}});
               })
            << Target::Api << "/api/setCameraAnalyticsModules" << true
            << F{{"CameraID", "1001"}, {"Modules", R"([{"Settings":{"line":[1,2]},"algorithm":"CrossingLine"}])"}};
        QTest::newRow("setCameraAnalyticsModules empty")
            << Operation([] { setCameraAnalyticsModules(1001, QJsonArray()); }) << Target::Api
            << "/api/setCameraAnalyticsModules" << true << F{{"CameraID", "1001"}, {"Modules", ""}};
        QTest::newRow("getTranslationURL live")
            << Operation([] {
                   QString e;
                   getTranslationURL(1001, QDateTime(), "H264", true, 2.0, &e);
               })
            << Target::Api << "/api/getTranslationURL" << true
            << F{{"CameraID", "1001"}, {"Speed", "0"}, {"Format", "H264"}, {"LightStream", "1"}};
        QTest::newRow("getTranslationURL archive")
            << Operation([ten] {
                   QString e;
                   getTranslationURL(2001, ten, "H264", false, 0.125, &e);
               })
            << Target::Api << "/api/getTranslationURL" << true
            << F{{"CameraID", "2001"}, {"Speed", "0.125"}, {"TS", ts}, {"TZ", tz}, {"Format", "H264"},
                 {"LightStream", "0"}};
        QTest::newRow("getTranslationURL fast")
            << Operation([ten] {
                   QString e;
                   getTranslationURL(2001, ten.addSecs(-3600), "H264", true, 16, &e);
               })
            << Target::Api << "/api/getTranslationURL" << true
            << F{{"CameraID", "2001"}, {"Speed", "16"}, {"TS", "1658901600"}, {"TZ", tz}, {"Format", "H264"},
                 {"LightStream", "1"}};
        QTest::newRow("getDownloadURL")
            << Operation([ten] { getDownloadURL(2002, ten, 15, "mp4"); }) << Target::Api
            << "/api/getDownloadURL" << true
            << F{{"CameraID", "2002"}, {"TS", ts}, {"TZ", tz}, {"Duration", "15"}, {"Container", "mp4"}};
        QTest::newRow("getEvents")
            << Operation([] {
                   getEvents({12, 7}, wall("2022-07-27 23:59:59"), Q_UINT64_C(18446744073709551615),
                             wall("2022-07-27 00:00:00"), 5, true, 100, false);
               })
            << Target::Api << "/api/getEvents" << true
            << F{{"CameraIDList", "[12, 7]"}, {"UpperDate", "2022-07-27 23:59:59"},
                 {"UpperID", "18446744073709551615"}, {"LowerDate", "2022-07-27 00:00:00"}, {"LowerID", "5"},
                 {"Count", "100"}, {"IsLight", "0"}, {"DatetimeOrder", "1"}};
        QTest::newRow("getEvents without dates")
            << Operation([] { getEvents({}, QDateTime(), 0, QDateTime(), 0, false, 0, true); }) << Target::Api
            << "/api/getEvents" << true
            << F{{"CameraIDList", "[]"}, {"UpperID", "0"}, {"LowerID", "0"}, {"Count", "0"}, {"IsLight", "1"},
                 {"DatetimeOrder", "0"}};
        QTest::newRow("getCameraEvents")
            << Operation([] { getCameraEvents(2001, QDateTime(), 9, wall("2022-07-27 00:00:00"), 3, 100, true); })
            << Target::Api << "/api/getEvents" << true
            << F{{"CameraIDList", "[2001]"}, {"UpperID", "9"}, {"LowerDate", "2022-07-27 00:00:00"},
                 {"LowerID", "3"}, {"Count", "100"}, {"IsLight", "1"}, {"DatetimeOrder", "0"}};
        QTest::newRow("getLastEventsOfCameras")
            << Operation([] { getLastEventsOfCameras({1001, 2001}); }) << Target::Api
            << "/api/GetLastEventsOfCameras" << true << F{{"CameraIDList", "[1001, 2001]"}};
        QTest::newRow("getMotionOnSensorCameras") << Operation([] { getMotionOnSensorCameras(); }) << Target::Api
                                                  << "/api/getMotionOnSensorCameras" << true << F{};
        QTest::newRow("requestPtz") << Operation([] { requestPtz(2001); }) << Target::Api << "/api/getPTZ"
                                    << true << F{{"CameraID", "2001"}};
        QTest::newRow("sendPtzAction") << Operation([] { sendPtzAction(2001, "Left"); }) << Target::Api
                                       << "/api/PTZ" << true << F{{"CameraID", "2001"}, {"Action", "Left"}};
        QTest::newRow("callControlledDevice")
            << Operation([] { callControlledDevice(501, 1005); }) << Target::Api << "/api/callControlledDevice"
            << true << F{{"ControlledDeviceID", "501"}, {"CameraID", "1005"}};
        QTest::newRow("editCamera") << Operation([] { editCamera(1002, "Ресепшн & холл"); }) << Target::Api
                                    << "/api/EditCamera" << true
                                    << F{{"ID", "1002"}, {"Name", "Ресепшн & холл"}, {"Tune", "1"}};
        QTest::newRow("getIntercomTickerText")
            << Operation([] { getIntercomTickerText(1005); }) << Target::Api << "/api/GetIntercomTickerText"
            << true << F{{"CameraID", "1005"}};
        QTest::newRow("setIntercomTickerText")
            << Operation([] { setIntercomTickerText(1005, false, "Код 25%+1=26"); }) << Target::Api
            << "/api/SetIntercomTickerText" << true
            << F{{"CameraID", "1005"}, {"Enabled", "0"}, {"Timeout", "100"}, {"Text", "Код 25%+1=26"}};
        QTest::newRow("openIntercomAudioSessions")
            << Operation([] { openIntercomAudioSessions({1005}); }) << Target::Api
            << "/api/openintercomaudiosessions" << true << F{{"CameraIDList", "[1005]"}};
        QTest::newRow("closeIntercomAudioSessions")
            << Operation([] { closeIntercomAudioSessions({3, 4}); }) << Target::Api
            << "/api/closeintercomaudiosessions" << true << F{{"IDList", "[3, 4]"}};
        QTest::newRow("checkClientUpdate") << Operation([] { checkClientUpdate(); }) << Target::Site
                                           << "/api/checkWinClientUpdate" << false << F{{"v", "1.0.9"}};
        QTest::newRow("getClientHistory") << Operation([] { getClientHistory(); }) << Target::Site
                                          << "/api/getWinClientHistory" << false << F{};
        QTest::newRow("uploadFeedback") << Operation([] { uploadFeedback("Нет звука\nкамера 1001"); })
                                        << Target::Site << "/api/uploadWinClientFeedback" << false
                                        << F{{"message", "Нет звука\nкамера 1001"}};
    }

    void requestsOfEveryOperation()
    {
        QFETCH(Operation, operation);
        QFETCH(Target, target);
        QFETCH(QString, path);
        QFETCH(bool, session);
        QFETCH(Fields, fields);

        operation();

        StandinServer* receiver = server(target);
        StandinServer* other = server(target == Target::Api ? Target::Site : Target::Api);
        QCOMPARE(receiver->requestPaths(), QStringList{path});
        QCOMPARE(other->requestCount(), 0);
        const StandinServer::Request request = receiver->requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));

        Fields expected;
        if (session)
            expected.append({QStringLiteral("SessionID"), sessionId()});
        expected += fields;
        expected += commonFields();
        QCOMPARE(request.fields, expected);
    }

    // How each operation reads the reply it gets.
    void replyReading_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<Reading>("reading");
        QTest::addColumn<QString>("expected");

        using O = QJsonObject;
        const QString translation = QStringLiteral("/api/getTranslationURL");
        const Reading translate = [] {
            QString error = QStringLiteral("stale");
            const QString url = getTranslationURL(1001, QDateTime(), "H264", false, 1, &error);
            return url + QLatin1Char('|') + error;
        };
        QTest::newRow("stream URL") << translation << Reply::json(O{{"URL", "http://h:1/live.flv"}}) << translate
                                    << "http://h:1/live.flv|";
        QTest::newRow("stream URL without ://") << translation << Reply::json(O{{"URL", "Камера выключена"}})
                                                << translate << "|Камера выключена";
        QTest::newRow("stream URL with :/ only") << translation << Reply::json(O{{"URL", "http:/h/live.flv"}})
                                                 << translate << "|http:/h/live.flv";
        QTest::newRow("stream error, no URL")
            << translation << Reply::error(3, "Камера не найдена") << translate << "|Камера не найдена";
        QTest::newRow("stream URL wins over Error")
            << translation << Reply::json(O{{"URL", "rtmp://h/a"}, {"Error", "x"}}) << translate << "rtmp://h/a|";
        QTest::newRow("stream reply with neither") << translation << Reply::json(O{{"Other", 1}}) << translate
                                                   << "|";
        QTest::newRow("stream HTTP error object")
            << translation << Reply::error(5, "Сбой сервера", 500) << translate << "|Сбой сервера";

        const QString download = QStringLiteral("/api/getDownloadURL");
        const Reading downloadUrl = [] { return getDownloadURL(1001, wall("2022-07-27 10:00:00"), 5, "flv"); };
        QTest::newRow("download URL") << download << Reply::json(O{{"URL", "http://h/d.flv"}}) << downloadUrl
                                      << "http://h/d.flv";
        QTest::newRow("download URL without ://")
            << download << Reply::json(O{{"URL", "Архив пуст"}}) << downloadUrl << "";

        const QString ticker = QStringLiteral("/api/GetIntercomTickerText");
        const Reading tickerText = [] { return getIntercomTickerText(1005); };
        QTest::newRow("ticker enabled") << ticker << Reply::json(O{{"Enabled", 1}, {"Text", "Привет"}})
                                        << tickerText << "Привет";
        QTest::newRow("ticker disabled") << ticker << Reply::json(O{{"Enabled", 0}, {"Text", "Привет"}})
                                         << tickerText << "";
        QTest::newRow("ticker Enabled as text") << ticker << Reply::json(O{{"Enabled", "1"}, {"Text", "Привет"}})
                                                << tickerText << "";
        QTest::newRow("ticker Enabled true") << ticker << Reply::json(O{{"Enabled", true}, {"Text", "Привет"}})
                                             << tickerText << "";
        QTest::newRow("ticker Enabled 2") << ticker << Reply::json(O{{"Enabled", 2}, {"Text", "Привет"}})
                                          << tickerText << "";

        const QString sessions = QStringLiteral("/api/openintercomaudiosessions");
        const Reading openSessions = [] { return json(openIntercomAudioSessions({1005})); };
        QTest::newRow("sessions") << sessions << Reply::json(O{{"Sessions", QJsonArray{O{{"ID", 7}}}}})
                                  << openSessions << R"([{"ID":7}])";
        QTest::newRow("no Sessions") << sessions << Reply::json(O{{"Result", true}}) << openSessions << "[]";
        QTest::newRow("Sessions not an array") << sessions << Reply::json(O{{"Sessions", O{{"ID", 7}}}})
                                               << openSessions << "[]";

        const Reading device = [] { return QVariant(callControlledDevice(501, 1005)).toString(); };
        QTest::newRow("Result true") << "/api/callControlledDevice" << Reply::json(O{{"Result", true}}) << device
                                     << "true";
        QTest::newRow("Result 1 is no bool") << "/api/callControlledDevice" << Reply::json(O{{"Result", 1}})
                                             << device << "false";
        QTest::newRow("Result missing") << "/api/callControlledDevice" << Reply::json(O{{"Error", "x"}})
                                        << device << "false";

        const Reading rename = [] { return QString::number(editCamera(1002, "Холл")); };
        QTest::newRow("Result 2") << "/api/EditCamera" << Reply::json(O{{"Result", 2}}) << rename << "2";
        QTest::newRow("Result 2.5") << "/api/EditCamera" << Reply::json(O{{"Result", 2.5}}) << rename << "0";
        QTest::newRow("Result as text") << "/api/EditCamera" << Reply::json(O{{"Result", "2"}}) << rename << "0";
        QTest::newRow("Result out of range") << "/api/EditCamera" << Reply::json(O{{"Result", 1e12}}) << rename
                                             << "0";

        const Reading cameras = [] { return json(getCameras()); };
        QTest::newRow("cameras") << "/api/getCameras" << Reply::json(QJsonArray{O{{"CameraID", 5}}}) << cameras
                                 << R"([{"CameraID":5}])";
        QTest::newRow("cameras error object") << "/api/getCameras" << Reply::error(7, "Нет доступа") << cameras
                                              << "[]";
        QTest::newRow("cameras in an HTTP error") << "/api/getCameras"
                                                  << Reply::json(QJsonArray{O{{"CameraID", 5}}}, 500) << cameras
                                                  << "[]";
        QTest::newRow("cameras not JSON") << "/api/getCameras" << Reply::raw(200, "text/plain", "[{\"Camera")
                                          << cameras << "[]";

        const Reading ptz = [] { return json(requestPtz(2001)); };
        QTest::newRow("ptz info") << "/api/getPTZ" << Reply::json(O{{"ptz", O{{"up", O{}}}}}) << ptz
                                  << R"({"ptz":{"up":{}}})";
        QTest::newRow("ptz in an HTTP error") << "/api/getPTZ" << Reply::json(O{{"ptz", O{{"up", O{}}}}}, 500)
                                              << ptz << "{}";
        QTest::newRow("ptz error object") << "/api/getPTZ" << Reply::error(3, "Нет PTZ") << ptz << "{}";
        QTest::newRow("ptz as an array") << "/api/getPTZ" << Reply::json(QJsonArray{1}) << ptz << "{}";

        const Reading events = [] { return json(getCameraEvents(1001, QDateTime(), 0, QDateTime(), 0, 1, true)); };
        QTest::newRow("events as an object") << "/api/getEvents" << Reply::json(O{{"ID", 1}}) << events << "[]";
    }

    void replyReading()
    {
        QFETCH(QString, path);
        QFETCH(Reply, reply);
        QFETCH(Reading, reading);
        QFETCH(QString, expected);

        script(api.server(), path, reply);
        QCOMPARE(reading(), expected);
        QCOMPARE(api->requestCount(path), 1);
    }

    void translationTraceLine()
    {
        const QString mark = QStringLiteral("getTranslationURL:");
        const int before = traceLinesWith(mark).size();
        QString error;
        QVERIFY(!getTranslationURL(2001, QDateTime(), "H264", true, 4, &error).isEmpty());
        QCOMPARE(traceLinesWith(mark).size(), before);

        getTranslationURL(2001, wall("2022-07-27 10:00:00"), "H264", true, 0.125, &error);
        const QStringList lines = traceLinesWith(mark);
        QCOMPARE(lines.size(), before + 1);
        QVERIFY2(lines.constLast().endsWith(
                     QStringLiteral(" - getTranslationURL: cameraID=2001, ts=1658905200, tz=10800, speed=0.125")),
                 qPrintable(lines.constLast()));
    }

    void updateKeyIsSentBack()
    {
        const QString path = QStringLiteral("/api/checkWinClientUpdate");
        const QJsonObject first = checkClientUpdate();
        const QString issued = first.value("bsid").toString();
        QVERIFY(!issued.isEmpty());
        QVERIFY(!site.server()->requests(path).constLast().hasField("bsid"));
        QCOMPARE(updateKey(), issued);

        checkClientUpdate();
        StandinServer::Request sent = site.server()->requests(path).constLast();
        QCOMPARE(sent.fieldNames(), QStringList({"v", "bsid", "UserAgent", "UserAgentVersion", "bits"}));
        QCOMPARE(sent.field("bsid"), issued);

        // A reply without bsid keeps the key; a new one replaces it.
        script(site.server(), path, Reply::json(QJsonObject{{"Version", "1.1.0"}}));
        QCOMPARE(checkClientUpdate().value("Version").toString(), QStringLiteral("1.1.0"));
        QCOMPARE(updateKey(), issued);
        script(site.server(), path, Reply::json(QJsonObject{{"bsid", "next-key"}}));
        checkClientUpdate();
        checkClientUpdate();
        QCOMPARE(site.server()->requests(path).constLast().field("bsid"), QStringLiteral("next-key"));

        // An error object is no update info and keeps the key.
        script(site.server(), path, Reply::error(9, "Сбой"));
        QCOMPARE(checkClientUpdate(), QJsonObject());
        QCOMPARE(updateKey(), QStringLiteral("next-key"));
    }

    void feedbackRouting()
    {
        const QString path = QStringLiteral("/api/uploadWinClientFeedback");

        // AppServer of the installer key: the session's scheme and that server.
        writeInstallerAppServer(api.hostPort());
        QVERIFY(uploadFeedback(QStringLiteral("Отчёт 1")));
        QCOMPARE(api->requestPaths(), QStringList{path});
        QCOMPARE(site.server()->requestCount(), 0);
        QCOMPARE(api->requests(path).constFirst().field("message"), QStringLiteral("Отчёт 1"));

        // Without it: the default service URL.
        writeInstallerAppServer(QString());
        QVERIFY(uploadFeedback(QStringLiteral("Отчёт 2")));
        QCOMPARE(site.server()->requestPaths(), QStringList{path});
        QCOMPARE(api->requestCount(), 1);

        // A failed upload is false.
        site.server()->failPath(path, 503, QJsonObject{{"Result", true}});
        QVERIFY(!uploadFeedback(QStringLiteral("Отчёт 3")));
    }

    // Device passwords of intercom sessions reach the caller only.
    void intercomPasswordsStayOutOfLogs()
    {
        MessageCapture capture;
        const QJsonArray demo = openIntercomAudioSessions({1005, 1001});
        QCOMPARE(demo.size(), 1);
        QCOMPARE(demo.at(0).toObject().value("Password").toString(), DemoOperations::intercomPassword());

        // Short enough for the trace to keep it whole.
        script(api.server(), "/api/openintercomaudiosessions",
               Reply::json(QJsonObject{
                   {"Sessions", QJsonArray{QJsonObject{{"ID", 1}, {"Password", "pw-Zx81"}},
                                           QJsonObject{{"ID", 2}, {"Device", QJsonObject{{"Password", "pw-Qy42"}}}}}}}));
        const QJsonArray scripted = openIntercomAudioSessions({1005});
        QCOMPARE(scripted.at(1).toObject().value("Device").toObject().value("Password").toString(),
                 QStringLiteral("pw-Qy42"));

        const QString debug = MessageCapture::text();
        QVERIFY2(debug.contains(QStringLiteral("CameraIDList=[1005, 1001]")), qPrintable(debug));
        QVERIFY(debug.contains(QStringLiteral("\"ID\":2")));
        const QStringList traced = traceLinesWith(QStringLiteral("Sessions"));
        QVERIFY(!traced.isEmpty());
        const QString trace = apiTraceLines().join('\n');
        for (const QString& secret : {DemoOperations::intercomPassword(), QStringLiteral("pw-Zx81"),
                                      QStringLiteral("pw-Qy42")}) {
            QVERIFY2(!debug.contains(secret), qPrintable(secret));
            QVERIFY2(!trace.contains(secret), qPrintable(secret));
        }
    }

    // The demo account answers every operation as the service does.
    void demoAnswers_data()
    {
        QTest::addColumn<Reading>("reading");
        QTest::addColumn<QString>("pattern");

        const QString self = QStringLiteral(R"(^http://127\.0\.0\.1:\d+)");
        QTest::newRow("live stream") << Reading([] {
            QString e;
            return getTranslationURL(1001, QDateTime(), "H264", true, 1, &e) + '|' + e;
        }) << self + R"(/rtsp/live/1001\.flv\?light=1&auth=[0-9a-f]{16}\|$)";
        QTest::newRow("archive stream") << Reading([] {
            QString e;
            return getTranslationURL(2003, wall("2022-07-27 10:00:00"), "H264", true, 0.5, &e) + '|' + e;
        }) << self + R"(/rtsp/archive/2003\.flv\?ts=1658905200&speed=0\.5&light=0&auth=[0-9a-f]{16}\|$)";
        QTest::newRow("stream of an unknown camera") << Reading([] {
            QString e;
            return getTranslationURL(999, QDateTime(), "H264", true, 1, &e) + '|' + e;
        }) << "^\\|Камера не найдена$";
        QTest::newRow("download") << Reading([] { return getDownloadURL(2001, wall("2022-07-27 10:00:00"), 10, "mp4"); })
                                  << self + R"(/download/2001\.mp4\?ts=1658905200&duration=10&)";
        QTest::newRow("download of a bad container")
            << Reading([] { return getDownloadURL(2001, wall("2022-07-27 10:00:00"), 10, "avi"); }) << "^$";
        QTest::newRow("modules") << Reading([] { return json(getAnalyticsModules()); })
                                 << R"("CrossingLine":\{"Name":"Счетчик посетителей"\})";
        QTest::newRow("ticker of the intercom") << Reading([] { return getIntercomTickerText(1005); })
                                                << "^Добро пожаловать!$";
        QTest::newRow("device of the camera")
            << Reading([] { return QVariant(callControlledDevice(501, 1005)).toString(); }) << "^true$";
        QTest::newRow("device of another camera")
            << Reading([] { return QVariant(callControlledDevice(501, 1001)).toString(); }) << "^false$";
        QTest::newRow("rename a read-only camera") << Reading([] { return QString::number(editCamera(2004, "X")); })
                                                   << "^0$";
        QTest::newRow("ptz action") << Reading([] { return json(sendPtzAction(2001, "ZoomIn")); })
                                    << R"(^\{"Result":true\}$)";
        QTest::newRow("ptz action unknown") << Reading([] { return json(sendPtzAction(2001, "Jump")); }) << "^\\{\\}$";
        QTest::newRow("ptz of a fixed camera") << Reading([] { return json(requestPtz(1001)); }) << "^\\{\\}$";
        QTest::newRow("update offer") << Reading([] { return json(checkClientUpdate()); })
                                      << R"("DownloadUrl":"http://127\.0\.0\.1:\d+/update/.*"Version":"1\.1\.0","bsid":")";
        QTest::newRow("history") << Reading([] { return getClientHistory(); }) << "Версия 1\\.0\\.9";
        QTest::newRow("feedback") << Reading([] { return QVariant(uploadFeedback("Всё работает")).toString(); })
                                  << "^true$";
        QTest::newRow("empty feedback") << Reading([] { return QVariant(uploadFeedback(" ")).toString(); })
                                        << "^false$";
    }

    void demoAnswers()
    {
        QFETCH(Reading, reading);
        QFETCH(QString, pattern);
        const QString text = reading();
        QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
    }

    void demoPtzDescription()
    {
        const QJsonObject info = requestPtz(2001);
        const QRegularExpression action(QStringLiteral("Action=(.+)"));
        const QList<QPair<QString, QStringList>> groups = {
            {QStringLiteral("ptz"), {"up", "down", "left", "right"}}, {QStringLiteral("zoom"), {"zoomIn", "zoomOut"}}};
        for (const auto& group : groups) {
            for (const QString& name : group.second) {
                const QJsonObject command = info.value(group.first).toObject().value(name).toObject();
                for (const char* transition : {"mousedown", "mouseup"}) {
                    const auto m = action.match(command.value(QLatin1String(transition)).toString());
                    QVERIFY2(m.hasMatch(), qPrintable(name + ' ' + transition));
                    // What the description names, the service accepts.
                    QCOMPARE(sendPtzAction(2001, m.captured(1)).value("Result").toBool(), true);
                }
            }
        }
    }

    void demoEventsPageThroughTheDay()
    {
        // 15:00 on the server's clock of 27 July 2022.
        apiDemo->setNow(QDateTime(QDate(2022, 7, 27), QTime(12, 0), Qt::UTC));
        const QDateTime dayStart = wall(QStringLiteral("2022-07-27 00:00:00"));
        const QDateTime dayEnd = wall(QStringLiteral("2022-07-27 23:59:59"));
        const qint64 first = QDateTime(QDate(2022, 7, 26), QTime(21, 0), Qt::UTC).toSecsSinceEpoch();
        const qint64 now = QDateTime(QDate(2022, 7, 27), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();

        for (int camera : {2001, 2002, 3003}) {
            const QJsonArray all = getCameraEvents(camera, dayEnd, 0, dayStart, 0, 0, true);
            QVERIFY2(all.size() > 20, qPrintable(QString::number(all.size())));
            QSet<int> kinds;
            double previousId = std::numeric_limits<double>::max();
            double previousTime = std::numeric_limits<double>::max();
            for (const QJsonValue& v : all) {
                const QJsonObject e = v.toObject();
                QCOMPARE(e.value("CameraID").toInt(), camera);
                const double id = e.value("ID").toDouble();
                const double time = e.value("Time").toDouble();
                QVERIFY(id < previousId && time <= previousTime);
                QVERIFY(time >= first && time <= now);
                for (const char* key : {"EventSubjectID", "Duration", "Name", "Message2", "Visualize"})
                    QVERIFY2(e.contains(QLatin1String(key)), key);
                kinds.insert(e.value("EventSubjectID").toInt());
                previousId = id;
                previousTime = time;
            }
            QVERIFY(kinds.contains(126));
            if (camera == 3003)
                QVERIFY(kinds.contains(534) && kinds.contains(121));

            // Pages of 10 below the last id seen join up to the whole day.
            QJsonArray paged;
            quint64 upperId = 0;
            for (;;) {
                const QJsonArray page = getCameraEvents(camera, dayEnd, upperId, dayStart, 0, 10, true);
                if (page.isEmpty())
                    break;
                QVERIFY(page.size() <= 10);
                for (const QJsonValue& v : page)
                    paged.append(v);
                upperId = quint64(page.last().toObject().value("ID").toDouble()) - 1;
            }
            QCOMPARE(paged, all);

            // A lower id bound keeps the newest event itself.
            const quint64 newest = quint64(all.first().toObject().value("ID").toDouble());
            const QJsonArray poll = getCameraEvents(camera, dayEnd.addDays(365), 0, dayStart, newest, 100, true);
            QCOMPARE(poll.size(), 1);
            QCOMPARE(poll.first(), all.first());
        }

        // All cameras through id 0; the previous day apart.
        const QJsonArray everything = getCameraEvents(0, dayEnd, 0, dayStart, 0, 0, true);
        QSet<int> cameras;
        for (const QJsonValue& v : everything)
            cameras.insert(v.toObject().value("CameraID").toInt());
        QCOMPARE(cameras.size(), StandinServer::demoCameras().size());
        const QJsonArray yesterday = getCameraEvents(0, dayStart.addSecs(-1), 0, dayStart.addDays(-1), 0, 0, true);
        QVERIFY(!yesterday.isEmpty());
        QVERIFY(yesterday.first().toObject().value("ID").toDouble()
                < everything.last().toObject().value("ID").toDouble());

        // The last event of each camera with its end.
        const QJsonArray last = getLastEventsOfCameras({1001, 2001});
        QCOMPARE(last.size(), 2);
        for (const QJsonValue& v : last) {
            const QJsonObject e = v.toObject();
            const QJsonArray own = getCameraEvents(e.value("CameraID").toInt(), dayEnd, 0, dayStart, 0, 1, true);
            QCOMPARE(e.value("ID"), own.first().toObject().value("ID"));
            QCOMPARE(e.value("FinishTime").toDouble(), e.value("Time").toDouble() + e.value("Duration").toInt());
        }

        const QJsonArray motion = getMotionOnSensorCameras();
        for (const QJsonValue& v : motion)
            QVERIFY(v.isDouble() && cameras.contains(v.toInt()));
    }

    void demoKeepsWhatIsWritten()
    {
        setIntercomTickerText(1005, true, QStringLiteral("Курьерам — к калитке"));
        QCOMPARE(getIntercomTickerText(1005), QStringLiteral("Курьерам — к калитке"));
        setIntercomTickerText(1005, false, QStringLiteral("Курьерам — к калитке"));
        QCOMPARE(getIntercomTickerText(1005), QString());

        QCOMPARE(editCamera(1002, QStringLiteral("Ресепшн, 2 этаж")), 1);
        const QJsonArray modules{QJsonObject{{"algorithm", "ZoneActivity"}, {"Settings", QJsonObject()}}};
        setCameraAnalyticsModules(1002, modules);
        auto record = [] {
            const QJsonArray cameras = getCameras();
            for (const QJsonValue& v : cameras) {
                if (v.toObject().value("CameraID").toInt() == 1002)
                    return v.toObject();
            }
            return QJsonObject();
        };
        QCOMPARE(record().value("Name").toString(), QStringLiteral("Ресепшн, 2 этаж"));
        QCOMPARE(record().value("Analytics").toObject().value("Modules").toArray(), modules);
        setCameraAnalyticsModules(1002, QJsonArray());
        QCOMPARE(record().value("Analytics").toObject().value("Modules").toArray(), QJsonArray());
        QVERIFY(record().value("Analytics").toObject().contains("AllowedModules"));

        const QJsonArray sessions = openIntercomAudioSessions({1005});
        QCOMPARE(sessions.size(), 1);
        const QJsonObject s = sessions.at(0).toObject();
        QCOMPARE(s.value("IntercomType").toString(), QStringLiteral("Beward"));
        QCOMPARE(s.value("IP").toString(), QStringLiteral("127.0.0.1"));
        QVERIFY(s.value("Port").toInt() > 0);
        closeIntercomAudioSessions({s.value("ID").toInt()});
        QCOMPARE(api->requests("/api/closeintercomaudiosessions").constFirst().field("IDList"),
                 QStringLiteral("[%1]").arg(s.value("ID").toInt()));
    }

    void cleanupTestCase()
    {
        setDefaultServiceUrlForTesting(QString());
        apiDemo.reset();
        siteDemo.reset();
        site.stop();
        api.stop();
    }
};

BRENVIK_TEST_MAIN(TestWebApi)
#include "tst_webapi.moc"
