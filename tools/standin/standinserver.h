#pragma once

// A local stand-in of the service: HTTP/1.1 on 127.0.0.1 answering the web
// API paths with JSON, with a demo account, scripted failures and a record of
// every request it received. Configuration and the record may be used from
// any thread; the server itself lives in the thread that called listen().

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTcpServer>

#include <atomic>
#include <functional>
#include <optional>

class QTcpSocket;
class QThread;
class StandinConnection;

struct StandinOptions
{
    quint16 port = 0;          // 0: a free port
    QString certificatePath;   // PEM; both set: serve over TLS
    QString privateKeyPath;    // PEM, RSA, unencrypted
};

class StandinServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;                               // "POST", "GET", ...
        QString path;                                    // without the query
        QByteArray query;                                // the raw query, without "?"
        QList<QPair<QByteArray, QByteArray>> headers;    // in order, names as sent
        QByteArray body;                                 // raw
        QList<QPair<QString, QString>> fields;           // decoded form fields, in order
        qint64 arrivalMs = 0;                            // when it was read, on monotonicMs()

        QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
        bool hasField(const QString& name) const;
        QString field(const QString& name) const;        // first of that name; empty when absent
        QStringList fieldNames() const;
    };

    struct Reply
    {
        int status = 200;
        QByteArray contentType = "application/json; charset=utf-8";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;    // extra headers
        int delayMs = 0;                                 // answer after this long
        bool drop = false;                               // close the connection, no answer

        static Reply json(const QJsonObject& object, int status = 200);
        static Reply json(const QJsonArray& array, int status = 200);
        static Reply error(int errorCode, const QString& text, int status = 200);
        static Reply html(int status, const QByteArray& body);
        static Reply raw(int status, const QByteArray& contentType, const QByteArray& body);
        static Reply dropped();
    };

    using Handler = std::function<Reply(const Request&)>;
    // Takes over the connection (streams, long polling). Called on the
    // server's thread; the socket stays owned by the server and is closed
    // and deleted when the peer goes away or the server stops. For a head
    // without Content-Length the request's body holds the bytes that came
    // behind the head.
    using SocketHandler = std::function<void(const Request&, QTcpSocket* socket)>;

    // Called on the server's thread as a request of its path arrives, after
    // it is recorded and before it is answered: the answer (and the server)
    // waits while it runs, so a test can act while the client waits. Keep
    // any wait in it bounded.
    using ArrivalHook = std::function<void(const Request&)>;

    using Options = StandinOptions;

    static constexpr int MaxHeaderBytes = 32 * 1024;
    // The monotonic clock of the arrival times, in milliseconds.
    static qint64 monotonicMs();
    static constexpr int MaxBodyBytes = 8 * 1024 * 1024;

    explicit StandinServer(QObject* parent = nullptr);
    ~StandinServer() override;

    // Call on the thread the server is to serve on.
    bool listen(const Options& options = Options());
    void close();
    bool isListening() const;
    QString errorString() const;

    quint16 port() const;
    QString hostPort() const;      // "127.0.0.1:PORT"
    bool isTls() const;
    QString selfUrl() const;       // "http://127.0.0.1:PORT" or "https://..."

    // Handlers keyed by path; a set handler replaces the built-in one.
    void setHandler(const QString& path, Handler handler);
    void setSocketHandler(const QString& path, SocketHandler handler);
    void removeHandler(const QString& path);
    void setArrivalHook(const QString& path, ArrivalHook hook);   // null removes

    // Scripted behaviour.
    void expireSession();                                  // every issued session id becomes invalid
    void setDelay(const QString& path, int ms);            // 0 removes
    void failPath(const QString& path, int status, const QJsonObject& body);
    void failPathHtml(const QString& path, int status, const QByteArray& html);
    void dropPath(const QString& path);
    void clearOverrides();                                 // delays, failures, drops and arrival hooks

    // The demo account and other accounts.
    static QString demoLogin();
    static QString demoPassword();
    static QJsonArray demoCameras();
    // An account of `count` cameras: the records of `kinds` (the demo's when
    // empty) in turn, each with an id and a name of its own, filed in groups
    // of `perGroup` cameras under parents of 40 groups each.
    static QJsonArray manyCameras(int count, const QJsonArray& kinds = QJsonArray(), int perGroup = 25);
    // The first id manyCameras gives.
    static constexpr int FirstManyCameraId = 100001;
    void addAccount(const QString& login, const QString& password);
    // True when the login and password belong to an account.
    bool acceptsAccount(const QString& login, const QString& password) const;
    // A second account with cameras of its own ("/api/getCameras" answers a
    // session of that account with them).
    static QString secondLogin();
    static QString secondPassword();
    static QJsonArray secondCameras();
    // Cameras of one account; the others see cameras().
    void setAccountCameras(const QString& login, const QJsonArray& cameras);
    // cameras() followed by the cameras of the other accounts.
    QJsonArray allCameras() const;
    // The first record of allCameras() with this "CameraID" (an empty object
    // when none), through an index made once per change of the lists.
    QJsonObject listedCamera(int cameraId) const;
    // The login a session id was issued to; empty when unknown.
    QString sessionLogin(const QString& sessionId) const;
    void setSessionCheck(bool on);                          // default on: a bad SessionID answers ErrorCode 2
    QString lastSessionId() const;                          // the last one issued
    bool isValidSession(const QString& sessionId) const;

    // Replies of the built-in paths.
    void setApiHost(const QJsonValue& value);               // undefined: key left out
    void resetApiHost();                                    // back to selfUrl()
    void setTimeOffset(const QJsonValue& value);            // default 10800; undefined: key left out
    int timeOffsetSeconds() const;                          // the offset as a number (0 when none)
    void setServerTime(const QString& text);                // fixed "yyyy-MM-dd HH:mm:ss"; empty: now
    // The server's clock runs this many seconds ahead of the machine's
    // (behind when negative): its time and the demo's "now".
    void setClockShift(qint64 seconds);
    qint64 clockShift() const;
    QDateTime nowUtc() const;                               // the machine's UTC plus the shift
    void setUserSettings(const QJsonObject& object);
    QJsonObject userSettings() const;
    void setCameras(const QJsonArray& cameras);
    QJsonArray cameras() const;

    // The record of requests, oldest first.
    QList<Request> requests() const;
    QList<Request> requests(const QString& path) const;
    int requestCount(const QString& path) const;
    int requestCount() const;
    QStringList requestPaths() const;
    void clearRequests();
    // Exchanges under way: requests partly read or not yet answered, and
    // connections taken over (streams, long polls) whose peer is still there.
    int activeExchanges() const { return activeExchanges_.load(); }

