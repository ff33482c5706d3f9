/*
 * Runs the program's web API calls as form posts and keeps the one shared session they depend on:
 * account, host, user settings and the server's clock. post() builds the URL and body, hands them
 * to the transfer layer, logs masked text and turns the outcome into a reply or an error text. A
 * reply saying the session is lost leads from there back into logIn(), which posts its own
 * requests under a kind that cannot start another login. One mutex guards the session and is
 * released before a request goes out. initApiHost() has to set the host before a call without a
 * base URL.
 */
#include "service/servicesession.h"
#include "service/networkerrors.h"

#include "service/apitrace.h"
#include "service/apitransfer.h"
#include "service/secretmask.h"
#include "service/serverclock.h"
#include "transport/readers.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonParseError>
#include <QMutex>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace {

const QString SessionIdKey = QStringLiteral("SessionID");
const QString ErrorCodeKey = QStringLiteral("ErrorCode");
const QString ErrorKey = QStringLiteral("Error");
constexpr int SessionLostCode = 2;
const QString BadLoginReply = QStringLiteral("Неверный ответ сервера на вход");

// State shared by all threads, read and written under `mutex` only. The mutex is not recursive and
// post() locks it, so no caller may hold it across a request.
struct Session
{
    QMutex mutex;
    QString sessionId;
    QString login;
    // Kept after a login so that a lost session can be renewed without asking the user again.
    QString password;
    QString scheme = QStringLiteral("http");
    QString host;
    QJsonObject userSettings;
    // Seconds to add to UTC to get the server's wall clock, for example 10800 for three hours
    // ahead.
    int timeOffset = 0;
    // The last reading of the server's clock and when it was taken.
    QDateTime serverReading;
    // On the scale of monotonicMs(), not a date. It means something only together with
    // serverReading, so both are written and read under one lock.
    qint64 serverReadingAtMs = 0;
    QString updateKey;
    // Automatic re-logins: none after a refusal until a login succeeds;
    // after failed ones, none before the pause has passed.
    bool reloginRefused = false;
    int reloginFailures = 0;
    // On the scale of monotonicMs(); 0 lets the next automatic login start at once.
    qint64 reloginNotBeforeMs = 0;
};

// Never destroyed: threads still running at exit() may use it.
Session& session()
{
    static Session* s = new Session;
    return *s;
}

// Milliseconds of a clock that does not jump when the system time is set, so pauses and the age of
// a reading stay right. The start point is arbitrary: only differences mean anything.
qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A reading of the server's clock moved on by the monotonic time passed since
// it was taken, counted on the wall clock's fields so that no DST of this
// machine's zone moves it. Null for a null reading.
QDateTime advancedReading(const QDateTime& reading, qint64 atMs)
{
    if (!reading.isValid())
        return QDateTime();
    // With a reading of 23:59:58 taken at 1000 and the clock now at 5000, four seconds are added
    // and the result is 00:00:02 of the next day.
    const QDateTime wall =
        QDateTime(reading.date(), reading.time(), Qt::UTC).addMSecs(std::max<qint64>(0, monotonicMs() - atMs));
    return QDateTime(wall.date(), wall.time());
}

// Logins running in any thread; no re-login starts while one runs.
std::atomic<int> loginsInProgress{0};
// These limits are atomics apart from the session, so the setters may change them from any thread
// while requests run.
std::atomic<int> stopPollInterval{50};
std::atomic<int> requestTimeoutMs{transport::bounds(transport::Reader::WebApi).wholeMs};
std::atomic<qint64> replyLimitBytes{transport::bounds(transport::Reader::WebApi).bodyBytes};
std::atomic<int> firstReloginPauseMs{5000};
std::atomic<int> maxReloginPauseMs{300000};

// Counts a login for as long as the object lives, so each way out of logIn() lowers the counter
// again. A copy would lower it twice for one increase, hence no copying.
struct LoginInProgress
{
    LoginInProgress() { ++loginsInProgress; }
    ~LoginInProgress() { --loginsInProgress; }
    LoginInProgress(const LoginInProgress&) = delete;
    LoginInProgress& operator=(const LoginInProgress&) = delete;
};

