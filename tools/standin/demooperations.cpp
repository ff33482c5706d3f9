/*
 * Answers a camera server's API requests from made-up data: stream and download URLs, events, PTZ,
 * devices, intercoms, analytics modules and client updates. The install function binds each path
 * to a member, and these handlers check the fields first, then read or change state and return a
 * JSON or file reply. Camera records stay in the server, while mutex_ guards the settings,
 * tickers, sessions and event lists kept here. Events come from one of three sources: a schedule
 * computed on demand, a scripted list, or one generated day. Stored event times are UTC seconds,
 * but day limits and date bounds are in wall time, which is UTC plus the server's offset.
 */
#include "demooperations.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using Reply = StandinServer::Reply;
using Request = StandinServer::Request;

// The field that require() looks for on the paths that need a session, and the first half of the
// seed for token().
const QString SessionIdKey = QStringLiteral("SessionID");
constexpr qint64 Day = 86400;
constexpr int DaysKept = 7;          // events of today and the six days before
// Taken off the UTC seconds before they are multiplied into an event ID, which keeps the number
// small enough to be exact in a JSON double. Event times have to lie above it for the ID to be
// positive.
constexpr qint64 IdEpoch = 1000000000;

// Codes sent to the client in error replies, so their values are part of the protocol.
constexpr int ErrorSession = 2;
constexpr int ErrorNotFound = 3;
constexpr int ErrorBadField = 4;

// The values go into the event ID: generate() gives every camera three consecutive numbers per
// second, one for each kind. A fourth kind would run into the next camera's numbers unless the
// factor 3 there grows too.
enum EventKind { Motion = 0, Unavailable = 1, Sensor = 2 };

// For a field that is absent; a field that is present but unusable gets badField(). Both carry the
// same code and differ in the text.
Reply missingField(const QString& name)
{
    return Reply::error(ErrorBadField, QStringLiteral("Не указан параметр %1").arg(name));
}

Reply badField(const QString& name)
{
    return Reply::error(ErrorBadField, QStringLiteral("Неверное значение параметра %1").arg(name));
}

// Shared by the handlers, so an unknown camera gets the same code and text on each path that uses
// it.
Reply noCamera()
{
    return Reply::error(ErrorNotFound, QStringLiteral("Камера не найдена"));
}

// A reply when a field is missing, for the paths of the session also its id.
std::optional<Reply> require(const Request& r, const QStringList& names, bool session = true)
{
    // Tested before the other fields, so a request that lacks both the session and a parameter is
    // answered with the session error.
    if (session && !r.hasField(SessionIdKey))
        return Reply::error(ErrorSession, QStringLiteral("Сессия не найдена или устарела"));
    // The first absent name in list order is the one reported. Only presence is tested here; an
    // empty or malformed value passes and is left to the handler.
    for (const QString& name : names) {
        if (!r.hasField(name))
            return missingField(name);
    }
    // No value means that the request may go on. Callers therefore return the reply whenever there
    // is one.
    return std::nullopt;
}

