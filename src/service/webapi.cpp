/*
 * Turns web API operations into blocking form POSTs and their replies into JSON values, URLs,
 * flags or texts. An operation collects its fields, usually on top of sessionFields, picks bounds
 * for the reply and hands both to post, which gives an empty document on failure. The readers turn
 * that into an empty array, object or string, false or 0, so failure and an empty answer look
 * alike unless the caller passes an error pointer where one is offered. Session id, base URL and
 * update key are held by the session code. Because apiPost waits in a nested event loop, other
 * events of the calling thread can run during a call.
 */
#include "service/webapi.h"

#include "service/apitrace.h"
#include "service/secretmask.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/version.h"
#include "transport/maxima.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString SessionIdKey = QStringLiteral("SessionID");
const QString UrlKey = QStringLiteral("URL");
const QString ResultKey = QStringLiteral("Result");

// Fields of a request of the session: SessionID first.
QUrlQuery sessionFields()
{
    QUrlQuery fields;
    addField(fields, SessionIdKey, sessionId());
    return fields;
}

using service::JsonBounds;
using service::recordJsonBounds;

// What one asked row may cost to build, on average: a record holds a few
// dozen values.
constexpr qint64 ValuesPerAskedRow = 500;

// The bounds of a reply of at most `rows` rows (0 or less: as many as it
// holds); with `cut`, rows past them are dropped unread.
JsonBounds rowsAsked(int rows, bool cut)
{
    JsonBounds bounds;
    // An empty id list also lands here and gets the default bounds, not a bound of zero rows.
    if (rows <= 0)
        return bounds;
    if (cut)
        bounds.maxItems = rows;
    // One row's worth is added for what surrounds the rows: 10 rows allow 11 * 500 = 5500 values,
    // unless the default bound is lower. The cast keeps rows + 1 from overflowing an int.
    bounds.maxValues = std::min(bounds.maxValues, (qint64(rows) + 1) * ValuesPerAskedRow);
    return bounds;
}

// The reply document when apiPost accepted it, else an empty one.
QJsonDocument post(const QString& path, const QUrlQuery& fields, const JsonBounds& bounds,
                   const QString& base = QString(), QString* error = nullptr)
{
    QJsonDocument reply;
    QString localError;
    // An error object of the service also counts as accepted, so a returned document may still be
    // a refusal. Callers that care check it themselves, for example through dataObject.
    if (!apiPost(path, fields, &reply, error ? error : &localError, base, bounds))
        return QJsonDocument();
    return reply;
}