// OfLogin marks requests whose "session lost" reply must not start an automatic login; without it
// a login could call itself again through post().
enum class RequestKind { Normal, OfLogin };
// Stopped: cut off by its own thread's stop, which says nothing of the service.
enum class LoginOutcome { LoggedIn, Refused, Failed, Stopped };

// Declared ahead because the two depend on each other: post() may log in again, and logIn() posts.
LoginOutcome logIn(const QString& login, const QString& password, QString* error);

// Reads the items fully decoded and encodes each part anew, so separators inside a value cannot
// split it: a value "a&b=c" goes out as a%26b%3Dc, and a plus sign as %2B.
QByteArray encodeForm(const QUrlQuery& fields)
{
    QByteArray body;
    const auto items = fields.queryItems(QUrl::FullyDecoded);
    for (const auto& item : items) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(item.first);
        body += '=';
        body += QUrl::toPercentEncoding(item.second);
    }
    return body;
}

// Settings flags count as set only when they are JSON numbers: 1 and -3 pass, while 0, 0.5, true,
// the string "1" and a missing key do not.
bool isIntegralNonZero(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && d != 0 && std::floor(d) == d;
}

// Posts `body` under the request's bounds (see apitransfer.h); the reply
// is built under `json` and its logged head masked on the request's thread.
service::ApiTransfer transfer(const QUrl& url, const QByteArray& body, const service::JsonBounds& json)
{
    // The limits are read once per request, so a setter called later affects the following
    // requests and not this one.
    service::ApiTransferBounds bounds;
    bounds.timeoutMs = requestTimeoutMs.load();
    bounds.replyBytes = replyLimitBytes.load();
    bounds.stopPollMs = stopPollInterval.load();
    bounds.read = [json](service::ApiTransfer* t) {
        // The log and the trace show no more than the head of a reply.
        t->shownHead = maskedHead(t->body, LoggedTextChars, &t->shownLength);
        // A body that was cut off is incomplete and is not parsed; post() finds the cut-off text
        // first and returns before it looks at `parsed`.
        if (!t->cutOff())
            t->parsed = readApiReply(t->body, t->transportError(), &t->document,
                                     &t->readError, json);
    };
    return service::postForm(url, body, bounds);
}

// A "session lost" reply outside a login: one automatic login with the
// session's account, unless refused before or failed too recently.
void reloginAfterSessionLoss(QString* error)
{
    QString login;
    QString password;
    bool allowed = false;
    {
        // Account and permission are taken under one lock and the lock is dropped before logIn(),
        // which takes it again.
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        login = s.login;
        password = s.password;
        allowed = !s.reloginRefused && monotonicMs() >= s.reloginNotBeforeMs;
    }
    if (!login.isEmpty() && !allowed)
        qDebug() << "apiPost: session lost; no automatic login now";
    if (login.isEmpty() || !allowed)
        return;
    qDebug() << "apiPost: session lost, logging in again";
    // `error` belongs to the request that met the lost session, so the text of a failed login
    // reaches that request's caller. The request itself is not sent again.
    const LoginOutcome outcome = logIn(login, password, error);
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    // A refusal stops further tries with the same account until a login succeeds. A stopped login
    // changes neither the refusal nor the pause.
    if (outcome == LoginOutcome::Refused) {
        s.reloginRefused = true;
    } else if (outcome == LoginOutcome::Failed) {
        // Only the shift is capped at 20 failures, which keeps the 64-bit value below from
        // overflowing; the counter itself goes on.
        const int failures = std::min(++s.reloginFailures, 20);
        // The pause doubles with each failure up to the maximum: with 5000 and 300000 ms it is 5
        // s, 10 s, 20 s and so on, 160 s after the sixth failure and 300 s from the seventh, where
        // doubling would give 320 s.
        const qint64 pause =
            std::min<qint64>(qint64(firstReloginPauseMs.load()) << (failures - 1), maxReloginPauseMs.load());
        s.reloginNotBeforeMs = monotonicMs() + pause;
    }
}

// The error text of a transfer that was cut off; empty when it was not.
QString cutOffText(const service::ApiTransfer& t)
{
    if (t.tooLarge)
        return QStringLiteral("Ответ сервера больше %1\u00a0МБ").arg(replyLimitBytes.load() / (1024 * 1024));
    if (t.headersTooLarge)
        return QStringLiteral("Заголовки ответа сервера слишком велики");
    if (t.broken)
        return QStringLiteral("Ответ сервера повреждён");
    // Rounded up to whole seconds: a limit of 1500 ms is shown as 2, and one of 200 ms as 1
    // instead of 0.
    if (t.timedOut)
        return QStringLiteral("Сервер не ответил за %1\u00a0с").arg((requestTimeoutMs.load() + 999) / 1000);
    if (t.stopped)
        return QStringLiteral("Запрос прерван");
    return QString();
}

