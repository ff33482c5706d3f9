#include "service/apitrace.h"
#include "service/apitransfer.h"
#include "service/servicesession.h"
#include "support/standinfixture.h"
#include "support/testcertificate.h"
#include "support/messagecapture.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <ctime>

using Reply = StandinServer::Reply;
// Needed for a Reply to be a column of test data and to be read back with QFETCH.
Q_DECLARE_METATYPE(StandinServer::Reply)

namespace {

using brenvik::test::MessageCapture;

// The id is passed in rather than read from the session, so a test can send an outdated or made-up
// one. An empty id still goes out as a field with an empty value.
QUrlQuery sessionFields(const QString& id)
{
    QUrlQuery fields;
    addField(fields, QStringLiteral("SessionID"), id);
    return fields;
}

// The fields apiPost() adds behind the caller's own. Tests append them to their expected list and
// compare whole lists, so the order here matters as much as the values.
QList<QPair<QString, QString>> commonFields()
{
    return {{QStringLiteral("UserAgent"), QStringLiteral("Windows")},
            {QStringLiteral("UserAgentVersion"), QStringLiteral("2")},
            {QStringLiteral("bits"), QStringLiteral("x64")}};
}

} // namespace

class TestApiTransport : public QObject
{
    Q_OBJECT

private:
    // Started once for all tests but not logged in; a test that needs a session calls
    // standin.login() itself.
    brenvik::test::StandinFixture standin;

    StandinServer* server() { return standin.server(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.start(), qPrintable(standin.lastError()));
    }

    void init()
    {
        // The reset is done before a test and not at its end, because a failed check returns from
        // the test at once and would skip any restoring placed after it.
        server()->clearOverrides();
        server()->resetApiHost();
        server()->setTimeOffset(10800);
        server()->setServerTime(QString());
        server()->setUserSettings(QJsonObject{{QStringLiteral("IsAccountUserAdmin"), 1}});
        // These handlers are taken out by name. A test that sets a handler on a further path
        // should add the path here, or its answer may stay for later tests.
        for (const char* path : {"/api/echo", "/api/slow", "/api/deep", "/api/login", "/api/GetUserSettings",
                                 "/api/getCurrentTime", "/api/settings"})
            server()->removeHandler(QString::fromLatin1(path));
        // A plain success for /api/echo, so the tests of the form encoding depend only on the
        // request they send. repliesAndErrors() replaces it with the answer of its row.
        server()->setHandler(QStringLiteral("/api/echo"), [](const StandinServer::Request&) {
            return Reply::json(QJsonObject{{QStringLiteral("ok"), 1}});
        });
        resetSession();
        // No pause between automatic logins, so that only the tests that set a pause have to
        // reckon with one.
        setReloginPause(0, 0);
        initApiHost(standin.hostPort());
        // Comes after initApiHost(), which sends a request to /api/settings: some tests compare
        // the whole list of recorded paths without clearing it first and expect to see only their
        // own.
        standin.beginCase();
    }

    void cleanup()
    {
        QVERIFY2(standin.endCase(), qPrintable(standin.lastError()));
        // The hook set in givenUpRequestIsNeverSentAfterTheReturn() refers to local variables of
        // that test, so it must be gone before the next init() sends a request.
        service::setBeforeApiSendHook(nullptr);
        // Undoes the 10 or 60000 ms of the test of given-up requests.
        setApiStopPollInterval(50);
    }

    // --- Form encoding ---