// A key read as an integer: 0 when it is not an integral number in range.
int readInt(const QJsonValue& value)
{
    // No text is converted: a JSON "5" gives 0, as does a missing key.
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range test must come before the cast, since converting an out-of-range double to int is
    // undefined. 3.0 gives 3, while 1.5 and 3000000000 give 0.
    if (!std::isfinite(d) || std::floor(d) != d || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

// The reply object, or an empty one for an error object of the service.
QJsonObject dataObject(const QJsonDocument& reply)
{
    const QJsonObject object = reply.object();
    const QJsonValue code = object.value(QStringLiteral("ErrorCode"));
    // A missing ErrorCode or the number 0 means success. Any other value, even the text "0" or
    // null, marks an error object, and its fields are withheld from the caller.
    if (!code.isUndefined() && !(code.isDouble() && code.toDouble() == 0))
        return QJsonObject();
    return object;
}

bool hasKey(const QJsonObject& object, const QString& key)
{
    return !object.isEmpty() && object.contains(key);
}

QString urlOf(const QJsonObject& object)
{
    if (!hasKey(object, UrlKey))
        return QString();
    const QString url = object.value(UrlKey).toString();
    // The URL field can hold plain text instead of an address, so only a value with a scheme
    // separator is passed on.
    return url.contains(QLatin1String("://")) ? url : QString();
}

bool resultBool(const QJsonDocument& reply)
{
    const QJsonObject object = reply.object();
    // Only a JSON true counts; a Result of 1 reads as false.
    return hasKey(object, ResultKey) && object.value(ResultKey).toBool(false);
}

void addIdList(QUrlQuery& fields, const QString& name, const QList<int>& ids)
{
    const QString list = encodeIdList(ids);
    qDebug().noquote() << name + QLatin1Char('=') + list;
    addField(fields, name, list);
}

// A bound is this many times the largest real reply.
constexpr qint64 BoundRoom = 2;
// A camera id in a list: up to ten digits and a separator.
constexpr qint64 CameraIdBytes = 12;

} // namespace

service::JsonBounds cameraListBounds()
{
    using namespace transport::maxima;
    JsonBounds bounds;
    // The three limits share one factor, so a list with the largest expected count of full-size
    // records uses half of each. BoundRoom comes first in the products, which makes them 64-bit.
    bounds.maxRecords = BoundRoom * Cameras;
    bounds.maxValues = BoundRoom * Cameras * CameraRecordValues;
    bounds.maxBytes = BoundRoom * Cameras * CameraRecordBytes;
    return bounds;
}

service::JsonBounds cameraIdListBounds()
{
    using namespace transport::maxima;
    JsonBounds bounds;
    bounds.maxRecords = BoundRoom * Cameras;
    // The list holds bare ids, one value each, so the bound is the record count plus one rather
    // than a multiple of a record's values.
    bounds.maxValues = BoundRoom * Cameras + 1;
    bounds.maxBytes = BoundRoom * Cameras * CameraIdBytes;
    return bounds;
}

QJsonArray readCameraList(const QJsonDocument& reply)
{
    // An error object is not an array and so reads as an empty list; getCameras with an error
    // pointer tells the two apart.
    return reply.array();
}

QJsonArray readLastEvents(const QJsonDocument& reply)
{
    return reply.array();
}

QJsonObject readPtzInformation(const QJsonDocument& reply)
{
    return dataObject(reply);
}

QJsonObject readAnalyticsModules(const QJsonDocument& reply)
{
    return dataObject(reply);
}

QString readTranslationUrl(const QJsonDocument& reply, QString* error)
{
    const QJsonObject object = reply.object();
    // Leaves *error untouched, so a text that apiPost stored for a failed request survives. The
    // pointer itself must not be null.
    if (object.isEmpty())
        return QString();
    // When URL is present it decides alone: with a scheme separator it is the result, otherwise
    // its text becomes the error and an "Error" field beside it is not read.
    if (object.contains(UrlKey)) {
        const QString url = object.value(UrlKey).toString();
        if (url.contains(QLatin1String("://")))
            return url;
        *error = url;
        return QString();
    }
    if (object.contains(QStringLiteral("Error")))
        *error = object.value(QStringLiteral("Error")).toString();
    return QString();
}

QJsonArray getCameras()
{
    return readCameraList(post(QStringLiteral("/api/getCameras"), sessionFields(), cameraListBounds()));
}

QJsonArray getCameras(QString* error)
{
    QString localError;
    QString* err = error ? error : &localError;
    // Cleared first because the caller tells success by an empty text: an empty array with no
    // error means there are no cameras. This is also why apiPost is called directly, as post would
    // hide whether the request failed.
    err->clear();
    QJsonDocument reply;
    if (!apiPost(QStringLiteral("/api/getCameras"), sessionFields(), &reply, err, QString(), cameraListBounds())) {
        // A failure without a text still needs one, or it would pass for an empty camera list.
        if (err->isEmpty())
            *err = QStringLiteral("Сервер не ответил");
        return QJsonArray();
    }
    if (reply.isArray())
        return reply.array();
    // The reply parsed but is no array: the service's own error text is preferred, with a general
    // one as fallback.
    const QString serviceError = reply.object().value(QStringLiteral("Error")).toString();
    *err = serviceError.isEmpty() ? QStringLiteral("Сервер прислал неверный список камер") : serviceError;
    return QJsonArray();
}

QJsonObject getAnalyticsModules()
{
    return readAnalyticsModules(post(QStringLiteral("/api/GetAnalyticsModules"), sessionFields(), JsonBounds()));
}

void setCameraAnalyticsModules(int cameraId, const QJsonArray& modules)
{
    // An empty array is sent as an empty field, not as "[]".
    const QString text = modules.isEmpty()
        ? QString()
        : QString::fromUtf8(QJsonDocument(modules).toJson(QJsonDocument::Compact));
    qDebug().noquote() << "Modules=" + loggedText(text);
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("CameraID"), encodeInt(cameraId));
    addField(fields, QStringLiteral("Modules"), text);
    // The reply is dropped, so the caller does not learn whether the change was accepted.
    post(QStringLiteral("/api/setCameraAnalyticsModules"), fields, recordJsonBounds());
}