// True means that a readable reply came, even one that carries an error code of the service;
// callers look into the object for that. On false `errorOut` says why, and the reply may still
// hold the error object sent along with a transport failure. Both output pointers may be null.
bool post(const QString& path, QUrlQuery fields, QJsonDocument* replyOut, QString* errorOut, const QString& base,
          RequestKind kind, const service::JsonBounds& bounds = service::JsonBounds())
{
    QJsonDocument localReply;
    QString localError;
    QJsonDocument* reply = replyOut ? replyOut : &localReply;
    QString* error = errorOut ? errorOut : &localError;
    // Cleared first so that a caller who reuses its variables never reads the result of an earlier
    // call.
    error->clear();
    *reply = QJsonDocument();

    addField(fields, QStringLiteral("UserAgent"), QStringLiteral("Windows"));
    addField(fields, QStringLiteral("UserAgentVersion"), QStringLiteral("2"));
    addField(fields, QStringLiteral("bits"), QStringLiteral("x64"));

    QString urlText;
    // A given base replaces the session's scheme and host altogether; `path` is appended as it is,
    // so it has to bring its own leading slash.
    if (!base.isEmpty()) {
        urlText = base + path;
    } else {
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        urlText = QStringLiteral("%1://%2%3").arg(s.scheme, s.host, path);
    }
    const QUrl url(urlText);
    // The URL is masked once here and only this form goes to the log and the trace; the real one
    // is used for the transfer alone.
    const QString shownUrl = maskUrl(url);
    apiLog(shownUrl);

    const QByteArray body = encodeForm(fields);
    qDebug().noquote() << "apiPost:" << loggedText(shownUrl) << loggedText(maskFormBody(body));

    const service::ApiTransfer t = transfer(url, body, bounds);

    qDebug().noquote() << loggedText(shownUrl) << loggedHead(t.shownHead, t.shownLength);
    apiLog(t.shownHead);

    *error = cutOffText(t);
    // This comes before the transport error because a cut-off transfer has a more exact reason to
    // show, and its body was not parsed.
    if (!error->isEmpty()) {
        qDebug().noquote() << "http error=" + loggedText(*error);
        return false;
    }

    *reply = t.document;
    // The service's own message, read from an error object in the body, is preferred; only without
    // one is the text made from the failure kind and the HTTP status.
    if (t.transportError()) {
        if (!t.failureDetail.isEmpty())
            qDebug().noquote() << "transfer:" << transport::failureName(t.failure) << loggedText(t.failureDetail);
        *error = t.readError;
        if (!error->isEmpty())
            qDebug().noquote() << "error=" + loggedText(*error);
        if (error->isEmpty()) {
            *error = service::transferErrorMessage(t.failure, t.httpStatus);
            qDebug().noquote() << "http error=" + loggedText(*error);
        }
        return false;
    }

    if (!t.parsed) {
        *error = t.readError;
        qDebug().noquote() << "reply refused:" << loggedText(*error);
        return false;
    }

    const QJsonObject object = reply->object();
    // toInt() gives 0 for a missing or non-numeric code, so only a real number 2 counts as a lost
    // session. While a login runs in any thread the session id is cleared, so such a reply is
    // expected then and starts no second login.
    if (kind == RequestKind::Normal && !object.isEmpty() && object.contains(ErrorCodeKey)
        && object.value(ErrorCodeKey).toInt() == SessionLostCode && loginsInProgress.load() == 0)
        reloginAfterSessionLoss(error);
    return true;
}

} // namespace

static QString serviceUrlForTesting(); // defined at the end

QString defaultServiceUrl()
{
    const QString forTesting = serviceUrlForTesting();
    return forTesting.isEmpty() ? QStringLiteral(BRENVIK_SERVICE_URL) : forTesting;
}

QString defaultServiceHost()
{
    return QStringLiteral(BRENVIK_DEFAULT_HOST);
}