    void fieldsReachTheServiceAsTyped_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral(" ");
        // A form decoder reads a bare plus as a space, so it has to be escaped to arrive as a
        // plus.
        QTest::newRow("plus") << QStringLiteral("a+b");
        // Looks like an escape already: sent unescaped, it would arrive as the letter A.
        QTest::newRow("percent hex") << QStringLiteral("%41");
        QTest::newRow("lone percent") << QStringLiteral("100%");
        QTest::newRow("ampersand") << QStringLiteral("a&b");
        QTest::newRow("equals") << QStringLiteral("a=b");
        QTest::newRow("cyrillic") << QStringLiteral("Привет, мир ё");
        QTest::newRow("mixed") << QStringLiteral("+%&=#?/ %2B;'\"");
    }

    void fieldsReachTheServiceAsTyped()
    {
        QFETCH(QString, value);
        // The key holds the same troublesome characters as the values, since a name has to be
        // escaped by the same rule. An unescaped ampersand or equals sign in it would split the
        // field.
        const QString key = QStringLiteral("Ключ+&=%41");
        QUrlQuery fields;
        addField(fields, QStringLiteral("K"), value);
        addField(fields, key, value);
        QJsonDocument reply;
        QString error;
        QVERIFY2(apiPost(QStringLiteral("/api/echo"), fields, &reply, &error), qPrintable(error));

        const StandinServer::Request request = server()->requests().constLast();
        // The caller's fields come first, in the order they were added, and the common ones
        // follow. The lists are compared as decoded pairs, so a field that was split, merged or
        // moved shows up.
        QList<QPair<QString, QString>> expected{{QStringLiteral("K"), value}, {key, value}};
        expected += commonFields();
        QCOMPARE(request.fields, expected);
        // Only unreserved characters and escapes on the wire.
        static const QRegularExpression wire(QStringLiteral("^[A-Za-z0-9._~%=&-]*$"));
        QVERIFY2(wire.match(QString::fromLatin1(request.body)).hasMatch(), request.body.constData());
    }

    void plainBodyIsSentByteForByte()
    {
        QUrlQuery fields;
        addField(fields, QStringLiteral("A"), QStringLiteral("1"));
        addField(fields, QStringLiteral("B"), QStringLiteral("x y"));
        QJsonDocument reply;
        QString error;
        QVERIFY(apiPost(QStringLiteral("/api/echo"), fields, &reply, &error));
        const StandinServer::Request request = server()->requests().constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/api/echo"));
        // The space goes out as %20 and not as a plus, and the common fields are appended to the
        // caller's two.
        QCOMPARE(request.body, QByteArray("A=1&B=x%20y&UserAgent=Windows&UserAgentVersion=2&bits=x64"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // Encoding the same fields alone gives the body without the common ones: apiPost() adds
        // them on sending and leaves the caller's query unchanged.
        QCOMPARE(encodeFormBody(fields), QByteArray("A=1&B=x%20y"));
        // The head the web API has always sent, in its order and nothing more.
        QList<QByteArray> names;
        for (const auto& header : request.headers)
            names << header.first;
        QCOMPARE(names, (QList<QByteArray>{"Host", "Content-Type", "Accept-Encoding", "Content-Length", "Connection",
                                           "Accept-Language", "User-Agent"}));
        QCOMPARE(request.header("Host"), standin.hostPort().toLatin1());
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("gzip, deflate"));
        QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
        QCOMPARE(request.header("Connection"), QByteArray("Keep-Alive"));
        // The languages before this ending depend on the locale of the machine, so only the end
        // can be compared.
        QVERIFY(request.header("Accept-Language").endsWith(",*"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/5.0"));
    }

    void baseUrlIsFollowedDirectlyByThePath()
    {
        QJsonDocument reply;
        QString error;
        const QString base = QStringLiteral("http://%1").arg(standin.hostPort());
        QVERIFY(apiPost(QStringLiteral("/api/echo"), QUrlQuery(), &reply, &error, base));
        QVERIFY(!apiPost(QStringLiteral("/api/echo"), QUrlQuery(), &reply, &error, base + QStringLiteral("/prefix")));
        QCOMPARE(server()->requestPaths(), (QStringList{QStringLiteral("/api/echo"), QStringLiteral("/prefix/api/echo")}));
    }

    // --- Replies and errors ---

    void repliesAndErrors_data()
    {
        QTest::addColumn<Reply>("answer");
        QTest::addColumn<bool>("ok");
        // The error column is compared in full and errorPart only has to occur in the text. When
        // both are empty, the error must come back empty.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("errorPart");

        // The body's own Error text wins over the general message for the status code.
        QTest::newRow("500 with error object")
            << Reply::error(5, QStringLiteral("Внутренняя ошибка сервиса"), 500) << false
            << QStringLiteral("Внутренняя ошибка сервиса") << QString();
        // Without an Error text the message falls back to the status code, although the body is
        // valid JSON.
        QTest::newRow("500 with object lacking Error")
            << Reply::json(QJsonObject{{QStringLiteral("ErrorCode"), 5}}, 500) << false << QString()
            << QStringLiteral("Ошибка на стороне сервера (код ответа 500)");
        QTest::newRow("500 with html")
            << Reply::html(500, "<html><body>Internal error</body></html>") << false
            << QStringLiteral("Ошибка на стороне сервера (код ответа 500)") << QString();
        QTest::newRow("503 empty") << Reply::raw(503, "text/plain", QByteArray()) << false
                                   << QStringLiteral("Ошибка на стороне сервера (код ответа 503)") << QString();
        QTest::newRow("200 not json") << Reply::raw(200, "text/html", "<html>oops</html>") << false
                                      << QString() << QStringLiteral("Сервер прислал неверный ответ");
        QTest::newRow("200 empty") << Reply::raw(200, "application/json", QByteArray()) << false
                                   << QString() << QStringLiteral("Сервер прислал неверный ответ");
        // JSON that breaks off in the middle is treated like no JSON at all; no partial document
        // counts as success.
        QTest::newRow("200 cut json") << Reply::raw(200, "application/json", "{\"a\":[1,") << false
                                      << QString() << QStringLiteral("Сервер прислал неверный ответ");
        // Any complete JSON document is a success, an array as well as an object.
        QTest::newRow("200 array") << Reply::json(QJsonArray{1, 2}) << true << QString() << QString();
        // With status 200 an error object is a success for the transport. The caller has to look
        // at ErrorCode in the reply, as the tests of the lost session do.
        QTest::newRow("200 error object")
            << Reply::error(5, QStringLiteral("Нет доступа")) << true << QString() << QString();
        QTest::newRow("connection dropped") << Reply::dropped() << false << QStringLiteral("Сервер закрыл соединение")
                                            << QString();
    }

    void repliesAndErrors()
    {
        QFETCH(Reply, answer);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, errorPart);
        server()->setHandler(QStringLiteral("/api/echo"), [answer](const StandinServer::Request&) { return answer; });

        QJsonDocument reply;
        // Starts with old text, so a successful call passes only if it empties the error string.
        QString text = QStringLiteral("stale");
        QCOMPARE(apiPost(QStringLiteral("/api/echo"), QUrlQuery(), &reply, &text), ok);
        if (!errorPart.isEmpty())
            QVERIFY2(text.contains(errorPart), qPrintable(text));
        else
            QCOMPARE(text, error);
        if (ok)
            QCOMPARE(reply, QJsonDocument::fromJson(answer.body));
        // A failed call still hands out the reply when its body is a JSON object, so the caller
        // can read the code. The row with HTML also has status 500 but does not begin with a brace
        // and is left out.
        if (answer.status == 500 && answer.body.startsWith('{'))
            QCOMPARE(reply.object().value(QStringLiteral("ErrorCode")).toInt(), 5);
    }

    void unknownPathAndNoServer()
    {
        QJsonDocument reply;
        QString error;
        QVERIFY(!apiPost(QStringLiteral("/api/noSuchMethod"), QUrlQuery(), &reply, &error));
        QCOMPARE(error, QStringLiteral("Unknown method"));

        // Nothing is expected to listen on port 1 of the local machine, so the connection is
        // refused at once and no timeout is waited for.
        QVERIFY(!apiPost(QStringLiteral("/api/echo"), QUrlQuery(), &reply, &error, QStringLiteral("http://127.0.0.1:1")));
        // In Russian, and without the address.
        QCOMPARE(error, QStringLiteral("Сервер отклонил соединение"));
    }

    // --- Lost session ---

    void lostSessionLogsInOnceAndDoesNotRepeat()
    {
        // A reply with ErrorCode 2 means that the session is lost. apiPost() then logs in with the
        // login and password of the last successful login before it returns, but hands out the
        // original reply and does not send the request again. The caller has to repeat it.
        QVERIFY(standin.login());
        const QString old = sessionId();
        server()->clearRequests();
        server()->expireSession();

        QJsonDocument reply;
        QString error;
        QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(old), &reply, &error));
        QCOMPARE(reply.object().value(QStringLiteral("ErrorCode")).toInt(), 2);
        // The lost session itself is not reported here: the call succeeded and the new login left
        // no error.
        QCOMPARE(error, QString());
        QCOMPARE(server()->requestPaths(), (QStringList{QStringLiteral("/api/getCameras"), QStringLiteral("/api/login"),
                                                        QStringLiteral("/api/GetUserSettings")}));
        const StandinServer::Request login = server()->requests(QStringLiteral("/api/login")).constFirst();
        QCOMPARE(login.field(QStringLiteral("Login")), StandinServer::demoLogin());
        QCOMPARE(login.field(QStringLiteral("Password")), StandinServer::demoPassword());
        QVERIFY(sessionId() != old);
        QVERIFY(server()->isValidSession(sessionId()));

        // The next call runs in the new session.
        server()->clearRequests();
        // The new id has to be read from sessionId() again; the fields built earlier still hold
        // the old one.
        QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(sessionId()), &reply, &error));
        QVERIFY(reply.isArray());
        QCOMPARE(server()->requestPaths(), QStringList{QStringLiteral("/api/getCameras")});
    }

    void noReloginFromALoginsOwnRequests_data()
    {
        QTest::addColumn<QString>("lostOn");
        QTest::addColumn<bool>("check");   // checkLogin instead of loginSession
        QTest::addColumn<bool>("ok");
        // The login itself got its session, so it counts as successful even though the request for
        // the user settings was answered with a lost session.
        QTest::newRow("user settings of a login") << QStringLiteral("/api/GetUserSettings") << false << true;
        QTest::newRow("login reply") << QStringLiteral("/api/login") << false << false;
        QTest::newRow("check login reply") << QStringLiteral("/api/login") << true << false;
    }

    void noReloginFromALoginsOwnRequests()
    {
        QFETCH(QString, lostOn);
        QFETCH(bool, check);
        QFETCH(bool, ok);
        QVERIFY(standin.login());   // a login has succeeded before
        server()->clearRequests();
        // The same code that makes other requests log in again. If it did so here, a login would
        // start another from within itself, and the list of paths would show a second /api/login.
        server()->setHandler(lostOn, [](const StandinServer::Request&) {
            return Reply::error(2, QStringLiteral("Сессия устарела"));
        });
        QString error;
        const QString login = StandinServer::demoLogin();
        const QString password = StandinServer::demoPassword();
        QCOMPARE(check ? checkLogin(login, password, &error) : loginSession(login, password, &error), ok);
        // One login request and no more; the user settings are asked for only in the row where the
        // login reply was good.
        QStringList expected{QStringLiteral("/api/login")};
        if (lostOn == QLatin1String("/api/GetUserSettings"))
            expected.append(lostOn);
        QCOMPARE(server()->requestPaths(), expected);
    }

    void noReloginBeforeAnyLogin()
    {
        QJsonDocument reply;
        QString error;
        // init() has reset the session, so there is no login to repeat. The lost-session reply is
        // handed out as it came and no login request is sent.
        QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(QStringLiteral("made-up")), &reply, &error));
        QCOMPARE(reply.object().value(QStringLiteral("ErrorCode")).toInt(), 2);
        QCOMPARE(server()->requestPaths(), QStringList{QStringLiteral("/api/getCameras")});
    }

    // A re-login that fails in transport is tried again, after a pause that
    // grows with each failure.
    void reloginAfterAFailedReloginWaitsItsPause()
    {
        // In milliseconds: the pause is 300 after the first failed login and 600 after the second.
        setReloginPause(300, 600);
        QVERIFY(standin.login());
        const QString old = sessionId();
        server()->expireSession();
        // A status of 503 makes this a failure in transport, which is tried again later. A refusal
        // with status 200, as in refusedReloginStopsAutomaticLogins(), is treated differently.
        server()->failPath(QStringLiteral("/api/login"), 503,
                           QJsonObject{{QStringLiteral("ErrorCode"), 7}, {QStringLiteral("Error"), QStringLiteral("Сервис недоступен")}});
        server()->clearRequests();

        QJsonDocument reply;
        QString error;
        QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(old), &reply, &error));
        QCOMPARE(error, QStringLiteral("Сервис недоступен"));   // what the login left
        QCOMPARE(server()->requestPaths(), (QStringList{QStringLiteral("/api/getCameras"), QStringLiteral("/api/login")}));
        // The failed login emptied the session id but kept the login name, which the later tries
        // need.
        QCOMPARE(sessionId(), QString());
        QCOMPARE(currentLogin(), StandinServer::demoLogin());

        // Within the pause: no login.
        QElapsedTimer sinceFailure;
        sinceFailure.start();
        QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(sessionId()), &reply, &error));
        // On a slow machine the call may return after the pause has run out, and a second login
        // would then be right. So the count is checked only if the call came back in time.
        if (sinceFailure.elapsed() < 300)
            QCOMPARE(server()->requestCount(QStringLiteral("/api/login")), 1);

        // Past it: one more try, which fails again and doubles the pause.
        QTRY_VERIFY_WITH_TIMEOUT(
            (apiPost(QStringLiteral("/api/getCameras"), sessionFields(sessionId()), &reply, &error),
             server()->requestCount(QStringLiteral("/api/login")) == 2),
            5000);

        // The service is back: after the pause the next lost-session reply logs in.
        server()->clearOverrides();
        // The count starts again from zero, so one login here is the first one after the service
        // came back.
        server()->clearRequests();
        QTRY_VERIFY_WITH_TIMEOUT(
            (apiPost(QStringLiteral("/api/getCameras"), sessionFields(sessionId()), &reply, &error),
             server()->requestCount(QStringLiteral("/api/login")) == 1),
            5000);
        // The call that logged in successfully also cleared the message left by the failed tries.
        QCOMPARE(error, QString());
        QVERIFY(server()->isValidSession(sessionId()));
        setReloginPause(0, 0);
    }

    // A re-login the service refuses stops the automatic ones until a login
    // succeeds: a stale password is not tried on every expired reply.
    void refusedReloginStopsAutomaticLogins()
    {
        QVERIFY(standin.login());
        // init() has set the pauses to zero, so it is the refusal and not a pause that holds back
        // further logins in this test.
        server()->expireSession();
        server()->setHandler(QStringLiteral("/api/login"), [](const StandinServer::Request&) {
            return Reply::error(1, QStringLiteral("Неверный логин или пароль"));
        });
        server()->clearRequests();
        QJsonDocument reply;
        QString error;
        // The first of the five calls makes the one login, which is refused. The other four get
        // the same lost-session reply and send no login.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(sessionId()), &reply, &error));
            QCOMPARE(reply.object().value(QStringLiteral("ErrorCode")).toInt(), 2);
        }
        QCOMPARE(server()->requestCount(QStringLiteral("/api/login")), 1);

        // The operator's login succeeds: automatic re-logins are back.
        server()->removeHandler(QStringLiteral("/api/login"));
        QVERIFY(standin.login());
        server()->expireSession();
        // Leaves out the operator's login, so the one counted below is the automatic one.
        server()->clearRequests();
        QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(sessionId()), &reply, &error));
        QCOMPARE(server()->requestCount(QStringLiteral("/api/login")), 1);
        QVERIFY(server()->isValidSession(sessionId()));
    }

    // A re-login cut off because its own thread is stopping is no failed login:
    // the session in hand stays, and the next lost session logs in at once.
    void reloginCutOffByItsThreadsStop()
    {
        // A pause of a minute gives the mistake away: if the login that was cut off counted as
        // failed, the last request of this test would not log in and the count would stay at 1.
        setReloginPause(60000, 60000);
        QVERIFY(standin.login());
        const QString valid = sessionId();
        // Holds the login reply back for 3 seconds, long enough to interrupt the thread while it
        // waits for it.
        server()->setDelay(QStringLiteral("/api/login"), 3000);
        server()->clearRequests();

        QThread* poller = QThread::create([] {
            QJsonDocument reply;
            QString error;
            apiPost(QStringLiteral("/api/getCameras"), sessionFields(QStringLiteral("stale")), &reply, &error);
        });
        poller->start();
        QTRY_COMPARE_WITH_TIMEOUT(server()->requestCount(QStringLiteral("/api/login")), 1, 5000);
        poller->requestInterruption();
        // Deleting a QThread that still runs ends the program. So a late thread is waited for
        // without limit, and the delay is reported only after the delete.
        const bool ended = poller->wait(5000);
        if (!ended)
            poller->wait();
        delete poller;
        QVERIFY(ended);
        QCOMPARE(sessionId(), valid);
        QVERIFY(server()->isValidSession(sessionId()));

        server()->setDelay(QStringLiteral("/api/login"), 0);
        QJsonDocument reply;
        QString error;
        QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(QStringLiteral("stale")), &reply, &error));
        // The login that was cut off and the new one; the record is not cleared in between.
        QCOMPARE(server()->requestCount(QStringLiteral("/api/login")), 2);
        QVERIFY(server()->isValidSession(sessionId()));
        setReloginPause(0, 0);
    }

    void noReloginWhileAnotherThreadLogsIn()
    {
        QVERIFY(standin.login());
        const QString old = sessionId();
        server()->expireSession();
        // Keeps the other thread's login open for half a second, so that the lost-session reply on
        // this thread falls into that time.
        server()->setDelay(QStringLiteral("/api/login"), 500);
        server()->clearRequests();

        bool loggedIn = false;
        QThread* other = QThread::create([&loggedIn] {
            QString error;
            loggedIn = loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &error);
        });
        other->start();
        // Without this wait the request below could come first and start a login of its own.
        QTRY_COMPARE_WITH_TIMEOUT(server()->requestCount(QStringLiteral("/api/login")), 1, 5000);

        QJsonDocument reply;
        QString error;
        QVERIFY(apiPost(QStringLiteral("/api/getCameras"), sessionFields(old), &reply, &error));
        // The call does not wait for the other login to give it a better answer: it returns the
        // lost-session reply, and the caller tries again later with the new id.
        QCOMPARE(reply.object().value(QStringLiteral("ErrorCode")).toInt(), 2);
        QCOMPARE(server()->requestCount(QStringLiteral("/api/login")), 1);

        const bool ended = other->wait(5000);
        if (!ended)
            other->wait();
        delete other;
        QVERIFY(ended);
        QVERIFY(loggedIn);
        // Counted again after both are done, in case a second login was only put off.
        QCOMPARE(server()->requestCount(QStringLiteral("/api/login")), 1);
        QVERIFY(server()->isValidSession(sessionId()));
    }

    // --- Session operations ---

    void apiHostFromSettings_data()
    {
        QTest::addColumn<QJsonValue>("apiHost");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("base");   // %1: the typed server

        QTest::newRow("scheme and host") << QJsonValue(QStringLiteral("https://api.example:8443")) << false
                                         << QStringLiteral("https://api.example:8443");
        // A host without a scheme gets http.
        QTest::newRow("bare host") << QJsonValue(QStringLiteral("api.example")) << false
                                   << QStringLiteral("http://api.example");
        QTest::newRow("leading separator") << QJsonValue(QStringLiteral("://api.example")) << false
                                           << QStringLiteral("http://api.example");
        // Nothing is put in place of the missing host: the text is used as it is.
        QTest::newRow("only scheme") << QJsonValue(QStringLiteral("https://")) << false << QStringLiteral("https://");
        // An empty value or one that is not text gives a base without a host, while a missing key
        // or a failed request falls back to the server that was typed in.
        QTest::newRow("empty") << QJsonValue(QString()) << false << QStringLiteral("http://");
        QTest::newRow("not text") << QJsonValue(5) << false << QStringLiteral("http://");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << QStringLiteral("http://%1");
        QTest::newRow("request fails") << QJsonValue(QStringLiteral("https://x")) << true << QStringLiteral("http://%1");
    }

    void apiHostFromSettings()
    {
        QFETCH(QJsonValue, apiHost);
        QFETCH(bool, drop);
        QFETCH(QString, base);
        // Start from another scheme: initApiHost resets it.
        server()->setApiHost(QStringLiteral("https://elsewhere.example"));
        initApiHost(standin.hostPort());
        QCOMPARE(baseUrl(), QStringLiteral("https://elsewhere.example"));

        server()->setApiHost(apiHost);
        if (drop)
            server()->dropPath(QStringLiteral("/api/settings"));
        server()->clearRequests();
        initApiHost(standin.hostPort());
        // Only the rows that fall back to the typed server hold the marker; arg() on a text
        // without one would print a warning.
        if (base.contains(QLatin1String("%1")))
            base = base.arg(standin.hostPort());
        QCOMPARE(baseUrl(), base);
        // The settings are asked from the typed server, not from the base that was in force
        // before, and without a SessionID field.
        const StandinServer::Request request = server()->requests().constFirst();
        QCOMPARE(request.path, QStringLiteral("/api/settings"));
        QCOMPARE(request.fields, commonFields());
    }

    void currentTime_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QDateTime>("time");   // null: the local time
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<int>("offset");
        const QDateTime reading(QDate(2022, 7, 27), QTime(10, 0));
        const QString text = QStringLiteral("2022-07-27 10:00:00");
        QTest::newRow("time and offset")
            << QJsonObject{{QStringLiteral("ServerTime"), text}, {QStringLiteral("TimeOffset"), 10800}} << reading << false
            << 10800;
        QTest::newRow("no offset") << QJsonObject{{QStringLiteral("ServerTime"), text}} << reading << false << 0;
        // An offset that is no whole number, such as 3.5 or a text, counts as 0; it is neither
        // rounded nor parsed.
        QTest::newRow("fractional offset")
            << QJsonObject{{QStringLiteral("ServerTime"), text}, {QStringLiteral("TimeOffset"), 3.5}} << reading << false
            << 0;
        QTest::newRow("offset as text")
            << QJsonObject{{QStringLiteral("ServerTime"), text}, {QStringLiteral("TimeOffset"), QStringLiteral("10800")}}
            << reading << false << 0;
        // Time and offset are taken separately: the time is invalid, yet the offset of 60 is
        // stored.
        QTest::newRow("unparsable time")
            << QJsonObject{{QStringLiteral("ServerTime"), QStringLiteral("27.07.2022")}, {QStringLiteral("TimeOffset"), 60}}
            << QDateTime() << true << 60;
        // Without ServerTime the whole reply is passed over. The 7200 is not stored, and the 5555
        // from the call before stays.
        QTest::newRow("no server time") << QJsonObject{{QStringLiteral("TimeOffset"), 7200}} << QDateTime() << false
                                        << 5555;
        QTest::newRow("error object")
            << QJsonObject{{QStringLiteral("ErrorCode"), 5}, {QStringLiteral("Error"), QStringLiteral("x")}} << QDateTime()
            << false << 5555;
    }

    void currentTime()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QDateTime, time);
        QFETCH(bool, invalid);
        QFETCH(int, offset);
        QVERIFY(standin.login());
        server()->setServerTime(QStringLiteral("2022-01-01 00:00:00"));
        // A value that occurs in no answer, so an offset that was kept can be told from one that
        // was set to 0 or read from the reply.
        server()->setTimeOffset(5555);
        getCurrentTime();
        QCOMPARE(serverTimeOffset(), 5555);

        server()->setHandler(QStringLiteral("/api/getCurrentTime"),
                             [answer](const StandinServer::Request&) { return Reply::json(answer); });
        server()->clearRequests();
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime result = getCurrentTime();
        // Has to be asked first: the row with the invalid time also has a null time and would
        // otherwise be taken for the local time.
        if (invalid) {
            QVERIFY(!result.isValid());
        } else if (time.isNull()) {
            // A second of leeway on both sides for the clock readings around the call.
            QVERIFY(result >= before.addSecs(-1) && result <= QDateTime::currentDateTime().addSecs(1));
        } else {
            QCOMPARE(result, time);
            // The server's reading is kept as it stands and marked as local time, without being
            // converted to this machine's zone.
            QCOMPARE(result.timeSpec(), Qt::LocalTime);
        }
        QCOMPARE(serverTimeOffset(), offset);
        QList<QPair<QString, QString>> fields{{QStringLiteral("SessionID"), sessionId()}};
        fields += commonFields();
        QCOMPARE(server()->requests().constFirst().fields, fields);
    }

    void timeStampUnderZones_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("ts");
        const QDate day(2022, 7, 27);
        // 10:00 less the server's offset of 10800 seconds is 07:00 UTC, which is 1658905200. The
        // next row gives the same number under another zone, because the zone of this machine must
        // not enter the result.
        QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << day << QTime(10, 0) << 10800 << QStringLiteral("1658905200");
        QTest::newRow("UTC") << QByteArray("UTC") << day << QTime(10, 0) << 10800 << QStringLiteral("1658905200");
        // A negative offset is subtracted too: 03:00 plus 14400 seconds is again 07:00 UTC.
        QTest::newRow("New York server west of UTC")
            << QByteArray("America/New_York") << day << QTime(3, 0) << -14400 << QStringLiteral("1658905200");
        // The clocks in Berlin jump from 02:00 to 03:00 that night, so 02:30 does not exist there.
        // The stamp still comes from the plain reading: 02:30 less 7200 seconds is 00:30 UTC.
        QTest::newRow("in a DST gap of this zone")
            << QByteArray("Europe/Berlin") << QDate(2022, 3, 27) << QTime(2, 30) << 7200 << QStringLiteral("1648341000");
        // 02:30 occurs twice in Berlin that night. The server's offset decides: less 3600 seconds
        // it is 01:30 UTC.
        QTest::newRow("in a DST overlap of this zone")
            << QByteArray("Europe/Berlin") << QDate(2022, 10, 30) << QTime(2, 30) << 3600 << QStringLiteral("1667093400");
        // 0 less 10800 is negative; added to 4294967296 it gives 4294956496.
        QTest::newRow("before the epoch wraps to unsigned 32 bits")
            << QByteArray("UTC") << QDate(1970, 1, 1) << QTime(0, 0) << 10800 << QStringLiteral("4294956496");
    }

    void timeStampUnderZones()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(int, offset);
        QFETCH(QString, ts);
        QString got;
        QString tz;
        {
            brenvik::test::ScopedTimeZone inZone(zone);
            QVERIFY(standin.login());
            server()->setTimeOffset(offset);
            getCurrentTime();
            QCOMPARE(serverTimeOffset(), offset);
            got = encodeTS(QDateTime(date, time));
            tz = encodeTZ();
        }
        // Compared outside the block, after the changed time zone has gone out of scope.
        QCOMPARE(got, ts);
        QCOMPARE(tz, QString::number(offset));
    }

    void loginStates()
    {
        server()->setUserSettings(QJsonObject{{QStringLiteral("IsSensorMode"), 1}});
        QString error;
        QVERIFY(loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &error));
        QCOMPARE(error, QString());
        const QString first = sessionId();
        QVERIFY(server()->isValidSession(first));
        QCOMPARE(currentLogin(), StandinServer::demoLogin());
        QCOMPARE(currentPassword(), StandinServer::demoPassword());
        QVERIFY(isSensorMode());

        // checkLogin leaves the session alone.
        QVERIFY(checkLogin(StandinServer::demoLogin(), StandinServer::demoPassword(), &error));
        QVERIFY(!checkLogin(StandinServer::demoLogin(), QStringLiteral("wrong"), &error));
        QCOMPARE(error, QStringLiteral("Неверный логин или пароль"));
        QCOMPARE(sessionId(), first);

        // A login whose user settings fail keeps the former ones.
        server()->failPathHtml(QStringLiteral("/api/GetUserSettings"), 500, "<html/>");
        // An object without IsSensorMode: if the login took over these settings, the flag checked
        // below would turn off.
        server()->setUserSettings(QJsonObject());
        QVERIFY(loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &error));
        // The login counts as successful even though the settings could not be read.
        QVERIFY(sessionId() != first);
        QVERIFY(isSensorMode());
        server()->clearOverrides();

        // A failed login empties the id and keeps the rest.
        server()->addAccount(QStringLiteral("other"), QStringLiteral("pw"));
        QVERIFY(!loginSession(QStringLiteral("other"), QStringLiteral("bad"), &error));
        QCOMPARE(error, QStringLiteral("Неверный логин или пароль"));
        QCOMPARE(sessionId(), QString());
        // The name of the last successful login stays, not the one just refused.
        QCOMPARE(currentLogin(), StandinServer::demoLogin());
        QVERIFY(isSensorMode());

        // Replies with neither SessionID nor a usable error.
        server()->setHandler(QStringLiteral("/api/login"), [](const StandinServer::Request&) {
            return Reply::json(QJsonObject{{QStringLiteral("Error"), QStringLiteral("Учётная запись заблокирована")}});
        });
        // The Error text is reported even when the reply has no ErrorCode beside it.
        QVERIFY(!loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &error));
        QCOMPARE(error, QStringLiteral("Учётная запись заблокирована"));
        server()->setHandler(QStringLiteral("/api/login"),
                             [](const StandinServer::Request&) { return Reply::json(QJsonArray{1}); });
        // Emptied so that the message checked below can only come from this call.
        error.clear();
        QVERIFY(!loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &error));
        QCOMPARE(error, QStringLiteral("Неверный ответ сервера на вход"));   // said, not left empty
    }

    void userSettingsFlags_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("flag");
        // A flag is on for a whole number other than 0. The JSON value true, a fraction and a
        // number written as text leave it off.
        QTest::newRow("1") << QJsonValue(1) << true;
        QTest::newRow("2") << QJsonValue(2) << true;
        QTest::newRow("0") << QJsonValue(0) << false;
        QTest::newRow("json true") << QJsonValue(true) << false;
        QTest::newRow("2.5") << QJsonValue(2.5) << false;
        QTest::newRow("text 1") << QJsonValue(QStringLiteral("1")) << false;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
    }

    void userSettingsFlags()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, flag);
        QJsonObject settings{{QStringLiteral("OnlineEventServer"), QString()}};
        // For the absent row the keys are left out of the object altogether.
        if (!value.isUndefined()) {
            settings.insert(QStringLiteral("IsSensorMode"), value);
            settings.insert(QStringLiteral("IsAccountUserAdmin"), value);
        }
        server()->setUserSettings(settings);
        QVERIFY(standin.login());
        QCOMPARE(isSensorMode(), flag);
        QCOMPARE(isAccountUserAdmin(), flag);
        QVERIFY(onlineEventServer().isNull());
    }

    // --- Secrets, TLS, stops ---

    void secretsStayOutOfLogs()
    {
        const QString login = QStringLiteral("оператор");
        // Its percent-encoded form differs from the plain one, so a log could give it away in
        // either form; both are searched for below.
        const QString password = QStringLiteral("Pa55+%41&=ё-secret");
        // In place before the login, so that the messages of the login are searched as well.
        MessageCapture capture;
        QVERIFY2(standin.login(login, password), qPrintable(standin.lastError()));
        // The password reached the service as typed.
        QCOMPARE(server()->requests(QStringLiteral("/api/login")).constLast().field(QStringLiteral("Password")), password);
        const QString id = sessionId();
        QVERIFY(!id.isEmpty());

        // The id and the password sit in an object within an object within an array, so masking
        // only the top level of a reply would not be enough.
        server()->setHandler(QStringLiteral("/api/deep"), [id, password](const StandinServer::Request&) {
            return Reply::json(QJsonObject{
                {QStringLiteral("Items"),
                 QJsonArray{QJsonObject{{QStringLiteral("Inner"),
                                         QJsonObject{{QStringLiteral("SessionID"), id}, {QStringLiteral("Password"), password}}}}}}});
        });
        QJsonDocument reply;
        QString error;
        QVERIFY(apiPost(QStringLiteral("/api/deep"), sessionFields(id), &reply, &error));
        // The masking applies to what is logged: the caller still gets the real id.
        QCOMPARE(reply.object().value(QStringLiteral("Items"))[0][QStringLiteral("Inner")][QStringLiteral("SessionID")].toString(), id);

        // An HTTP error on a URL with user info: Qt's text quotes the URL.
        server()->failPathHtml(QStringLiteral("/api/echo"), 500, "<html/>");
        const QString base = QStringLiteral("http://user:UrlSecret77@%1").arg(standin.hostPort());
        QVERIFY(!apiPost(QStringLiteral("/api/echo"), sessionFields(id), &reply, &error, base));
        QVERIFY(!error.contains(QStringLiteral("UrlSecret77")));
        // Called for the log lines they may leave; their results do not matter here.
        getCurrentTime();
        isAccountUserAdmin();

        const QString logged = MessageCapture::text() + QLatin1Char('\n') + apiTraceLines().join(QLatin1Char('\n'));
        // Makes sure that something was logged and masked. An empty log would pass the search for
        // secrets without proving anything.
        QVERIFY(logged.contains(QStringLiteral("/api/deep")));
        QVERIFY(logged.contains(QStringLiteral("***")));
        // The parts are searched for as well as the whole: the first eight characters of the id
        // and the tail of the password would show a secret that was only shortened.
        const QStringList secrets{password, QString::fromLatin1(QUrl::toPercentEncoding(password)), id,
                                  id.left(8), QStringLiteral("UrlSecret77"), QStringLiteral("secret")};
        for (const QString& secret : secrets)
            QVERIFY2(!logged.contains(secret), qPrintable(QStringLiteral("%1 in:\n%2").arg(secret, logged)));
    }

    void certificatesAreVerified()
    {
        // Declared before the server, so the directory with the certificate and key is removed
        // only after the server is gone.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        brenvik::test::TestCertificate certificate;
        QVERIFY2(certificate.create(dir.path()), qPrintable(certificate.error));
        const QString cert = certificate.certificatePath;
        const QString key = certificate.keyPath;

        StandinServerThread tls;
        StandinServer::Options options;
        options.certificatePath = cert;
        options.privateKeyPath = key;
        QVERIFY2(tls.start(options), qPrintable(tls.errorString()));
        QVERIFY(tls.server()->isTls());

        QJsonDocument reply;
        QString error;
        QVERIFY(!apiPost(QStringLiteral("/api/settings"), QUrlQuery(), &reply, &error, tls.server()->selfUrl()));
        QVERIFY2(!error.isEmpty(), "a self-signed certificate must fail");
        // The handshake failed before anything of the request was sent.
        QCOMPARE(tls.server()->requestCount(), 0);

        // Trusted, the same server answers: the failure was the verification.
        bool trustedOk = false;
        {
            // The certificate is trusted only within this block; the result is checked after it.
            const brenvik::test::TrustedCertificate trusted(cert);
            trustedOk = apiPost(QStringLiteral("/api/settings"), QUrlQuery(), &reply, &error, tls.server()->selfUrl());
        }
        QVERIFY2(trustedOk, qPrintable(error));
        QCOMPARE(reply.object().value(QStringLiteral("APIHost")).toString(), tls.server()->selfUrl());
    }

    // A caller that gives up: a request not yet sent is never sent, one in
    // flight is aborted at once (the caller's own look comes only after a
    // minute here), and nothing of it reaches the stand-in after the
    // caller's return. The stop comes as the request is about to leave, or
    // once the stand-in holds it.
    void givenUpRequestIsNeverSentAfterTheReturn_data()
    {
        QTest::addColumn<bool>("sent");
        // False: the stop goes through interruptApiCalls(), which has to wake the call itself.
        // True: the thread is merely interrupted, and the call has to notice it at its next poll.
        QTest::addColumn<bool>("polled");
        QTest::newRow("stopped before the send") << false << false;
        QTest::newRow("stopped during the send") << true << false;
        QTest::newRow("stopped during the send, by a bare interruption") << true << true;
    }

    void givenUpRequestIsNeverSentAfterTheReturn()
    {
        QFETCH(bool, sent);
        QFETCH(bool, polled);
        const QString path = QStringLiteral("/api/slow");
        server()->setHandler(path, [](const StandinServer::Request&) { return Reply::json(QJsonObject()); });
        // Two minutes, far beyond the 30 seconds waited below, so the call cannot have ended
        // because a reply arrived.
        server()->setDelay(path, 120000);
        setApiStopPollInterval(polled ? 10 : 60000);

        // Starts as true, so the false checked below must come from apiPost().
        bool ok = true;
        QString error;
        std::atomic<bool> returned{false};
        QThread* caller = QThread::create([&] {
            QJsonDocument reply;
            ok = apiPost(path, QUrlQuery(), &reply, &error);
            returned.store(true);
        });
        const auto stop = [caller, polled] {
            if (polled)
                caller->requestInterruption();
            else
                service::interruptApiCalls(caller);
        };
        QSemaphore leave;
        std::atomic<bool> atTheDoor{false};
        if (sent) {
            brenvik::test::actOnArrival(server(), path, this, stop);
        } else {
            // Set before the caller starts, so the request is sure to meet it. It reports that the
            // request is about to leave and then holds it back; the limit of 30 seconds keeps it
            // from hanging if nobody releases it.
            service::setBeforeApiSendHook([&] {
                atTheDoor.store(true);
                leave.tryAcquire(1, 30000);
            });
        }
        caller->start();
        if (!sent) {
            QTRY_VERIFY_WITH_TIMEOUT(atTheDoor.load(), 30000);
            stop();
        }
        // The stop at the arrival runs on this thread: wait with its events going on.
        const bool ended = QTest::qWaitFor([caller] { return caller->isFinished(); }, 30000);
        // Released only after the wait for the caller: the caller has to be able to return while
        // its request is still held back. The request then goes on and has to find that it was
        // given up.
        leave.release();
        if (!ended)
            caller->wait();
        delete caller;
        QVERIFY(ended);
        QVERIFY(returned.load());
        QVERIFY(!ok);
        QCOMPARE(error, QStringLiteral("Запрос прерван"));
        const int seenAtReturn = server()->requestCount(path);
        QCOMPARE(seenAtReturn, sent ? 1 : 0);
        // Whatever the request's thread still had to do, it did not send.
        QVERIFY2(standin.endCase(), qPrintable(standin.lastError()));
        // Counted once more after endCase(), so a request that left late would be seen. cleanup()
        // calls endCase() again for this test, so it has to bear a second call.
        QCOMPARE(server()->requestCount(path), seenAtReturn);
    }

    void cleanupTestCase()
    {
        standin.stop();
    }
};

BRENVIK_TEST_MAIN(TestApiTransport)
#include "tst_apitransport.moc"