// The whole text must be a decimal number within 64 bits; empty text or "12a" gives no value
// rather than 0.
std::optional<qint64> integer(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Parses in 64 bits and then checks the range, so "3000000000" is refused instead of being cut
// down to some other int. An absent field and a bad one both give no value.
std::optional<int> intField(const Request& r, const QString& name)
{
    const auto value = integer(r.field(name));
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// Used for event ids and timestamps. A negative number such as "-1" fails to parse and does not
// wrap round to a huge one.
std::optional<quint64> unsignedField(const Request& r, const QString& name)
{
    bool ok = false;
    const quint64 value = r.field(name).toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

// Accepts exactly "1" and "0". Anything else, "true" included, gives no value, so a caller must
// test the optional itself before the bool inside it.
std::optional<bool> boolField(const Request& r, const QString& name)
{
    const QString text = r.field(name);
    if (text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// "[12, 7]" as the client sends it.
std::optional<QList<int>> idList(const QString& text)
{
    // Text that isn't JSON gives a null document, which is not an array and so is refused by the
    // same test.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    QList<int> ids;
    for (const QJsonValue& v : doc.array()) {
        // One bad element rejects the whole list: "[12, 7.5]" gives no value, not [12]. The range
        // test comes before the cast because converting a double outside int is undefined.
        const double d = v.toDouble(0.5);
        if (!v.isDouble() || d != std::floor(d) || d < std::numeric_limits<int>::min()
            || d > std::numeric_limits<int>::max())
            return std::nullopt;
        ids.append(int(d));
    }
    // "[]" is a valid, empty list, and repeated ids are kept. Callers decide what an empty list
    // means.
    return ids;
}

// A reading of the server's wall clock, "yyyy-MM-dd HH:mm:ss", as seconds.
std::optional<qint64> wallSeconds(const QString& text)
{
    // The fixed length and the blank at index 10 let the text be cut into date (first 10
    // characters) and time (from index 11).
    if (text.size() != 19 || text.at(10) != QLatin1Char(' '))
        return std::nullopt;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The reading is taken as if it were UTC, with no zone applied. The result is thus in wall
    // seconds, comparable with a UTC time only after the server's offset has been added to that.
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
}

// Compares part by part as numbers, so "1.10" is newer than "1.9". A missing part reads as 0,
// which makes "1.1" equal to "1.1.0"; a part that isn't a number counts as 0 too. Returns -1, 0 or
// 1.
int compareVersions(const QString& a, const QString& b)
{
    const QStringList x = a.split(QLatin1Char('.'));
    const QStringList y = b.split(QLatin1Char('.'));
    for (int i = 0; i < std::max(x.size(), y.size()); ++i) {
        const int p = x.value(i).toInt();
        const int q = y.value(i).toInt();
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

// Derived from the session and camera alone, so the same pair gets the same value in each URL and
// nothing has to be stored. It is the first 16 hex digits of the hash.
QString token(const QString& sessionId, int cameraId)
{
    const QByteArray seed = (sessionId + QLatin1Char(':') + QString::number(cameraId)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex().left(16));
}

// Camera flags have to be JSON numbers. An absent key, a string or a JSON true falls back to 0 and
// reads as not set.
bool flag(const QJsonObject& camera, const QString& key)
{
    return camera.value(key).toInt(0) != 0;
}

// Pairs of algorithm key and display name. The key is what identifies a module, since two of the
// entries share one display name. The list is built on the first call and then reused.
const QList<QPair<QString, QString>>& analyticsAlgorithms()
{
    static const QList<QPair<QString, QString>> list = {
        {QStringLiteral("CrossingLine"), QStringLiteral("Счетчик посетителей")},
        {QStringLiteral("QueueDetection"), QStringLiteral("Детектор очереди")},
        {QStringLiteral("ZoneActivity"), QStringLiteral("Детектор активности")},
        {QStringLiteral("SabotageDetection"), QStringLiteral("Детектор саботажа")},
        {QStringLiteral("FireAndSmokeDetection"), QStringLiteral("Детектор огня и дыма")},
        {QStringLiteral("LoudSoundDetection"), QStringLiteral("Детектор звука")},
        {QStringLiteral("ActivityIndexer"), QStringLiteral("Индексация активности")},
        {QStringLiteral("FaceDetection"), QStringLiteral("Детектор лиц")},
        {QStringLiteral("AbandonedObjectsDetection"), QStringLiteral("Детектор оставленных предметов")},
        {QStringLiteral("PlateDetection"), QStringLiteral("Распознавание номеров")},
        {QStringLiteral("PlateDetectionSlow"), QStringLiteral("Распознавание номеров")},
        {QStringLiteral("FaceRecognition"), QStringLiteral("Распознавание лиц")},
        {QStringLiteral("FaceRecognitionWithDemographics"),
         QStringLiteral("Распознавание лиц и определение демографии")},
        {QStringLiteral("ProductDetection"), QStringLiteral("Отсутствие товара на полках")},
        {QStringLiteral("Neuroscan"), QStringLiteral("Нейросетевой сканер объектов")},
        {QStringLiteral("SpekControl"), QStringLiteral("Состояние спека")},
    };
    return list;
}

// Pairs the URL for pressing a button with the one for letting it go. For camera 5 with "Up" and
// "Stop", the first ends in "CameraID=5&Action=Up" and the second in "CameraID=5&Action=Stop".
QJsonObject ptzCommand(int cameraId, const QString& down, const QString& up)
{
    const QString base = QStringLiteral("/ptz/control?CameraID=%1&Action=").arg(cameraId);
    return QJsonObject{{QStringLiteral("mousedown"), base + down}, {QStringLiteral("mouseup"), base + up}};
}

// The actions ptzAction() accepts, matched with case. The names ptzInfo() puts into its URLs have
// to be in this list too.
const QStringList& ptzActions()
{
    static const QStringList actions = {QStringLiteral("Up"),     QStringLiteral("Down"),
                                        QStringLiteral("Left"),   QStringLiteral("Right"),
                                        QStringLiteral("ZoomIn"), QStringLiteral("ZoomOut"),
                                        QStringLiteral("Stop")};
    return actions;
}

} // namespace

// Creates the object and hooks it into the server. The handlers share ownership, so it stays alive
// as long as they do, even when the caller drops the returned pointer.
std::shared_ptr<DemoOperations> DemoOperations::install(StandinServer& server)
{
    std::shared_ptr<DemoOperations> ops(new DemoOperations(server));
    using Member = Reply (DemoOperations::*)(const Request&);
    // To add a path, write a member with this signature and add a row here; the loop below does
    // the rest.
    const QList<QPair<const char*, Member>> paths = {
        {"/api/getTranslationURL", &DemoOperations::translationUrl},
        {"/api/getDownloadURL", &DemoOperations::downloadUrl},
        {"/api/getEvents", &DemoOperations::eventsOf},
        {"/api/GetLastEventsOfCameras", &DemoOperations::lastEvents},
        {"/api/getMotionOnSensorCameras", &DemoOperations::motionOnSensorCameras},
        {"/api/getPTZ", &DemoOperations::ptzInfo},
        {"/api/PTZ", &DemoOperations::ptzAction},
        {"/api/callControlledDevice", &DemoOperations::controlledDevice},
        {"/api/EditCamera", &DemoOperations::editCamera},
        {"/api/GetIntercomTickerText", &DemoOperations::tickerText},
        {"/api/SetIntercomTickerText", &DemoOperations::setTickerText},
        {"/api/openintercomaudiosessions", &DemoOperations::openIntercomSessions},
        {"/api/closeintercomaudiosessions", &DemoOperations::closeIntercomSessions},
        {"/api/GetAnalyticsModules", &DemoOperations::analyticsModules},
        {"/api/setCameraAnalyticsModules", &DemoOperations::setAnalyticsModules},
        {"/api/checkWinClientUpdate", &DemoOperations::clientUpdate},
        {"/api/getWinClientHistory", &DemoOperations::clientHistory},
        {"/update/brenvik", &DemoOperations::updateFile},
        {"/api/uploadWinClientFeedback", &DemoOperations::feedback},
    };
    // The member pointer is copied into the lambda, because the loop variable is gone by the time
    // a request arrives.
    for (const auto& path : paths) {
        const Member member = path.second;
        server.setHandler(QString::fromLatin1(path.first),
                          [ops, member](const Request& r) { return ((*ops).*member)(r); });
    }
    // The callback goes to the device kept in intercomDevice_, a member of this same object.
    // Capturing ops itself could make the object keep itself alive, so it takes a weak pointer and
    // refuses the account once the object is gone.
    const std::weak_ptr<DemoOperations> weak = ops;
    ops->intercomDevice_ = IntercomDevice::install(server, [weak](const QString& login, const QString& password) {
        const auto self = weak.lock();
        return self && self->acceptsIntercomAccount(login, password);
    });
    return ops;
}

DemoOperations::DemoOperations(StandinServer& server)
    : server_(server), latestVersion_(defaultLatestVersion()), intercomIp_(QStringLiteral("127.0.0.1")),
      intercomType_(QStringLiteral("Beward"))
{
    // The intercoms of the demo account start with a greeting.
    const QJsonArray cameras = server.cameras();
    // Only cameras present now and flagged as intercoms get an entry. For one that is added later,
    // tickerText() answers with a default Ticker until a text is set.
    for (const QJsonValue& v : cameras) {
        const QJsonObject c = v.toObject();
        if (flag(c, QStringLiteral("IsIntercom")))
            tickers_.insert(c.value(QStringLiteral("CameraID")).toInt(),
                            Ticker{true, 100, QStringLiteral("Добро пожаловать!")});
    }
}

// The version offered until setLatestVersion() is called. A client that reports 1.0.9 is told of
// an update, one that reports 1.1.0 is not.
QString DemoOperations::defaultLatestVersion()
{
    return QStringLiteral("1.1.0");
}

// Handed out by openIntercomSessions() and compared in acceptsIntercomAccount(), so both sides
// take it from here.
QString DemoOperations::intercomLogin()
{
    return QStringLiteral("admin");
}

QString DemoOperations::intercomPassword()
{
    return QStringLiteral("intercom-demo-7391");
}

// An empty version switches the update offer off: clientUpdate() then returns only the key.
void DemoOperations::setLatestVersion(const QString& version)
{
    QMutexLocker lock(&mutex_);
    latestVersion_ = version;
}

// With an empty path, the running program's own executable is measured and served instead.
void DemoOperations::setUpdateFile(const QString& path)
{
    QMutexLocker lock(&mutex_);
    updateFile_ = path;
}

// The same path is written out in the table of install(). The two must change together, or the
// download URL would lead to a path without this handler.
QString DemoOperations::updatePath()
{
    return QStringLiteral("/update/brenvik");
}

// Takes effect for sessions opened from now on; replies already sent keep the old address. A port
// of 0 or less stands for the server's own port.
void DemoOperations::setIntercomDevice(const QString& ip, int port, const QString& type)
{
    QMutexLocker lock(&mutex_);
    intercomIp_ = ip;
    intercomPort_ = port;
    intercomType_ = type;
}

// Pins the clock that the schedule and the ten-minute motion window run on. A null time goes back
// to the server's clock.
void DemoOperations::setNow(const QDateTime& utc)
{
    QMutexLocker lock(&mutex_);
    now_ = utc;
}

// Moves only the live and archive streams. Download and update URLs are still built on the
// server's own address, and an empty base returns the streams there too.
void DemoOperations::setStreamBaseUrl(const QString& baseUrl)
{
    QMutexLocker lock(&mutex_);
    streamBaseUrl_ = baseUrl;
}

// The log is called with the camera id and the action name for each accepted PTZ action; an empty
// one turns this off.
void DemoOperations::setPtzActionLog(PtzActionLog log)
{
    QMutexLocker lock(&mutex_);
    ptzActionLog_ = std::move(log);
}

QString DemoOperations::streamBaseUrl() const
{
    {
        // The lock covers just the read of the member and is released before the server is asked
        // for its address.
        QMutexLocker lock(&mutex_);
        if (!streamBaseUrl_.isEmpty())
            return streamBaseUrl_;
    }
    return server_.selfUrl();
}

// The one source of "now" in this class, so that a time pinned by setNow() holds for event
// generation and queries alike.
QDateTime DemoOperations::nowUtc() const
{
    QMutexLocker lock(&mutex_);
    return now_.isNull() ? server_.nowUtc() : now_;
}

// Callers treat an empty object as an unknown camera.
QJsonObject DemoOperations::camera(int id) const
{
    // Streams and archives of every account's cameras.
    return server_.listedCamera(id);
}

std::optional<StandinServer::Reply> DemoOperations::namedCamera(const Request& r, int* id,
                                                                QJsonObject* record) const
{
    // Turns the CameraID field into a number and a record. No value returned means success, and
    // only then are the outputs written. The id pointer must not be null; the record may be, for
    // callers that need just the check.
    const auto value = intField(r, QStringLiteral("CameraID"));
    if (!value)
        return badField(QStringLiteral("CameraID"));
    const QJsonObject c = camera(*value);
    if (c.isEmpty())
        return noCamera();
    *id = *value;
    if (record)
        *record = c;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Streams and downloads: URLs of this server

StandinServer::Reply DemoOperations::translationUrl(const Request& r)
{
    // Presence of the fields comes first, then the camera, then the values. The first failed check
    // decides the reply, so reordering them changes which error a client sees.
    if (auto e = require(r, {QStringLiteral("CameraID"), QStringLiteral("Speed"), QStringLiteral("Format"),
                             QStringLiteral("LightStream")}))
        return *e;
    int id = 0;
    QJsonObject c;
    if (auto e = namedCamera(r, &id, &c))
        return *e;
    bool speedOk = false;
    const double speed = r.field(QStringLiteral("Speed")).toDouble(&speedOk);
    const auto light = boolField(r, QStringLiteral("LightStream"));
    // Speed 0 passes here because a live request makes no use of it. The archive branch below
    // demands more than 0.
    if (!speedOk || speed < 0)
        return badField(QStringLiteral("Speed"));
    if (!light)
        return badField(QStringLiteral("LightStream"));
    if (r.field(QStringLiteral("Format")).isEmpty())
        return badField(QStringLiteral("Format"));
    // TS and TZ belong together: both make an archive request, neither a live one. With just one
    // of them, the error names the other.
    if (r.hasField(QStringLiteral("TS")) != r.hasField(QStringLiteral("TZ")))
        return missingField(r.hasField(QStringLiteral("TS")) ? QStringLiteral("TZ") : QStringLiteral("TS"));

    // A camera without a light stream is not an error. The request is answered with light=0, the
    // full stream.
    const bool lightStream = *light && flag(c, QStringLiteral("LightStream"));
    const QString auth = token(r.field(SessionIdKey), id);
    QString url;
    if (r.hasField(QStringLiteral("TS"))) {
        const auto ts = unsignedField(r, QStringLiteral("TS"));
        // The time must fit in 32 bits, so 4294967295 is the last one accepted.
        if (!ts || *ts > 0xffffffffULL)
            return badField(QStringLiteral("TS"));
        if (!intField(r, QStringLiteral("TZ")))
            return badField(QStringLiteral("TZ"));
        if (speed <= 0)
            return badField(QStringLiteral("Speed"));
        // An archive exists when the camera records permanently or has a quota above 0. Going
        // through a variant lets the quota be either a number or a numeric string.
        if (!flag(c, QStringLiteral("PermanentRecord")) && c.value(QStringLiteral("Quota")).toVariant().toInt() <= 0)
            return Reply::json(QJsonObject{{QStringLiteral("ErrorCode"), 4},
                                           {QStringLiteral("Error"), QStringLiteral("Архив камеры не найден")}});
        // The speed goes in as the client wrote it, so "1.0" stays "1.0" and is not reformatted.
        // TZ was only checked and is not part of the URL.
        url = QStringLiteral("%1/rtsp/archive/%2.flv?ts=%3&speed=%4&light=%5&auth=%6")
                  .arg(streamBaseUrl())
                  .arg(id)
                  .arg(*ts)
                  .arg(r.field(QStringLiteral("Speed")))
                  .arg(lightStream ? 1 : 0)
                  .arg(auth);
    } else {
        // The live form carries neither time nor speed, even though Speed was required above.
        url = QStringLiteral("%1/rtsp/live/%2.flv?light=%3&auth=%4")
                  .arg(streamBaseUrl())
                  .arg(id)
                  .arg(lightStream ? 1 : 0)
                  .arg(auth);
    }
    return Reply::json(QJsonObject{{QStringLiteral("URL"), url}});
}

StandinServer::Reply DemoOperations::downloadUrl(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraID"), QStringLiteral("TS"), QStringLiteral("TZ"),
                             QStringLiteral("Duration"), QStringLiteral("Container")}))
        return *e;
    int id = 0;
    // Only the existence of the camera matters here, so no record is asked for.
    if (auto e = namedCamera(r, &id, nullptr))
        return *e;
    const auto ts = unsignedField(r, QStringLiteral("TS"));
    if (!ts || *ts > 0xffffffffULL)
        return badField(QStringLiteral("TS"));
    if (!intField(r, QStringLiteral("TZ")))
        return badField(QStringLiteral("TZ"));
    const auto duration = intField(r, QStringLiteral("Duration"));
    // Accepts 1 to 1440. The missing value has to be tested first, since the comparisons read the
    // optional.
    if (!duration || *duration <= 0 || *duration > 24 * 60)
        return badField(QStringLiteral("Duration"));
    const QString container = r.field(QStringLiteral("Container"));
    // The container becomes the file extension in the URL, so only these two spellings, in lower
    // case, get through.
    if (container != QLatin1String("flv") && container != QLatin1String("mp4"))
        return badField(QStringLiteral("Container"));
    // Camera 7 with "mp4" gives a path starting "/download/7.mp4". The base is the server itself
    // and not streamBaseUrl(), so streams can be moved without the downloads.
    const QString url = QStringLiteral("%1/download/%2.%3?ts=%4&duration=%5&auth=%6")
                            .arg(server_.selfUrl())
                            .arg(id)
                            .arg(container)
                            .arg(*ts)
                            .arg(*duration)
                            .arg(token(r.field(SessionIdKey), id));
    return Reply::json(QJsonObject{{QStringLiteral("URL"), url}});
}

// ---------------------------------------------------------------------------
// Events: a fixed schedule per camera through every day, up to now

QList<QJsonObject> DemoOperations::generate(const QList<int>& cameraIds, const QDateTime& fromWall,
                                            const QDateTime& toWall) const
{
    // Everything below is reckoned in wall seconds, so that days start at the server's local
    // midnight. The offset comes off again when an event's UTC time is written.
    const qint64 offset = server_.timeOffsetSeconds();
    const qint64 nowWall = nowUtc().toSecsSinceEpoch() + offset;
    // Midnight of today less six days. With nowWall 869000, today starts at 864000 and the first
    // day at 345600, which makes seven days counting today.
    const qint64 firstDay = (nowWall - nowWall % Day) - (DaysKept - 1) * Day;
    // Requested bounds can only narrow the window: nothing before the first day and nothing after
    // now is generated, whatever the caller asks for. A null bound takes the limit itself.
    const qint64 from = std::max(fromWall.isNull() ? firstDay : fromWall.toSecsSinceEpoch(), firstDay);
    const qint64 to = std::min(toWall.isNull() ? nowWall : toWall.toSecsSinceEpoch(), nowWall);

    QList<QJsonObject> result;
    if (from > to)
        return result;
    // An empty list means all cameras here, as does a 0 among the ids. Handlers for which an empty
    // list means none must return before they get this far.
    const bool all = cameraIds.isEmpty() || cameraIds.contains(0);
    const QJsonArray cameras = server_.cameras();
    // The index i, not the CameraID, shapes the schedule and the event IDs. Changing the order of
    // the server's cameras therefore changes their events, while the same order and clock give the
    // same events on every call.
    for (int i = 0; i < cameras.size(); ++i) {
        const QJsonObject c = cameras.at(i).toObject();
        const int cameraId = c.value(QStringLiteral("CameraID")).toInt();
        if (!all && !cameraIds.contains(cameraId))
            continue;
        const QString cameraName = c.value(QStringLiteral("Name")).toString();
        // Drops times outside the window, so the loops below can walk whole days without checking
        // the bounds themselves.
        auto add = [&](qint64 wall, EventKind kind, int duration, bool visualize) {
            if (wall < from || wall > to)
                return;
            const qint64 time = wall - offset;
            QJsonObject e;
            // Time leads, then camera and kind. At IdEpoch + 5 seconds, a sensor event of camera
            // index 2 gets 5 * 1000 + 2 * 3 + 2 = 5008. IDs grow with time and stay distinct up to
            // camera index 332, where i * 3 + kind still fits below 1000.
            e.insert(QStringLiteral("ID"), double((time - IdEpoch) * 1000 + i * 3 + kind));
            e.insert(QStringLiteral("Time"), double(time));
            e.insert(QStringLiteral("CameraID"), cameraId);
            switch (kind) {
            case Motion:
                e.insert(QStringLiteral("EventSubjectID"), 126);
                e.insert(QStringLiteral("Name"), QStringLiteral("Движение"));
                e.insert(QStringLiteral("Message2"), QStringLiteral("Движение в кадре"));
                break;
            case Unavailable:
                e.insert(QStringLiteral("EventSubjectID"), 121);
                e.insert(QStringLiteral("Name"), QStringLiteral("Камера недоступна"));
                e.insert(QStringLiteral("Message2"), QStringLiteral("Нет связи с камерой"));
                break;
            case Sensor:
                e.insert(QStringLiteral("EventSubjectID"), 534);
                e.insert(QStringLiteral("Name"), QStringLiteral("Событие датчика"));
                e.insert(QStringLiteral("Message2"), QStringLiteral("Сработал датчик: %1").arg(cameraName));
                break;
            }
            e.insert(QStringLiteral("Duration"), duration);
            e.insert(QStringLiteral("Visualize"), visualize ? 1 : 0);
            e.insert(QStringLiteral("CameraName"), cameraName);
            result.append(e);
        };
        // 20, 25, 30 or 35 minutes between motions, depending on the index.
        const qint64 period = (20 + (i % 4) * 5) * 60;
        // Shifts each camera's first motion after midnight so that they don't all fire together.
        // Index 5 starts at 8 minutes and 55 seconds.
        const qint64 phase = (3 + (i * 7) % 30) * 60 + i * 11;
        // Starts at the midnight before the window, because the pattern is counted from there.
        // Starting at "from" would make event times depend on the request.
        for (qint64 day = from - from % Day; day <= to; day += Day) {
            for (qint64 wall = day + phase; wall < day + Day; wall += period) {
                // A motion still going on has lasted until now.
                const int duration = int(5 + ((wall / 60) + i * 13) % 55);
                // The planned length is 5 to 59 seconds. One planned for 40 that began 12 seconds
                // ago gets 12, and one beginning right now gets 1. For times still to come the
                // difference is negative, but add() drops those.
                add(wall, Motion, int(std::max<qint64>(1, std::min<qint64>(duration, nowWall - wall))), false);
            }
            // Every fourth camera is out of reach for five minutes twice a day. Index 3 has this
            // at 03:13 and 15:43.
            if (i % 4 == 3) {
                add(day + 3 * 3600 + 10 * 60 + i * 60, Unavailable, 300, false);
                add(day + 15 * 3600 + 40 * 60 + i * 60, Unavailable, 300, false);
            }
            // Every sixth camera has a sensor that fires at twenty past each hour, with Visualize
            // set in the even hours.
            if (i % 6 == 5) {
                for (int hour = 0; hour < 24; ++hour)
                    add(day + hour * 3600 + 20 * 60, Sensor, 10, hour % 2 == 0);
            }
        }
    }
    // The events were gathered camera by camera. Sorting by ID merges them into one list, newest
    // first, and callers rely on that order for paging and for finding the latest event.
    std::sort(result.begin(), result.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(QStringLiteral("ID")).toDouble() > b.value(QStringLiteral("ID")).toDouble();
    });
    return result;
}

namespace {

// Returns 0 for an ID that is missing, below 1 or too large. The upper limit is 2 to the power of
// 64, since converting a larger double to quint64 is undefined.
quint64 eventId(const QJsonObject& e)
{
    const double d = e.value(QStringLiteral("ID")).toDouble(0);
    return d >= 1 && d < 18446744073709551615.0 ? quint64(d) : 0;
}

// Events with equal ids keep the order they were given in, and those without a usable id go to the
// end.
void sortNewestFirst(QList<QJsonObject>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const QJsonObject& a, const QJsonObject& b) { return eventId(a) > eventId(b); });
}

} // namespace

// Replaces the schedule and a generated day. An empty array means that there are no events at all;
// to get the schedule back, call clearScriptedEvents().
void DemoOperations::setScriptedEvents(const QJsonArray& events)
{
    QList<QJsonObject> list;
    for (const QJsonValue& v : events)
        list.append(v.toObject());
    sortNewestFirst(list);
    QMutexLocker lock(&mutex_);
    scriptedEvents_ = list;
    generatedDay_.reset();
}

void DemoOperations::addScriptedEvents(const QJsonArray& events)
{
    QMutexLocker lock(&mutex_);
    // Without a scripted list yet, this starts from an empty one and not from the schedule, so the
    // added events take the schedule's place.
    QList<QJsonObject> list = scriptedEvents_.value_or(QList<QJsonObject>());
    for (const QJsonValue& v : events)
        list.append(v.toObject());
    sortNewestFirst(list);
    scriptedEvents_ = list;
}

// Swaps in the new version of the first event with the same id. Equal ids mean that the order
// stays right without sorting again. Returns false when no list is set or the id isn't found.
bool DemoOperations::replaceScriptedEvent(const QJsonObject& event)
{
    QMutexLocker lock(&mutex_);
    if (!scriptedEvents_)
        return false;
    for (QJsonObject& e : *scriptedEvents_) {
        if (eventId(e) == eventId(event)) {
            e = event;
            return true;
        }
    }
    return false;
}

// Both sources have to go for the computed schedule to come back.
void DemoOperations::clearScriptedEvents()
{
    QMutexLocker lock(&mutex_);
    scriptedEvents_.reset();
    generatedDay_.reset();
}

// Computes the event with index k from the day's description alone, so a day of many events needs
// no storage. The day's count must be above 0 and its camera list not empty, as both are divided
// by. CameraName is left out of these events.
QJsonObject DemoOperations::eventOfDay(const GeneratedDay& day, int k) const
{
    const qint64 offset = server_.timeOffsetSeconds();
    const QList<int>& ids = day.cameraIds;
    const int cameraId = ids.at(k % ids.size());
    const QString name = camera(cameraId).value(QStringLiteral("Name")).toString();
    QJsonObject e;
    e.insert(QStringLiteral("ID"), double(day.firstId + quint64(k)));
    // Spreads the events evenly over the day: with a count of 4, k = 1 falls at 06:00. The product
    // is taken in 64 bits, as k * 86400 passes the int range from k = 24856 on.
    e.insert(QStringLiteral("Time"), double(day.dayWall + qint64(k) * Day / day.count - offset));
    e.insert(QStringLiteral("CameraID"), cameraId);
    // Of ten events in a row, one is an outage, one a sensor event and eight are motions.
    switch (k % 10) {
    case 7:
        e.insert(QStringLiteral("EventSubjectID"), 121);
        e.insert(QStringLiteral("Name"), QStringLiteral("Камера недоступна"));
        e.insert(QStringLiteral("Message2"), QStringLiteral("Нет связи с камерой"));
        e.insert(QStringLiteral("Duration"), 300);
        e.insert(QStringLiteral("Visualize"), 0);
        break;
    case 3:
        e.insert(QStringLiteral("EventSubjectID"), 534);
        e.insert(QStringLiteral("Name"), QStringLiteral("Событие датчика"));
        e.insert(QStringLiteral("Message2"), QStringLiteral("Сработал датчик: %1").arg(name));
        e.insert(QStringLiteral("Duration"), 10);
        // Alternates between sensor events: k = 3 gives 1, k = 13 gives 0, k = 23 gives 1.
        e.insert(QStringLiteral("Visualize"), (k / 10) % 2 == 0 ? 1 : 0);
        break;
    default:
        e.insert(QStringLiteral("EventSubjectID"), 126);
        e.insert(QStringLiteral("Name"), QStringLiteral("Движение"));
        e.insert(QStringLiteral("Message2"), QStringLiteral("Движение в кадре"));
        e.insert(QStringLiteral("Duration"), 5 + k % 55);
        e.insert(QStringLiteral("Visualize"), 0);
        break;
    }
    return e;
}

QJsonArray DemoOperations::makeEventDay(const QDate& day, int count, const QList<int>& cameraIds,
                                        quint64 firstId) const
{
    // An empty camera list becomes a single 0, because eventOfDay() takes k modulo its size. The
    // events are returned and nothing is stored; a count of 0 gives an empty array.
    const GeneratedDay made{QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch(), count,
                            cameraIds.isEmpty() ? QList<int>{0} : cameraIds, firstId};
    QJsonArray array;
    for (int k = 0; k < count; ++k)
        array.append(eventOfDay(made, k));
    return array;
}

void DemoOperations::setGeneratedEventDay(const QDate& day, int count, const QList<int>& cameraIds,
                                          quint64 firstId)
{
    QMutexLocker lock(&mutex_);
    // The list is set but empty, which keeps eventsBetween() from falling back to the schedule
    // while the generated day is in force.
    scriptedEvents_ = QList<QJsonObject>();
    // The count is raised to at least 0 and the first id to at least 1, since id 0 stands for "no
    // bound" in requests and "no id" in eventId().
    generatedDay_ = GeneratedDay{QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch(), std::max(count, 0),
                                 cameraIds.isEmpty() ? QList<int>{0} : cameraIds, std::max<quint64>(firstId, 1)};
}

StandinServer::Reply DemoOperations::generatedEventsPage(const GeneratedDay& day, const QList<int>& cameraIds,
                                                         const QDateTime& lower, const QDateTime& upper,
                                                         quint64 upperId, quint64 lowerId, int count) const
{
    // Newest first from the upper id down; times grow with the ids, so the
    // walk ends below the lower date.
    const bool all = cameraIds.contains(0);
    QJsonArray array;
    // Has to come before the divisions by the count further down.
    if (day.count == 0)
        return Reply::json(array);
    // Ids are consecutive, so the id range follows by arithmetic. With first id 1000 and count 50
    // the newest is 1049, and an UpperID of 1020 starts the walk at k = 20.
    const qint64 newest = qint64(day.firstId) + day.count - 1;
    const qint64 top = upperId != 0 ? std::min<qint64>(qint64(upperId), newest) : newest;
    // A LowerID of 0, or one below the day, ends at the day's first event. When the bounds lie
    // outside the day, bottom is above top and the loop doesn't run.
    const qint64 bottom = std::max<qint64>(qint64(lowerId), qint64(day.firstId));
    for (qint64 id = top; id >= bottom; --id) {
        const int k = int(id - qint64(day.firstId));
        // Camera and time are worked out from k before the event is built, so skipped events cost
        // little.
        if (!all && !cameraIds.contains(day.cameraIds.at(k % day.cameraIds.size())))
            continue;
        const qint64 wall = day.dayWall + qint64(k) * Day / day.count;
        // Older events follow from here on, so the walk can stop. Above the upper date it must go
        // on instead, because matching events are still ahead.
        if (!lower.isNull() && wall < lower.toSecsSinceEpoch())
            break;
        if (!upper.isNull() && wall > upper.toSecsSinceEpoch())
            continue;
        array.append(eventOfDay(day, k));
        // Counts the events that passed the filters, not the ids visited. A count of 0 sets no
        // limit.
        if (count > 0 && array.size() >= count)
            break;
    }
    return Reply::json(array);
}

QList<QJsonObject> DemoOperations::eventsBetween(const QList<int>& cameraIds, const QDateTime& fromWall,
                                                 const QDateTime& toWall) const
{
    std::optional<QList<QJsonObject>> scripted;
    {
        // Takes a copy, so the filtering below runs without the lock.
        QMutexLocker lock(&mutex_);
        scripted = scriptedEvents_;
    }
    // No list at all means the schedule, whereas an empty list goes on and yields nothing.
    if (!scripted)
        return generate(cameraIds, fromWall, toWall);
    const qint64 offset = server_.timeOffsetSeconds();
    const bool all = cameraIds.isEmpty() || cameraIds.contains(0);
    QList<QJsonObject> result;
    for (const QJsonObject& e : *scripted) {
        if (!all && !cameraIds.contains(e.value(QStringLiteral("CameraID")).toInt()))
            continue;
        // The event holds UTC and the bounds are wall time, so the offset is added before
        // comparing. Both bounds are inclusive. Unlike the schedule, scripted events are not cut
        // off at now.
        const qint64 wall = qint64(e.value(QStringLiteral("Time")).toDouble()) + offset;
        if ((!fromWall.isNull() && wall < fromWall.toSecsSinceEpoch())
            || (!toWall.isNull() && wall > toWall.toSecsSinceEpoch()))
            continue;
        result.append(e);
    }
    return result;
}

QJsonArray DemoOperations::events(const QList<int>& cameraIds) const
{
    QJsonArray array;
    // Null bounds set no limit, so this gives the whole scripted list or the schedule's seven days
    // up to now.
    const QList<QJsonObject> list = eventsBetween(cameraIds, QDateTime(), QDateTime());
    for (const QJsonObject& e : list)
        array.append(e);
    return array;
}

StandinServer::Reply DemoOperations::eventsOf(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraIDList"), QStringLiteral("UpperID"), QStringLiteral("LowerID"),
                             QStringLiteral("Count"), QStringLiteral("IsLight"),
                             QStringLiteral("DatetimeOrder")}))
        return *e;
    const auto ids = idList(r.field(QStringLiteral("CameraIDList")));
    if (!ids)
        return badField(QStringLiteral("CameraIDList"));
    QDateTime upper;
    QDateTime lower;
    // Each date is optional, but one that is present must parse. The pair ties the field name to
    // the variable it fills; a variable left null means no bound.
    for (const auto& bound : {qMakePair(QStringLiteral("UpperDate"), &upper),
                              qMakePair(QStringLiteral("LowerDate"), &lower)}) {
        if (!r.hasField(bound.first))
            continue;
        const auto wall = wallSeconds(r.field(bound.first));
        if (!wall)
            return badField(bound.first);
        *bound.second = QDateTime::fromSecsSinceEpoch(*wall, Qt::UTC);
    }
    const auto upperId = unsignedField(r, QStringLiteral("UpperID"));
    const auto lowerId = unsignedField(r, QStringLiteral("LowerID"));
    const auto count = intField(r, QStringLiteral("Count"));
    const auto light = boolField(r, QStringLiteral("IsLight"));
    if (!upperId)
        return badField(QStringLiteral("UpperID"));
    if (!lowerId)
        return badField(QStringLiteral("LowerID"));
    if (!count || *count < 0)
        return badField(QStringLiteral("Count"));
    if (!light)
        return badField(QStringLiteral("IsLight"));
    // The value must be valid but doesn't change the answer, as the order is the same for both.
    if (!boolField(r, QStringLiteral("DatetimeOrder")))
        return badField(QStringLiteral("DatetimeOrder"));
    // Needed because eventsBetween() reads an empty list as all cameras, while a client that asks
    // for none should get none.
    if (ids->isEmpty())
        return Reply::json(QJsonArray());
    std::optional<GeneratedDay> generated;
    {
        QMutexLocker lock(&mutex_);
        generated = generatedDay_;
    }
    // A generated day is paged straight from its id range, without building the whole list. The
    // light flag isn't passed on, as these events carry no CameraName to remove.
    if (generated)
        return generatedEventsPage(*generated, *ids, lower, upper, *upperId, *lowerId, *count);

    // Newest first in both orders: ids grow with time. Both id bounds are
    // inclusive; 0 is no bound; Count 0 is no limit.
    QJsonArray array;
    const QList<QJsonObject> list = eventsBetween(*ids, lower, upper);
    // A copy of each event, since the light form removes a key from it.
    for (QJsonObject e : list) {
        const quint64 id = eventId(e);
        // The upper bound needs the test for 0, or 0 would exclude everything. The lower one
        // doesn't: no unsigned id is below 0.
        if ((*upperId != 0 && id > *upperId) || id < *lowerId)
            continue;
        if (*light)
            e.remove(QStringLiteral("CameraName"));
        array.append(e);
        if (*count > 0 && array.size() >= *count)
            break;
    }
    return Reply::json(array);
}