// Takes plain text, not encoded text: "100%41" is stored as "100%2541", and encodeForm() reads it
// back as "100%41" instead of "100A".
void addField(QUrlQuery& fields, const QString& key, const QString& value)
{
    // QUrlQuery reads "%XX" in what it is given as an encoded byte; escape it.
    fields.addQueryItem(QString(key).replace(QLatin1Char('%'), QLatin1String("%25")),
                        QString(value).replace(QLatin1Char('%'), QLatin1String("%25")));
}

QByteArray encodeFormBody(const QUrlQuery& fields)
{
    return encodeForm(fields);
}

// A value of zero or less becomes 1 ms, so the poll interval stays positive.
void setApiStopPollInterval(int ms)
{
    stopPollInterval.store(ms > 0 ? ms : 1);
}

void setApiRequestTimeout(int ms)
{
    // Zero or less brings back the default of the web API reader.
    requestTimeoutMs.store(ms > 0 ? ms : transport::bounds(transport::Reader::WebApi).wholeMs);
}

void setApiReplyLimit(qint64 bytes)
{
    replyLimitBytes.store(bytes > 0 ? bytes : transport::bounds(transport::Reader::WebApi).bodyBytes);
}

// Negative values count as 0, and a pause of 0 lets the next lost session log in at once.
void setReloginPause(int firstMs, int maxMs)
{
    firstReloginPauseMs.store(std::max(0, firstMs));
    maxReloginPauseMs.store(std::max(0, maxMs));
}

// With `transportError` the result is false whatever the body holds, and `error` is written only
// if the body is an object with both an error code and an error text. Otherwise `error` stays as
// the caller had it, which post() uses to tell whether the service gave a reason.
bool readApiReply(const QByteArray& body, bool transportError, QJsonDocument* reply, QString* error,
                  const service::JsonBounds& bounds)
{
    if (transportError) {
        // Only an error object is read: a record's worth of it.
        *reply = service::readBoundedJson(body, service::recordJsonBounds()).document;
        const QJsonObject object = reply->object();
        if (!object.isEmpty() && object.contains(ErrorCodeKey) && object.contains(ErrorKey))
            *error = object.value(ErrorKey).toString();
        return false;
    }
    service::BoundedJson read = service::readBoundedJson(body, bounds);
    *reply = std::move(read.document);
    // The document is handed over before this test, so `reply` is replaced even when the body is
    // refused.
    if (!read.ok()) {
        *error = read.error;
        return false;
    }
    return true;
}

bool apiPost(const QString& path, QUrlQuery fields, QJsonDocument* reply, QString* error, const QString& baseUrl,
             const service::JsonBounds& bounds)
{
    return post(path, std::move(fields), reply, error, baseUrl, RequestKind::Normal, bounds);
}

void initApiHost(const QString& server)
{
    {
        // The given server has to be in place first, because the settings request below builds its
        // URL from it. It also stays in use when that request fails or names no other host.
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        s.scheme = QStringLiteral("http");
        s.host = server;
    }
    QJsonDocument reply;
    QString error;
    if (!apiPost(QStringLiteral("/api/settings"), QUrlQuery(), &reply, &error, QString(), service::recordJsonBounds()))
        return;
    const QJsonObject object = reply.object();
    if (object.isEmpty() || !object.contains(QStringLiteral("APIHost")))
        return;
    const QString apiHost = object.value(QStringLiteral("APIHost")).toString();
    const QString separator = QStringLiteral("://");
    // Locked only now: apiPost() takes the same mutex, and holding it during the call would block
    // this thread for good.
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    // Without a separator the whole text is the host and the scheme stays http; with one, the part
    // before it replaces the scheme unless it is empty.
    const int at = apiHost.indexOf(separator);
    if (at < 0) {
        s.host = apiHost;
        return;
    }
    const QString scheme = apiHost.left(at);
    if (!scheme.isEmpty())
        s.scheme = scheme;
    s.host = apiHost.mid(at + separator.size());
}

