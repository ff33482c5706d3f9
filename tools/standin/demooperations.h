#pragma once

// The demo account's answers for the operation paths of the web API beyond
// the session: stream and download URLs, events, PTZ, devices, ticker text,
// intercom sessions, analytics modules, and the update check, history and
// feedback of the service's own site. Every StandinServer installs them; a
// test that wants to steer them installs them again and keeps the handle.

#include "standinserver.h"
#include "intercomdevice.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DemoOperations
{
public:
    // Sets the handlers of every operation path on the server and returns
    // the state they share (they keep it alive).
    static std::shared_ptr<DemoOperations> install(StandinServer& server);

    // The version the update check offers to older clients; empty: no offer.
    void setLatestVersion(const QString& version);
    // The file the update offer names ("/update/brenvik") and whose size it
    // announces; by default the running program's own executable.
    void setUpdateFile(const QString& path);
    static QString updatePath();
    // Where the intercom sessions send the client (host, port, protocol).
    void setIntercomDevice(const QString& ip, int port, const QString& type);
    // The clock the events are generated up to (UTC); null: the real one.
    void setNow(const QDateTime& utc);
    // Stream URLs point at this base ("http://127.0.0.1:PORT" of a stream server)
    // instead of the stand-in itself.
    void setStreamBaseUrl(const QString& baseUrl);
    // Told each PTZ action the service accepts, on the server's thread.
    using PtzActionLog = std::function<void(int cameraId, const QString& action)>;
    void setPtzActionLog(PtzActionLog log);
    // Told each camera's new module list, on the server's thread.
    using ModulesListener = std::function<void(int cameraId, const QJsonArray& modules)>;
    void setModulesListener(ModulesListener listener);

    // Every demo event of the account up to now, for the cameras given
    // (none: all), newest first.
    QJsonArray events(const QList<int>& cameraIds = {}) const;

    // Scripted events in place of the generated schedule, in any order;
    // answered newest first by "ID" (a record without "ID" counts as 0 and
    // comes last), with no limit of the clock. "/api/GetLastEventsOfCameras"
    // and "/api/getMotionOnSensorCameras" answer from them too.
    void setScriptedEvents(const QJsonArray& events);
    // Events that appear while the server runs (scripted; none before).
    void addScriptedEvents(const QJsonArray& events);
    // Replaces the scripted record of the same "ID" (a grown "Duration");
    // false when there is none.
    bool replaceScriptedEvent(const QJsonObject& event);
    // Back to the generated schedule.
    void clearScriptedEvents();
    // `count` events spread evenly through one day of the server's clock,
    // oldest first, ids `firstId` upwards, taking turns over the cameras:
    // mostly motion, every tenth an unavailability, every tenth a sensor
    // event (half of those to be drawn on the tile).
    QJsonArray makeEventDay(const QDate& day, int count, const QList<int>& cameraIds, quint64 firstId = 1) const;
    // The day makeEventDay would give, answered by "/api/getEvents" in place
    // of the scripted events, each page made as it is asked for: a day of
    // millions of events costs nothing until it is read. Set scripted events
    // (or clear them) to end it.
    void setGeneratedEventDay(const QDate& day, int count, const QList<int>& cameraIds, quint64 firstId = 1);

    static QString defaultLatestVersion();
    static QString intercomLogin();
    static QString intercomPassword();
    // The intercom device on the stand-in's port that the sessions point at
    // by default; it takes the demo account while a session is open.
    std::shared_ptr<IntercomDevice> intercomDevice() const { return intercomDevice_; }

private:
    explicit DemoOperations(StandinServer& server);

    using Reply = StandinServer::Reply;
    using Request = StandinServer::Request;

    Reply translationUrl(const Request& r);
    Reply downloadUrl(const Request& r);
    Reply eventsOf(const Request& r);
    Reply lastEvents(const Request& r);
    Reply motionOnSensorCameras(const Request& r);
    Reply ptzInfo(const Request& r);
    Reply ptzAction(const Request& r);
    Reply controlledDevice(const Request& r);
    Reply editCamera(const Request& r);
    Reply tickerText(const Request& r);
    Reply setTickerText(const Request& r);
    Reply openIntercomSessions(const Request& r);
    Reply closeIntercomSessions(const Request& r);
    Reply analyticsModules(const Request& r);
    Reply setAnalyticsModules(const Request& r);
    Reply clientUpdate(const Request& r);
    Reply clientHistory(const Request& r);
    Reply updateFile(const Request& r);
    Reply feedback(const Request& r);

    QJsonObject camera(int id) const;
    // The camera the request's "CameraID" names; the error reply when the
    // field is not a number or names no camera.
    std::optional<Reply> namedCamera(const Request& r, int* id, QJsonObject* record) const;
    QString streamBaseUrl() const;
    QDateTime nowUtc() const;
    // Events whose wall-clock time lies in [from, to] (server's clock).
    QList<QJsonObject> generate(const QList<int>& cameraIds, const QDateTime& from, const QDateTime& to) const;
    // The scripted events when set, else the generated ones; newest first.
    QList<QJsonObject> eventsBetween(const QList<int>& cameraIds, const QDateTime& from, const QDateTime& to) const;

    struct Ticker
    {
        bool enabled = false;
        int timeout = 100;
        QString text;
    };

    StandinServer& server_;
    mutable QMutex mutex_;
    QString latestVersion_;
    QString intercomIp_;
    int intercomPort_ = 0;
    QString intercomType_;
    QDateTime now_;
    QString streamBaseUrl_;
    ModulesListener modulesListener_;
    QHash<int, Ticker> tickers_;
    QHash<int, int> intercomSessions_;   // session id -> camera id
    int sessionCounter_ = 0;
    QStringList updateKeys_;
    QString updateFile_;
    std::optional<QList<QJsonObject>> scriptedEvents_;
    struct GeneratedDay
    {
        qint64 dayWall = 0;
        int count = 0;
        QList<int> cameraIds;
        quint64 firstId = 1;
    };
    std::optional<GeneratedDay> generatedDay_;
    // Record k of a day of `day.count` events.
    QJsonObject eventOfDay(const GeneratedDay& day, int k) const;
    Reply generatedEventsPage(const GeneratedDay& day, const QList<int>& cameraIds, const QDateTime& lower,
                              const QDateTime& upper, quint64 upperId, quint64 lowerId, int count) const;
    std::shared_ptr<IntercomDevice> intercomDevice_;
    bool acceptsIntercomAccount(const QString& login, const QString& password) const;
    PtzActionLog ptzActionLog_;
};