StandinServer::Reply DemoOperations::lastEvents(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraIDList")}))
        return *e;
    const auto ids = idList(r.field(QStringLiteral("CameraIDList")));
    if (!ids)
        return badField(QStringLiteral("CameraIDList"));
    QJsonArray array;
    // The same guard as in eventsOf(): an empty list must not turn into all cameras.
    if (ids->isEmpty())
        return Reply::json(array);
    QSet<int> seen;
    const QList<QJsonObject> list = eventsBetween(*ids, QDateTime(), QDateTime());
    // The list is newest first, so the first event met for a camera is its latest and the rest are
    // skipped. A camera without events has no entry in the reply.
    for (QJsonObject e : list) {
        const int cameraId = e.value(QStringLiteral("CameraID")).toInt();
        if (seen.contains(cameraId))
            continue;
        seen.insert(cameraId);
        // Stays in UTC seconds like Time: an event at 1000 lasting 30 finishes at 1030.
        e.insert(QStringLiteral("FinishTime"),
                 e.value(QStringLiteral("Time")).toDouble() + e.value(QStringLiteral("Duration")).toInt());
        e.remove(QStringLiteral("CameraName"));
        array.append(e);
    }
    return Reply::json(array);
}

StandinServer::Reply DemoOperations::motionOnSensorCameras(const Request& r)
{
    if (auto e = require(r, {}))
        return *e;
    // Cameras with motion during the last ten minutes.
    const qint64 offset = server_.timeOffsetSeconds();
    // The bounds must be wall time, as eventsBetween() expects, hence the added offset.
    const QDateTime to = QDateTime::fromSecsSinceEpoch(nowUtc().toSecsSinceEpoch() + offset, Qt::UTC);
    // Here the empty id list is meant as all cameras.
    const QList<QJsonObject> list = eventsBetween({}, to.addSecs(-600), to);
    QList<int> ids;
    for (const QJsonObject& e : list) {
        const int id = e.value(QStringLiteral("CameraID")).toInt();
        // 126 is the subject that generate() and eventOfDay() give to motion events. Each camera
        // is listed once, however many motions it had.
        if (e.value(QStringLiteral("EventSubjectID")).toInt() == 126 && !ids.contains(id))
            ids.append(id);
    }
    std::sort(ids.begin(), ids.end());
    QJsonArray array;
    for (int id : ids)
        array.append(id);
    return Reply::json(array);
}