namespace {

// Logs in, stores the new session, then fetches the user settings. The account is stored only
// after the service has given a session id, so a refused attempt leaves the previous account
// available for automatic logins.
LoginOutcome logIn(const QString& login, const QString& password, QString* errorOut)
{
    QString localError;
    QString* error = errorOut ? errorOut : &localError;
    // Held until the settings have been fetched too, so other threads start no automatic login in
    // between.
    LoginInProgress inProgress;
    QString previousId;
    {
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        // Remembered for a login that is stopped midway. Until the answer comes sessionId() is
        // empty.
        previousId = s.sessionId;
        s.sessionId.clear();
    }
    QUrlQuery fields;
    addField(fields, QStringLiteral("Login"), login);
    addField(fields, QStringLiteral("Password"), password);
    QJsonDocument reply;
    if (!post(QStringLiteral("/api/login"), fields, &reply, error, QString(), RequestKind::OfLogin,
              service::recordJsonBounds())) {
        // A stop asked of this thread also makes post() fail, but it must not count as a failure
        // of the service, which would lengthen the pause before the next try.
        if (!QThread::currentThread()->isInterruptionRequested())
            return LoginOutcome::Failed;
        // Its caller is stopping: the session stays as it was, unless another login set one.
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        if (s.sessionId.isEmpty())
            s.sessionId = previousId;
        return LoginOutcome::Stopped;
    }
    const QJsonObject object = reply.object();
    const QString id = object.value(SessionIdKey).toString();
    if (id.isEmpty()) {
        // No session in the answer: the service's refusal, or a reply that
        // is no answer to a login.
        const bool refused = object.contains(ErrorKey);
        *error = object.value(ErrorKey).toString();
        if (error->isEmpty())
            *error = BadLoginReply;
        // An error key, even with an empty text, is a refusal and ends automatic logins; a reply
        // without one counts as a failure and may be tried again after the pause.
        return refused ? LoginOutcome::Refused : LoginOutcome::Failed;
    }
    {
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        s.sessionId = id;
        s.login = login;
        s.password = password;
        // A success lifts the refusal and starts the doubling of pauses from its first step again.
        s.reloginRefused = false;
        s.reloginFailures = 0;
        s.reloginNotBeforeMs = 0;
    }
    QUrlQuery settingsFields;
    addField(settingsFields, SessionIdKey, id);
    QJsonDocument settingsReply;
    // The login stands even if this request fails: the former settings stay, and `error` then
    // holds the text of this failure although the outcome is LoggedIn.
    if (post(QStringLiteral("/api/GetUserSettings"), settingsFields, &settingsReply, error, QString(),
             RequestKind::OfLogin, service::recordJsonBounds())) {
        const QJsonObject settings = readUserSettings(settingsReply);
        {
            Session& s = session();
            QMutexLocker lock(&s.mutex);
            s.userSettings = settings;
        }
        qDebug().noquote() << "userSettings=" + loggedText(maskJson(settings));
    }
    return LoginOutcome::LoggedIn;
}

} // namespace

bool loginSession(const QString& login, const QString& password, QString* error)
{
    return logIn(login, password, error) == LoginOutcome::LoggedIn;
}

// Asks the service about an account without touching the stored session, account or login counter.
// `error` may be null; it gets the service's text if the reply has one.
bool checkLogin(const QString& login, const QString& password, QString* error)
{
    QUrlQuery fields;
    addField(fields, QStringLiteral("Login"), login);
    addField(fields, QStringLiteral("Password"), password);
    QJsonDocument reply;
    if (!post(QStringLiteral("/api/login"), fields, &reply, error, QString(), RequestKind::OfLogin,
              service::recordJsonBounds()))
        return false;
    const QJsonObject object = reply.object();
    if (object.contains(SessionIdKey))
        return true;
    if (error && object.contains(ErrorKey))
        *error = object.value(ErrorKey).toString();
    return false;
}

QJsonObject readUserSettings(const QJsonDocument& reply)
{
    return reply.object();
}

// False, with both outputs untouched, when the reply has no server time. True says only that the
// field was there: an unreadable text leaves `time` invalid, and a missing offset gives 0.
bool readServerTime(const QJsonDocument& reply, QDateTime* time, int* offset)
{
    const QJsonObject object = reply.object();
    if (object.isEmpty() || !object.contains(QStringLiteral("ServerTime")))
        return false;
    // Date and time on their own: a reading that falls in a DST gap of
    // this machine's zone keeps its fields.
    const QString text = object.value(QStringLiteral("ServerTime")).toString();
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    *time = parsed;
    // The combined parse is invalid for a local time skipped by a clock change, such as 02:30 on
    // that night. The length of 19 is 10 for the date, one space and 8 for the time, which are
    // then parsed apart.
    if (!parsed.isValid() && text.size() == 19 && text.at(10) == QLatin1Char(' ')) {
        const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
        const QTime clock = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
        if (date.isValid() && clock.isValid())
            *time = QDateTime(date, clock);
    }
    *offset = object.value(QStringLiteral("TimeOffset")).toInt(0);
    return true;
}