QString getTranslationURL(int cameraId, const QDateTime& time, const QString& format, bool lightStream,
                          double speed, QString* error)
{
    QString localError;
    QString* err = error ? error : &localError;
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("CameraID"), encodeInt(cameraId));
    // Without a time the given speed is ignored: a speed of 2 is still sent as "0", and TS and TZ
    // are left out. With a time all three are sent.
    addField(fields, QStringLiteral("Speed"), time.isNull() ? QStringLiteral("0") : encodeSpeed(speed));
    if (!time.isNull()) {
        const QString ts = encodeTS(time);
        const QString tz = encodeTZ();
        apiLog(QStringLiteral("getTranslationURL: cameraID=%1, ts=%2, tz=%3, speed=%4")
                   .arg(encodeInt(cameraId), ts, tz, encodeSpeed(speed)));
        addField(fields, QStringLiteral("TS"), ts);
        addField(fields, QStringLiteral("TZ"), tz);
    }
    addField(fields, QStringLiteral("Format"), format);
    addField(fields, QStringLiteral("LightStream"), encodeBool(lightStream));

    // post runs first and may fill *err; the reader then replaces it only when a non-empty reply
    // object carries a text. Judge success by the returned URL, since the text is not cleared here
    // beforehand.
    return readTranslationUrl(post(QStringLiteral("/api/getTranslationURL"), fields, recordJsonBounds(), QString(), err), err);
}

QString getDownloadURL(int cameraId, const QDateTime& start, int durationMinutes, const QString& container)
{
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("CameraID"), encodeInt(cameraId));
    addField(fields, QStringLiteral("TS"), encodeTS(start));
    addField(fields, QStringLiteral("TZ"), encodeTZ());
    addField(fields, QStringLiteral("Duration"), encodeInt(durationMinutes));
    addField(fields, QStringLiteral("Container"), container);
    // The object is read without an ErrorCode check: what matters is a usable URL, and without one
    // the result is empty.
    return urlOf(post(QStringLiteral("/api/getDownloadURL"), fields, recordJsonBounds()).object());
}

QJsonArray getEvents(const QList<int>& cameraIds, const QDateTime& upper, quint64 upperId,
                     const QDateTime& lower, quint64 lowerId, bool datetimeOrder, int count, bool isLight)
{
    QUrlQuery fields = sessionFields();
    addIdList(fields, QStringLiteral("CameraIDList"), cameraIds);
    // A null date leaves its field out, while both ids are sent in every request, even when 0.
    if (!upper.isNull())
        addField(fields, QStringLiteral("UpperDate"), encodeDateTime(upper));
    addField(fields, QStringLiteral("UpperID"), encodeEventId(upperId));
    if (!lower.isNull())
        addField(fields, QStringLiteral("LowerDate"), encodeDateTime(lower));
    addField(fields, QStringLiteral("LowerID"), encodeEventId(lowerId));
    addField(fields, QStringLiteral("Count"), encodeInt(count));
    addField(fields, QStringLiteral("IsLight"), encodeBool(isLight));
    addField(fields, QStringLiteral("DatetimeOrder"), encodeBool(datetimeOrder));
    // count works three times: as the request's Count, as the bound past which rows are not read,
    // and as the final trim. A count of 50 allows at most 51 * 500 = 25500 values.
    return readEventsPage(post(QStringLiteral("/api/getEvents"), fields, rowsAsked(count, true)), count);
}