// ---------------------------------------------------------------------------
// PTZ and devices

StandinServer::Reply DemoOperations::ptzInfo(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraID")}))
        return *e;
    int id = 0;
    QJsonObject c;
    if (auto e = namedCamera(r, &id, &c))
        return *e;
    if (!flag(c, QStringLiteral("PTZ")))
        return Reply::error(ErrorNotFound, QStringLiteral("Камера не поддерживает управление PTZ"));
    // Letting go of any button sends this same action.
    const QString stop = QStringLiteral("Stop");
    QJsonObject info;
    info.insert(QStringLiteral("ptz"),
                QJsonObject{{QStringLiteral("up"), ptzCommand(id, QStringLiteral("Up"), stop)},
                            {QStringLiteral("down"), ptzCommand(id, QStringLiteral("Down"), stop)},
                            {QStringLiteral("left"), ptzCommand(id, QStringLiteral("Left"), stop)},
                            {QStringLiteral("right"), ptzCommand(id, QStringLiteral("Right"), stop)}});
    info.insert(QStringLiteral("zoom"),
                QJsonObject{{QStringLiteral("zoomIn"), ptzCommand(id, QStringLiteral("ZoomIn"), stop)},
                            {QStringLiteral("zoomOut"), ptzCommand(id, QStringLiteral("ZoomOut"), stop)}});
    return Reply::json(info);
}