// Without a usable answer the result is this machine's time and the stored clock stays as it was.
// A server time that cannot be read comes back as an invalid date-time, while the offset of that
// reply is still stored.
QDateTime getCurrentTime()
{
    QDateTime result = QDateTime::currentDateTime();
    QUrlQuery fields;
    addField(fields, SessionIdKey, sessionId());
    QJsonDocument reply;
    QString error;
    if (!apiPost(QStringLiteral("/api/getCurrentTime"), fields, &reply, &error, QString(), service::recordJsonBounds()))
        return result;
    int offset = 0;
    if (!readServerTime(reply, &result, &offset))
        return result;
    bool moved = false;
    {
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        // What the clock would show now without the new reading; invalid before the first one.
        const QDateTime before = advancedReading(s.serverReading, s.serverReadingAtMs);
        // Comparing with the counted clock means that a midnight it has already passed by itself
        // is no move; only a date that differs from the counted one is.
        moved = offset != s.timeOffset
                || (result.isValid() && (!before.isValid() || before.date() != result.date()));
        // A reading has whole seconds: one within a second of the clock as
        // counted leaves it, so that the clock never steps back by its
        // rounding.
        const bool withinRounding = !moved && before.isValid() && qAbs(before.msecsTo(result)) < 1000;
        s.timeOffset = offset;
        // If the count stands at 12:00:05.700 and the reading says 12:00:05, the 700 ms are
        // rounding and the old base stays. A reading of 12:00:03 is 2.7 s off and replaces it.
        if (result.isValid() && !withinRounding) {
            s.serverReading = result;
            s.serverReadingAtMs = monotonicMs();
        }
    }
    // Told outside the lock: the receivers read the clock again.
    if (moved)
        emit ServerClock::instance()->moved();
    return result;
}

// The returned time is dropped; the call matters for its effects: it refreshes the clock, and a
// "session lost" reply to it starts the automatic login.
void updateSession()
{
    getCurrentTime();
}

// Back to the state before any login. The host goes too, so initApiHost() has to run before the
// next request without a base URL; timeouts, limits and pauses keep their values.
void resetSession()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    s.sessionId.clear();
    s.login.clear();
    s.password.clear();
    s.scheme = QStringLiteral("http");
    s.host.clear();
    s.userSettings = QJsonObject();
    s.timeOffset = 0;
    s.serverReading = QDateTime();
    s.serverReadingAtMs = 0;
    s.updateKey.clear();
    s.reloginRefused = false;
    s.reloginFailures = 0;
    s.reloginNotBeforeMs = 0;
}

// Has no trailing slash, as the API paths start with one.
QString baseUrl()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    return QStringLiteral("%1://%2").arg(s.scheme, s.host);
}

QString sessionId()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    return s.sessionId;
}

QString currentLogin()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    return s.login;
}

QString currentPassword()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    return s.password;
}

int serverTimeOffset()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    return s.timeOffset;
}

bool hasServerClockReading()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    return s.serverReading.isValid();
}

// The test and the offset share one lock, so a reset in another thread cannot come between them
// and yield 0 for a clock just found to be read.
int wallClockOffset()
{
    {
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        if (s.serverReading.isValid())
            return s.timeOffset;
    }
    return QDateTime::currentDateTime().offsetFromUtc();
}

QDateTime serverNow()
{
    // Both values are copied under one lock, since a reading paired with the time of another would
    // give a wrong clock.
    QDateTime reading;
    qint64 atMs = 0;
    {
        Session& s = session();
        QMutexLocker lock(&s.mutex);
        reading = s.serverReading;
        atMs = s.serverReadingAtMs;
    }
    if (!reading.isValid())
        return QDateTime::currentDateTime();
    return advancedReading(reading, atMs);
}

// Follows the counted clock, so the date changes at the server's midnight without a new request.
QDate serverToday()
{
    return serverNow().date();
}