QJsonArray readEventsPage(const QJsonDocument& reply, int count)
{
    QJsonArray page = reply.array();
    // No more records than were asked for (a count of 0 or less asks for all).
    if (count <= 0)
        return page;
    const int keep = count;
    if (page.size() > keep) {
        qDebug() << "getEvents: the reply holds" << page.size() << "records," << keep << "asked; the rest dropped";
        // Trims from the end, so the service's first records stay in order: of 53 records with 50
        // asked, the last three go.
        while (page.size() > keep)
            page.removeLast();
    }
    return page;
}

QJsonArray getCameraEvents(int cameraId, const QDateTime& upper, quint64 upperId, const QDateTime& lower,
                           quint64 lowerId, int count, bool isLight)
{
    // Same request with a list of one camera and DatetimeOrder fixed to false.
    return getEvents({cameraId}, upper, upperId, lower, lowerId, false, count, isLight);
}

QJsonArray getLastEventsOfCameras(const QList<int>& cameraIds)
{
    QUrlQuery fields = sessionFields();
    addIdList(fields, QStringLiteral("CameraIDList"), cameraIds);
    // The number of cameras limits only the values to build, 2000 for three cameras; with cut
    // false no surplus record is dropped.
    return readLastEvents(post(QStringLiteral("/api/GetLastEventsOfCameras"), fields, rowsAsked(int(cameraIds.size()), false)));
}

QJsonArray getMotionOnSensorCameras()
{
    // A failed request gives an empty array too, the same as no camera being reported.
    return post(QStringLiteral("/api/getMotionOnSensorCameras"), sessionFields(), cameraIdListBounds()).array();
}

QJsonObject requestPtz(int cameraId)
{
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("CameraID"), encodeInt(cameraId));
    return readPtzInformation(post(QStringLiteral("/api/getPTZ"), fields, recordJsonBounds()));
}

QJsonObject sendPtzAction(int cameraId, const QString& action)
{
    qDebug().noquote() << "action=" + action;
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("CameraID"), encodeInt(cameraId));
    addField(fields, QStringLiteral("Action"), action);
    // An error object becomes an empty one here, so the log line below shows nothing of the
    // service's error text.
    const QJsonObject result = dataObject(post(QStringLiteral("/api/PTZ"), fields, recordJsonBounds()));
    // Masked for the log only; the caller gets the reply unmasked.
    qDebug().noquote() << "ptz response=" + loggedText(maskJson(result));
    return result;
}

bool callControlledDevice(int deviceId, int cameraId)
{
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("ControlledDeviceID"), encodeInt(deviceId));
    addField(fields, QStringLiteral("CameraID"), encodeInt(cameraId));
    // False covers a refusal, a failed request and a reply without Result alike.
    return resultBool(post(QStringLiteral("/api/callControlledDevice"), fields, recordJsonBounds()));
}

int editCamera(int cameraId, const QString& name)
{
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("ID"), encodeInt(cameraId));
    addField(fields, QStringLiteral("Name"), name);
    addField(fields, QStringLiteral("Tune"), QStringLiteral("1"));
    const QJsonObject object = post(QStringLiteral("/api/EditCamera"), fields, recordJsonBounds()).object();
    // Here Result is read as a whole number, unlike the flag that resultBool expects; 0 stands for
    // failure or a value that is no integer.
    return hasKey(object, ResultKey) ? readInt(object.value(ResultKey)) : 0;
}