StandinServer::Reply DemoOperations::ptzAction(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraID"), QStringLiteral("Action")}))
        return *e;
    int id = 0;
    QJsonObject c;
    if (auto e = namedCamera(r, &id, &c))
        return *e;
    if (!flag(c, QStringLiteral("PTZ")))
        return Reply::error(ErrorNotFound, QStringLiteral("Камера не поддерживает управление PTZ"));
    const QString action = r.field(QStringLiteral("Action"));
    if (!ptzActions().contains(action))
        return badField(QStringLiteral("Action"));
    PtzActionLog log;
    {
        // The log is copied under the lock and called after it is released, so it may call back
        // into this object. The reply doesn't depend on whether a log is set.
        QMutexLocker lock(&mutex_);
        log = ptzActionLog_;
    }
    if (log)
        log(id, action);
    return Reply::json(QJsonObject{{QStringLiteral("Result"), true}});
}

StandinServer::Reply DemoOperations::controlledDevice(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("ControlledDeviceID"), QStringLiteral("CameraID")}))
        return *e;
    const auto deviceId = intField(r, QStringLiteral("ControlledDeviceID"));
    const auto id = intField(r, QStringLiteral("CameraID"));
    if (!deviceId)
        return badField(QStringLiteral("ControlledDeviceID"));
    if (!id)
        return badField(QStringLiteral("CameraID"));
    const QJsonObject c = camera(*id);
    if (c.isEmpty())
        return noCamera();
    // A device is looked up only among those of the named camera, so a valid device id paired with
    // another camera is reported as not found. Success changes no state here.
    const QJsonArray devices = c.value(QStringLiteral("Devices")).toArray();
    for (const QJsonValue& d : devices) {
        if (d.toObject().value(QStringLiteral("ID")).toInt() == *deviceId)
            return Reply::json(QJsonObject{{QStringLiteral("Result"), true}});
    }
    return Reply::error(ErrorNotFound, QStringLiteral("Устройство не найдено"));
}