private:
    friend class StandinConnection;

    void incoming(QTcpSocket* socket);
    Reply dispatch(const Request& request, SocketHandler* takeOver);
    Reply builtIn(const Request& request);
    QJsonArray allCamerasLocked() const; // with mutex_ held

    class Listener;
    Listener* listener_ = nullptr;
    QObject* connections_ = nullptr;   // parent of the open connections
    bool tls_ = false;
    QByteArray certificatePem_;
    QByteArray keyPem_;
    QString errorString_;

    mutable QMutex mutex_;
    QHash<QString, Handler> handlers_;
    QHash<QString, SocketHandler> socketHandlers_;
    QHash<QString, ArrivalHook> arrivalHooks_;
    QHash<QString, int> delays_;
    QHash<QString, Reply> failures_;
    QHash<QString, QString> accounts_;
    QSet<QString> sessions_;
    QHash<QString, QString> sessionLogins_;
    QHash<QString, QJsonArray> accountCameras_;
    QString lastSession_;
    quint64 sessionCounter_ = 0;
    bool sessionCheck_ = true;
    std::optional<QJsonValue> apiHost_;
    QJsonValue timeOffset_ = 10800;
    QString serverTime_;
    qint64 clockShift_ = 0;
    std::optional<QJsonObject> userSettings_;
    QJsonArray cameras_;
    // The getCameras reply of cameras_, made once per list (accounts of many cameras).
    mutable QByteArray camerasBody_;
    // listedCamera's index of allCameras(); empty until asked after a change.
    mutable QHash<int, QJsonObject> cameraIndex_;
    QList<Request> requests_;
    quint16 port_ = 0;
    std::atomic<int> activeExchanges_{0};
};

// Runs a StandinServer on a thread of its own, so that its delays and
// stalls do not depend on the client's event loop.
class StandinServerThread
{
public:
    StandinServerThread();
    ~StandinServerThread();
    StandinServerThread(const StandinServerThread&) = delete;
    StandinServerThread& operator=(const StandinServerThread&) = delete;

    bool start(const StandinServer::Options& options = StandinServer::Options());
    void stop();
    StandinServer* server() const { return server_; }
    QString errorString() const { return errorString_; }

private:
    QThread* thread_ = nullptr;
    StandinServer* server_ = nullptr;
    QString errorString_;
};