QString getIntercomTickerText(int cameraId)
{
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("CameraID"), encodeInt(cameraId));
    const QJsonObject object = post(QStringLiteral("/api/GetIntercomTickerText"), fields, recordJsonBounds()).object();
    // Only the number 1 counts as enabled; a JSON true gives an empty text. Callers cannot tell a
    // disabled ticker from a failed request.
    if (readInt(object.value(QStringLiteral("Enabled"))) != 1)
        return QString();
    return object.value(QStringLiteral("Text")).toString();
}

void setIntercomTickerText(int cameraId, bool enabled, const QString& text)
{
    QUrlQuery fields = sessionFields();
    addField(fields, QStringLiteral("CameraID"), encodeInt(cameraId));
    addField(fields, QStringLiteral("Enabled"), encodeBool(enabled));
    addField(fields, QStringLiteral("Timeout"), QStringLiteral("100"));
    addField(fields, QStringLiteral("Text"), text);
    // The reply goes to the log alone; a refusal is not reported to the caller.
    const QJsonDocument reply = post(QStringLiteral("/api/SetIntercomTickerText"), fields, recordJsonBounds());
    qDebug().noquote() << "SetIntercomTickerText:"
                       << loggedText(QString::fromUtf8(reply.toJson(QJsonDocument::Compact)));
}

QJsonArray openIntercomAudioSessions(const QList<int>& cameraIds)
{
    QUrlQuery fields = sessionFields();
    addIdList(fields, QStringLiteral("CameraIDList"), cameraIds);
    // The records carry device passwords: apiPost masks them in its output.
    const QJsonObject object = post(QStringLiteral("/api/openintercomaudiosessions"), fields, rowsAsked(int(cameraIds.size()), false)).object();
    // The records are returned as received, passwords included, so a caller that logs them must
    // mask them itself.
    return object.value(QStringLiteral("Sessions")).toArray();
}

void closeIntercomAudioSessions(const QList<int>& sessionIds)
{
    QUrlQuery fields = sessionFields();
    addIdList(fields, QStringLiteral("IDList"), sessionIds);
    post(QStringLiteral("/api/closeintercomaudiosessions"), fields, recordJsonBounds());
}

QJsonObject checkClientUpdate()
{
    // Starts from empty fields and goes to the default service, so the check needs no login and
    // does not depend on the session's host.
    QUrlQuery fields;
    addField(fields, QStringLiteral("v"), service::VersionText);
    const QString key = updateKey();
    if (!key.isEmpty())
        addField(fields, QStringLiteral("bsid"), key);
    const QJsonObject object =
        dataObject(post(QStringLiteral("/api/checkWinClientUpdate"), fields, recordJsonBounds(), defaultServiceUrl()));
    // The service hands out the key: a first check sends none, and later ones send the key stored
    // here. An error object was already emptied by dataObject, so a refused check leaves the held
    // key as it was.
    if (hasKey(object, QStringLiteral("bsid")))
        setUpdateKey(object.value(QStringLiteral("bsid")).toString());
    return object;
}

QString getClientHistory()
{
    const QJsonObject object =
        post(QStringLiteral("/api/getWinClientHistory"), QUrlQuery(), recordJsonBounds(), defaultServiceUrl()).object();
    return object.value(QStringLiteral("History")).toString();
}

bool uploadFeedback(const QString& message)
{
    QString base = defaultServiceUrl();
    const QString appServer = getInstallerString(QStringLiteral("AppServer"));
    // An installer-set server replaces the default host but takes over the session's scheme, so
    // feedback from an https session goes to that server over https as well.
    if (!appServer.isEmpty()) {
        // The session's scheme: everything before "://" of its base URL.
        const QString session = baseUrl();
        base = QStringLiteral("%1://%2").arg(session.left(session.indexOf(QLatin1String("://"))), appServer);
    }
    // No SessionID is added: the message is the request's only field.
    QUrlQuery fields;
    addField(fields, QStringLiteral("message"), message);
    return resultBool(post(QStringLiteral("/api/uploadWinClientFeedback"), fields, recordJsonBounds(), base));
}