StandinServer::Reply DemoOperations::editCamera(const Request& r)
{
    // Tune has to be present, though its value isn't read.
    if (auto e = require(r, {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Tune")}))
        return *e;
    const auto id = intField(r, QStringLiteral("ID"));
    if (!id)
        return badField(QStringLiteral("ID"));
    // Trimmed before the test, so a name of blanks is refused and a stored name has none at its
    // ends.
    const QString name = r.field(QStringLiteral("Name")).trimmed();
    if (name.isEmpty())
        return badField(QStringLiteral("Name"));
    QJsonArray cameras = server_.cameras();
    for (int i = 0; i < cameras.size(); ++i) {
        QJsonObject c = cameras.at(i).toObject();
        if (c.value(QStringLiteral("CameraID")).toInt() != *id)
            continue;
        if (!flag(c, QStringLiteral("IsEditable")))
            return Reply::error(5, QStringLiteral("Нет прав на изменение камеры"));
        // The record is a copy of the array element. It has to be put back into the array, and the
        // array handed to the server, for the new name to show up in later requests.
        c.insert(QStringLiteral("Name"), name);
        cameras.replace(i, c);
        server_.setCameras(cameras);
        return Reply::json(QJsonObject{{QStringLiteral("Result"), 1}});
    }
    return noCamera();
}

// ---------------------------------------------------------------------------
// Intercoms

StandinServer::Reply DemoOperations::tickerText(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraID")}))
        return *e;
    int id = 0;
    QJsonObject c;
    if (auto e = namedCamera(r, &id, &c))
        return *e;
    if (!flag(c, QStringLiteral("IsIntercom")))
        return Reply::error(ErrorNotFound, QStringLiteral("Камера не является домофоном"));
    QMutexLocker lock(&mutex_);
    // Gives a default Ticker when the camera has no entry, without adding one to the map.
    const Ticker t = tickers_.value(id);
    return Reply::json(QJsonObject{{QStringLiteral("Enabled"), t.enabled ? 1 : 0},
                                   {QStringLiteral("Timeout"), t.timeout},
                                   {QStringLiteral("Text"), t.text}});
}

StandinServer::Reply DemoOperations::setTickerText(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraID"), QStringLiteral("Enabled"), QStringLiteral("Timeout"),
                             QStringLiteral("Text")}))
        return *e;
    const auto id = intField(r, QStringLiteral("CameraID"));
    const auto enabled = boolField(r, QStringLiteral("Enabled"));
    const auto timeout = intField(r, QStringLiteral("Timeout"));
    if (!id)
        return badField(QStringLiteral("CameraID"));
    if (!enabled)
        return badField(QStringLiteral("Enabled"));
    // A timeout of 0 is accepted; only negative numbers and text that isn't a number are refused.
    if (!timeout || *timeout < 0)
        return badField(QStringLiteral("Timeout"));
    const QJsonObject c = camera(*id);
    if (c.isEmpty())
        return noCamera();
    if (!flag(c, QStringLiteral("IsIntercom")))
        return Reply::error(ErrorNotFound, QStringLiteral("Камера не является домофоном"));
    QMutexLocker lock(&mutex_);
    // Replaces all three values at once. The text is kept as sent and may be empty.
    tickers_.insert(*id, Ticker{*enabled, *timeout, r.field(QStringLiteral("Text"))});
    return Reply::json(QJsonObject{{QStringLiteral("Result"), true}});
}