static QJsonObject userSettingsCopy()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    return s.userSettings;
}

bool isAccountUserAdmin()
{
    const QJsonObject settings = userSettingsCopy();
    qDebug().noquote() << "userSettings=" + loggedText(maskJson(settings));
    return isIntegralNonZero(settings.value(QStringLiteral("IsAccountUserAdmin")));
}

bool isSensorMode()
{
    return isIntegralNonZero(userSettingsCopy().value(QStringLiteral("IsSensorMode")));
}

QString onlineEventServer()
{
    const QString server = userSettingsCopy().value(QStringLiteral("OnlineEventServer")).toString();
    return server.isEmpty() ? QString() : server;
}

QString updateKey()
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    return s.updateKey;
}

void setUpdateKey(const QString& key)
{
    Session& s = session();
    QMutexLocker lock(&s.mutex);
    s.updateKey = key;
}

QString encodeInt(int value)
{
    return QString::number(value);
}

QString encodeEventId(quint64 value)
{
    return QString::number(value);
}

// Gives "[3, 7]" for two ids and "[]" for an empty list.
QString encodeIdList(const QList<int>& ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (int id : ids)
        parts.append(QString::number(id));
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString encodeDateTime(const QDateTime& dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString encodeBool(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Only the date and time fields count, whatever zone the argument carries. With an offset of
// 10800, 03:00:10 on 1 January 1970 is 10810 as UTC and goes out as 10. The number is cut to 32
// unsigned bits, which reach into the year 2106.
QString encodeTS(const QDateTime& dateTime)
{
    // Before the server's clock was read the date-time is this machine's
    // local time.
    if (!hasServerClockReading())
        return QString::number(static_cast<quint32>(QDateTime(dateTime.date(), dateTime.time()).toSecsSinceEpoch()));
    // The reading of the server's wall clock, taken as UTC, less the
    // server's offset from UTC: independent of this machine's zone and DST.
    const qint64 wall = QDateTime(dateTime.date(), dateTime.time(), Qt::UTC).toSecsSinceEpoch();
    return QString::number(static_cast<quint32>(wall - serverTimeOffset()));
}

// The reverse of encodeTS(): both use the machine's zone before the first reading and the server's
// offset after it, so a value sent and read back keeps its fields.
QDateTime serverWallClock(qint64 unixSeconds)
{
    if (!hasServerClockReading())
        return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::LocalTime);
    return serverWallClock(unixSeconds, serverTimeOffset());
}

QDate serverWallDate(qint64 unixSeconds)
{
    if (!hasServerClockReading())
        return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::LocalTime).date();
    // The date is taken straight from the shifted UTC time, without building a local date-time
    // that a clock change of this machine could disturb.
    return QDateTime::fromSecsSinceEpoch(unixSeconds + serverTimeOffset(), Qt::UTC).date();
}

QDateTime serverWallClock(qint64 unixSeconds, int serverOffset)
{
    // Adding the offset and reading as UTC gives the server's fields: 10 with an offset of 10800
    // becomes 03:00:10. They are then put into a local date-time, as serverNow() does.
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(unixSeconds + serverOffset, Qt::UTC);
    return QDateTime(wall.date(), wall.time());
}

QString encodeTZ()
{
    return QString::number(serverTimeOffset());
}

// Six significant digits without trailing zeros: 2.0 gives "2" and 0.125 gives "0.125".
QString encodeSpeed(double speed)
{
    return QString::number(speed, 'g', 6);
}

namespace {

// Has a mutex of its own, so reading the default URL does not involve the session's lock. An empty
// `url` means that no override is set.
struct ServiceUrlOverride
{
    QMutex mutex;
    QString url;
};

ServiceUrlOverride& serviceUrlOverride()
{
    static ServiceUrlOverride* o = new ServiceUrlOverride;
    return *o;
}

} // namespace

static QString serviceUrlForTesting()
{
    ServiceUrlOverride& o = serviceUrlOverride();
    QMutexLocker lock(&o.mutex);
    return o.url;
}

// An empty URL brings the built-in address back; resetSession() does not.
void setDefaultServiceUrlForTesting(const QString& url)
{
    ServiceUrlOverride& o = serviceUrlOverride();
    QMutexLocker lock(&o.mutex);
    o.url = url;
}
