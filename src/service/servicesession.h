#pragma once

// The web API transport and the process-wide service session.

#include "service/boundedjson.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

// The default service URL (scheme and host, no path); a build setting.
QString defaultServiceUrl();
// The login form's default host: the default service URL's host.
QString defaultServiceHost();

// Adds a form field so that its key and value reach the service as typed
// (QUrlQuery::addQueryItem alone reads "%41" as an encoded "A").
void addField(QUrlQuery& fields, const QString& key, const QString& value);
// The body apiPost sends for these fields: every key and value
// percent-encoded on its own, pairs joined by "&".
QByteArray encodeFormBody(const QUrlQuery& fields);

// Sends a form POST to `path` and waits for the reply in a nested event loop
// of the calling thread; the request's network work runs on a thread of its
// own. True when a JSON document arrived and parsed (also an error object).
// A request past its time or size bound fails like a transport error; error
// texts are the service's own or Russian ones, never with the URL. The
// reply is built under `bounds` (what the call asked for bounds its cost).
bool apiPost(const QString& path, QUrlQuery fields, QJsonDocument* reply, QString* error,
             const QString& baseUrl = QString(), const service::JsonBounds& bounds = service::JsonBounds());

// Reads a reply body as apiPost does. After a transport error it only takes
// an error object's "Error" as the error text and returns false; otherwise
// true when the body parses as JSON under `bounds`, else false with the
// parser's or the bound's text.
bool readApiReply(const QByteArray& body, bool transportError, QJsonDocument* reply, QString* error,
                  const service::JsonBounds& bounds = service::JsonBounds());

void initApiHost(const QString& server);
bool loginSession(const QString& login, const QString& password, QString* error);
bool checkLogin(const QString& login, const QString& password, QString* error);
QDateTime getCurrentTime();
// Readers of the reply documents of GetUserSettings and getCurrentTime. The
// server time: false (outputs untouched) when the reply holds none.
QJsonObject readUserSettings(const QJsonDocument& reply);
bool readServerTime(const QJsonDocument& reply, QDateTime* time, int* offset);
void updateSession();
// Back to the state at start (no session, no host); for tests.
void resetSession();
// How often a waiting apiPost checks whether its thread was asked to stop.
void setApiStopPollInterval(int ms);
// The bounds of a request: the whole exchange ends after its time, and the
// reply body (counted after decompression) holds at most its bytes; 0 or
// less: the readers' table's (whole and body of the web API's row). For tests.
void setApiRequestTimeout(int ms);
void setApiReplyLimit(qint64 bytes);
// Automatic re-logins after a lost session: a login the service refuses
// stops them until a login succeeds; after a failed one the next waits
// `firstMs`, doubling with each further failure up to `maxMs`.
void setReloginPause(int firstMs, int maxMs);

QString baseUrl();
QString sessionId();
QString currentLogin();
QString currentPassword();
int serverTimeOffset();
// The server's wall clock now: its last reading (getCurrentTime) moved on by
// the time passed since; this machine's local time before any reading.
QDateTime serverNow();
QDate serverToday();
bool isAccountUserAdmin();
bool isSensorMode();
QString onlineEventServer();

// The update key of the update check, held for the life of the process.
QString updateKey();
void setUpdateKey(const QString& key);

// A Unix time as a reading of the server's wall clock, held as a local
// date-time: the form of the program's date-times (the inverse of encodeTS).
QDateTime serverWallClock(qint64 unixSeconds);
QDateTime serverWallClock(qint64 unixSeconds, int serverOffset);
// The date of serverWallClock(unixSeconds), without a local time's conversion.
QDate serverWallDate(qint64 unixSeconds);

// Field encodings shared by the operations.
QString encodeInt(int value);
QString encodeEventId(quint64 value);
QString encodeIdList(const QList<int>& ids);
QString encodeDateTime(const QDateTime& dateTime);
QString encodeBool(bool value);
QString encodeTS(const QDateTime& dateTime);
QString encodeTZ();
QString encodeSpeed(double speed);

// Replaces the default service URL while not empty; for tests.
void setDefaultServiceUrlForTesting(const QString& url);