StandinServer::Reply DemoOperations::openIntercomSessions(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraIDList")}))
        return *e;
    const auto ids = idList(r.field(QStringLiteral("CameraIDList")));
    if (!ids)
        return badField(QStringLiteral("CameraIDList"));
    QJsonArray sessions;
    // Held over the whole loop, so all sessions of one reply show the same device address and get
    // consecutive ids.
    QMutexLocker lock(&mutex_);
    const int port = intercomPort_ > 0 ? intercomPort_ : int(server_.port());
    for (int id : *ids) {
        const QJsonObject c = camera(id);
        // Unknown cameras and those that aren't intercoms are left out without an error. The reply
        // may thus hold fewer sessions than ids asked for, or none.
        if (c.isEmpty() || !flag(c, QStringLiteral("IsIntercom")))
            continue;
        // The counter only goes up, so the id of a closed session isn't handed out again. A camera
        // named twice in the list gets two sessions.
        const int sessionId = ++sessionCounter_;
        intercomSessions_.insert(sessionId, id);
        sessions.append(QJsonObject{{QStringLiteral("ID"), sessionId},
                                    {QStringLiteral("CameraID"), id},
                                    {QStringLiteral("Login"), intercomLogin()},
                                    {QStringLiteral("Password"), intercomPassword()},
                                    {QStringLiteral("IP"), intercomIp_},
                                    {QStringLiteral("Port"), port},
                                    {QStringLiteral("IntercomType"), intercomType_}});
    }
    return Reply::json(QJsonObject{{QStringLiteral("Sessions"), sessions}});
}

// Called back by the intercom device through the weak pointer set in install(). The account works
// only while at least one session is open; once the last is closed, the same login is refused.
bool DemoOperations::acceptsIntercomAccount(const QString& login, const QString& password) const
{
    QMutexLocker lock(&mutex_);
    return !intercomSessions_.isEmpty() && login == intercomLogin() && password == intercomPassword();
}

StandinServer::Reply DemoOperations::closeIntercomSessions(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("IDList")}))
        return *e;
    const auto ids = idList(r.field(QStringLiteral("IDList")));
    if (!ids)
        return badField(QStringLiteral("IDList"));
    QMutexLocker lock(&mutex_);
    int closed = 0;
    // These are session ids, not camera ids. Removing an id that isn't open counts 0, so with only
    // session 3 open, "[3, 3, 99]" reports 1 closed and is no error.
    for (int id : *ids)
        closed += intercomSessions_.remove(id);
    return Reply::json(QJsonObject{{QStringLiteral("Result"), true}, {QStringLiteral("Closed"), closed}});
}

// ---------------------------------------------------------------------------
// Analytics modules

void DemoOperations::setModulesListener(ModulesListener listener)
{
    QMutexLocker lock(&mutex_);
    modulesListener_ = std::move(listener);
}

StandinServer::Reply DemoOperations::analyticsModules(const Request& r)
{
    if (auto e = require(r, {}))
        return *e;
    QJsonObject modules;
    // Keyed by algorithm, so the order of the list is lost: a JSON object keeps its keys sorted.
    for (const auto& a : analyticsAlgorithms())
        modules.insert(a.first, QJsonObject{{QStringLiteral("Name"), a.second}});
    return Reply::json(modules);
}

StandinServer::Reply DemoOperations::setAnalyticsModules(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("CameraID"), QStringLiteral("Modules")}))
        return *e;
    const auto id = intField(r, QStringLiteral("CameraID"));
    if (!id)
        return badField(QStringLiteral("CameraID"));
    QJsonArray modules;
    const QString text = r.field(QStringLiteral("Modules"));
    // An empty field removes all modules from the camera. An empty JSON array is refused instead,
    // so clearing has just one form.
    if (!text.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isArray() || doc.array().isEmpty())
            return badField(QStringLiteral("Modules"));
        for (const QJsonValue& m : doc.array()) {
            // An element that isn't an object reads as an empty name here and is refused as well.
            // The name itself isn't compared with the known algorithms.
            if (m.toObject().value(QStringLiteral("algorithm")).toString().isEmpty())
                return badField(QStringLiteral("Modules"));
        }
        modules = doc.array();
    }
    QJsonArray cameras = server_.cameras();
    for (int i = 0; i < cameras.size(); ++i) {
        QJsonObject c = cameras.at(i).toObject();
        if (c.value(QStringLiteral("CameraID")).toInt() != *id)
            continue;
        // Starts from the existing object so that its other keys survive; only Modules is
        // replaced.
        QJsonObject analytics = c.value(QStringLiteral("Analytics")).toObject();
        analytics.insert(QStringLiteral("Modules"), modules);
        c.insert(QStringLiteral("Analytics"), analytics);
        cameras.replace(i, c);
        server_.setCameras(cameras);
        ModulesListener listener;
        {
            // Reached after the server has the new cameras, so a listener that looks them up finds
            // the change. As with the PTZ log, it is called without the lock.
            QMutexLocker lock(&mutex_);
            listener = modulesListener_;
        }
        if (listener)
            listener(*id, modules);
        return Reply::json(QJsonObject{{QStringLiteral("Result"), true}});
    }
    return noCamera();
}

// ---------------------------------------------------------------------------
// The service's own site: update check, history, feedback

StandinServer::Reply DemoOperations::clientUpdate(const Request& r)
{
    // The false drops the session check: a client may ask for updates before it has logged in.
    if (auto e = require(r, {QStringLiteral("v")}, false))
        return *e;
    const QString version = r.field(QStringLiteral("v"));
    if (version.isEmpty())
        return badField(QStringLiteral("v"));
    QMutexLocker lock(&mutex_);
    QString key = r.field(QStringLiteral("bsid"));
    // A client that sends a key gets the same one back. Otherwise a new one is made from "bs" and
    // a random number padded to 16 hex digits, and remembered.
    if (key.isEmpty()) {
        key = QStringLiteral("bs%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        updateKeys_.append(key);
    }
    QJsonObject o{{QStringLiteral("bsid"), key}};
    // The offer is added only for a client older than the latest version. An equal or newer one
    // gets just the key, which is how it learns that there is nothing to fetch.
    if (!latestVersion_.isEmpty() && compareVersions(version, latestVersion_) < 0) {
        o.insert(QStringLiteral("Version"), latestVersion_);
        o.insert(QStringLiteral("History"),
                 QStringLiteral("<h3>Версия %1</h3><ul><li>Ускорено открытие архива</li>"
                                "<li>Исправлено воспроизведение звука после переподключения</li></ul>")
                     .arg(latestVersion_));
        // The same choice as in updateFile(), so that the announced size is that of the file
        // served. A change to one has to be made in the other.
        const QString file = updateFile_.isEmpty() ? QCoreApplication::applicationFilePath() : updateFile_;
        o.insert(QStringLiteral("DownloadUrl"),
                 server_.selfUrl() + updatePath() + QStringLiteral("?version=") + latestVersion_);
        o.insert(QStringLiteral("FileSize"), double(QFileInfo(file).size()));
    }
    return Reply::json(o);
}

StandinServer::Reply DemoOperations::clientHistory(const Request&)
{
    return Reply::json(QJsonObject{
        {QStringLiteral("History"),
         QStringLiteral("<h3>Версия 1.0.9</h3><ul><li>Управление PTZ-камерами</li>"
                        "<li>Бегущая строка на домофонах</li></ul>"
                        "<h3>Версия 1.0.8</h3><ul><li>Загрузка архива в MP4</li></ul>")}});
}

StandinServer::Reply DemoOperations::updateFile(const Request&)
{
    QString path;
    {
        QMutexLocker lock(&mutex_);
        // Only the path is read under the lock; opening and reading a possibly large file happens
        // after it is released.
        path = updateFile_.isEmpty() ? QCoreApplication::applicationFilePath() : updateFile_;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Reply::html(404, "<html><body>Not found</body></html>");
    // The whole file is read into memory for the reply. The version in the request's query isn't
    // looked at.
    return Reply::raw(200, "application/octet-stream", file.readAll());
}

StandinServer::Reply DemoOperations::feedback(const Request& r)
{
    if (auto e = require(r, {QStringLiteral("message")}, false))
        return *e;
    const QString message = r.field(QStringLiteral("message"));
    // Logged before the check, so an empty report shows up in the log too. The noquote() call
    // keeps line breaks readable instead of escaping them.
    qInfo().noquote() << "feedback report received:\n" + message;
    if (message.trimmed().isEmpty())
        return Reply::json(QJsonObject{{QStringLiteral("Result"), false},
                                       {QStringLiteral("ErrorCode"), ErrorBadField},
                                       {QStringLiteral("Error"), QStringLiteral("Пустое сообщение")}});
    return Reply::json(QJsonObject{{QStringLiteral("Result"), true}});
}
