/*
 * Runs a small HTTP server on the loopback address, plain or over TLS. The listener turns each
 * accepted descriptor into a socket, and a StandinConnection buffers its bytes, parses one request
 * at a time and passes it to dispatch(). That records the request, applies the failures, delays
 * and session check set by callers, then picks a socket handler, a plain handler or a built-in
 * reply. mutex_ guards the state shared with callers on other threads; it is not held while hooks
 * and handlers run, so these can call the server. StandinServerThread gives the server its own
 * thread and starts and deletes it there.
 */
#include "standinserver.h"

#include "demooperations.h"
#include "sitepages.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

const QString SessionIdKey = QStringLiteral("SessionID");

// Plus signs are replaced before percent decoding, so an encoded plus survives: "a+b%2Bc" becomes
// "a b+c".
QString decodeFormPart(QByteArray part)
{
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

// Splits each pair at its first '=': "a=1&&b&c=x=y" gives a "1", b without a value and c "x=y".
// Order and duplicates are kept, and field() returns the first match.
QList<QPair<QString, QString>> decodeForm(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    if (body.isEmpty())
        return fields;
    const QList<QByteArray> pairs = body.split('&');
    for (const QByteArray& pair : pairs) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        if (eq < 0)
            fields.append({decodeFormPart(pair), QString()});
        else
            fields.append({decodeFormPart(pair.left(eq)), decodeFormPart(pair.mid(eq + 1))});
    }
    return fields;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// AccountGroupID repeats the ID of the single entry in AccountGroups, so both must come from
// groupId.
QJsonObject camera(int id, const QString& name, const QString& object, int groupId, const QString& groupName,
                   int parentId, const QString& parentName, const QString& address)
{
    QJsonObject c;
    c.insert(QStringLiteral("CameraID"), id);
    c.insert(QStringLiteral("Name"), name);
    c.insert(QStringLiteral("AccountObjectName"), object);
    c.insert(QStringLiteral("AccountGroups"),
             QJsonArray{QJsonObject{{QStringLiteral("ID"), groupId}, {QStringLiteral("Name"), groupName}}});
    c.insert(QStringLiteral("AccountGroupID"), groupId);
    c.insert(QStringLiteral("ParentAccountGroupID"), parentId);
    c.insert(QStringLiteral("ParentAccountGroupName"), parentName);
    c.insert(QStringLiteral("Address"), address);
    c.insert(QStringLiteral("PTZ"), 0);
    c.insert(QStringLiteral("Devices"), QJsonArray());
    c.insert(QStringLiteral("Sound"), 0);
    c.insert(QStringLiteral("Analytics"),
             QJsonObject{{QStringLiteral("Modules"), QJsonArray()},
                         {QStringLiteral("RO"), false},
                         {QStringLiteral("AllowedModules"), QJsonArray()}});
    c.insert(QStringLiteral("LightStream"), 1);
    c.insert(QStringLiteral("IsEditable"), 1);
    c.insert(QStringLiteral("IsIntercom"), 0);
    c.insert(QStringLiteral("PermanentRecord"), 0);
    c.insert(QStringLiteral("Quota"), 7);
    return c;
}

} // namespace

// ---------------------------------------------------------------------------
// Request and reply

QByteArray StandinServer::Request::header(const QByteArray& name) const
{
    // Header names match in any case and the first match wins. A missing header and an empty one
    // both give an empty result, which is how process() tests for them.
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// Tells a field sent empty from one not sent, which field() cannot. dispatch() needs this: an
// empty SessionID is checked, a missing one is not.
bool StandinServer::Request::hasField(const QString& name) const
{
    for (const auto& f : fields) {
        if (f.first == name)
            return true;
    }
    return false;
}

QString StandinServer::Request::field(const QString& name) const
{
    for (const auto& f : fields) {
        if (f.first == name)
            return f.second;
    }
    return QString();
}

QStringList StandinServer::Request::fieldNames() const
{
    QStringList names;
    for (const auto& f : fields)
        names.append(f.first);
    return names;
}

StandinServer::Reply StandinServer::Reply::json(const QJsonObject& object, int status)
{
    Reply r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

StandinServer::Reply StandinServer::Reply::json(const QJsonArray& array, int status)
{
    Reply r;
    r.status = status;
    r.body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return r;
}

// The error code goes into the JSON body and is independent of the HTTP status, so a refusal can
// still be an ordinary HTTP reply.
StandinServer::Reply StandinServer::Reply::error(int errorCode, const QString& text, int status)
{
    return json(QJsonObject{{QStringLiteral("ErrorCode"), errorCode}, {QStringLiteral("Error"), text}}, status);
}

StandinServer::Reply StandinServer::Reply::html(int status, const QByteArray& body)
{
    return raw(status, "text/html; charset=utf-8", body);
}

StandinServer::Reply StandinServer::Reply::raw(int status, const QByteArray& contentType, const QByteArray& body)
{
    Reply r;
    r.status = status;
    r.contentType = contentType;
    r.body = body;
    return r;
}

// send() sees the flag and aborts the socket before writing a byte. A delay set for the path still
// runs first.
StandinServer::Reply StandinServer::Reply::dropped()
{
    Reply r;
    r.drop = true;
    return r;
}

// ---------------------------------------------------------------------------
// Listener: plain TCP or TLS sockets

class StandinServer::Listener : public QTcpServer
{
public:
    explicit Listener(StandinServer* owner) : QTcpServer(owner), owner_(owner) {}

protected:
    // Overridden so that the socket can be a QSslSocket. Sockets made here skip QTcpServer's
    // pending queue and go straight to incoming().
    void incomingConnection(qintptr descriptor) override
    {
        if (!owner_->tls_) {
            auto* socket = new QTcpSocket;
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            owner_->incoming(socket);
            return;
        }
        auto* socket = new QSslSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(QSslCertificate(owner_->certificatePem_, QSsl::Pem));
        socket->setPrivateKey(QSslKey(owner_->keyPem_, QSsl::Rsa, QSsl::Pem));
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // The connection object attaches its signals before the handshake starts, so it sees a
        // handshake failure as well as the first decrypted bytes.
        owner_->incoming(socket);
        socket->startServerEncryption();
    }

private:
    StandinServer* owner_;
};

// ---------------------------------------------------------------------------
// One connection: parses requests one after another (keep-alive)

class StandinConnection : public QObject
{
public:
    // The connection owns the socket and is itself a child of connections_, so deleting that one
    // object closes every open socket.
    StandinConnection(StandinServer* server, QObject* parent, QTcpSocket* socket)
        : QObject(parent), server_(server), socket_(socket)
    {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        // Deletion is deferred because this runs inside a signal of the socket, which is a child
        // of the object being deleted.
        connect(socket_, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            // Errors that leave the socket in another state are ignored here; a later disconnect
            // is handled above. Both may fire for one failure, and a repeated deleteLater() is
            // harmless.
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                deleteLater();
        });
    }

    ~StandinConnection() override
    {
        // Gives back the count of an exchange cut short, such as a stream that the client closes.
        if (active_)
            server_->activeExchanges_.fetch_sub(1);
    }

private:
    // Partly read, waiting for its answer, or taken over.
    void countActive()
    {
        // The shared counter changes only when this connection's state flips. Half a header makes
        // it busy and adds one; once the reply is out and the buffer is empty, one is taken off,
        // however many reads came between.
        const bool now = !buffer_.isEmpty() || busy_ || takenOver_;
        if (now != active_)
            server_->activeExchanges_.fetch_add(now ? 1 : -1);
        active_ = now;
    }

    void onReadyRead()
    {
        // After a takeover the bytes belong to the socket handler, so reading them here would
        // steal them from it.
        if (takenOver_ || closing_)
            return;
        buffer_.append(socket_->readAll());
        process();
        // process() may have ended the connection, but deleteLater() frees it only back in the
        // event loop, so the members are still there.
        countActive();
    }

    // After a malformed request the start of the next one is unknown, so the connection closes
    // instead of parsing on. The same number serves as error code and HTTP status.
    void fail(int status, const QByteArray& text)
    {
        closing_ = true;
        StandinServer::Reply r = StandinServer::Reply::error(status, QString::fromUtf8(text), status);
        send(r, false);
    }

    void process()
    {
        // Requests sent back to back in one read are answered in turn. A delayed reply sets busy_
        // and stops the loop, so a later request cannot overtake it.
        while (!busy_ && !takenOver_ && !closing_) {
            const int headerEnd = buffer_.indexOf("\r\n\r\n");
            if (headerEnd < 0) {
                // Bounds the buffer while the end of the header has not arrived. Below the limit
                // the bytes stay for the next read.
                if (buffer_.size() > StandinServer::MaxHeaderBytes)
                    fail(431, "Request header too large");
                return;
            }
            // The same limit for a header that arrived complete, which the check above does not
            // see.
            if (headerEnd > StandinServer::MaxHeaderBytes) {
                fail(431, "Request header too large");
                return;
            }
            const QList<QByteArray> lines = buffer_.left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            // Exactly three parts are needed, as in "GET /api/settings HTTP/1.1".
            if (start.size() != 3 || !start.at(2).startsWith("HTTP/1.")) {
                fail(400, "Bad request line");
                return;
            }
            StandinServer::Request request;
            request.arrivalMs = StandinServer::monotonicMs();
            request.method = start.at(0);
            const QByteArray target = start.at(1);
            const int q = target.indexOf('?');
            // The path is decoded but the query is kept raw: "/a%20b?x=%31" gives "/a b" and
            // "x=%31". The question mark is found first, so an encoded one stays in the path.
            request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
            if (q >= 0)
                request.query = target.mid(q + 1);
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                // Refuses a line without a colon and one whose name is empty.
                if (colon <= 0) {
                    fail(400, "Bad header line");
                    return;
                }
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            // Chunked bodies are not decoded, so where the body ends would be unknown.
            if (!request.header("Transfer-Encoding").isEmpty()) {
                fail(411, "Length required");
                return;
            }
            qint64 length = 0;
            const QByteArray lengthText = request.header("Content-Length");
            if (!lengthText.isEmpty()) {
                bool ok = false;
                length = lengthText.toLongLong(&ok);
                if (!ok || length < 0) {
                    fail(400, "Bad Content-Length");
                    return;
                }
            }
            // Checked before waiting for the body, so an oversized upload is refused from its
            // header alone.
            if (length > StandinServer::MaxBodyBytes) {
                fail(413, "Request body too large");
                return;
            }
            // The 4 is the blank-line marker: with the marker at 100 and a body of 20 bytes the
            // request takes 124. Until they are all there nothing is removed, and the next read
            // parses the header again.
            const qint64 total = headerEnd + 4 + length;
            if (buffer_.size() < total)
                return;
            request.body = buffer_.mid(headerEnd + 4, int(length));
            // Removes just this request; what follows is the start of the next one.
            buffer_.remove(0, int(total));
            if (request.header("Content-Type").toLower().startsWith("application/x-www-form-urlencoded"))
                request.fields = decodeForm(request.body);

            // HTTP/1.0 clients get their connection closed after the reply, even when they ask to
            // keep it.
            const bool keepAlive = start.at(2) == "HTTP/1.1"
                && request.header("Connection").toLower() != "close";

            StandinServer::SocketHandler takeOver;
            // dispatch() either returns a reply or fills takeOver; in the second case the returned
            // reply is ignored.
            StandinServer::Reply reply = server_->dispatch(request, &takeOver);
            if (takeOver) {
                // Set before the handler runs, so that a readyRead raised while it works is not
                // handled here.
                takenOver_ = true;
                // A head without a length opens a stream: what came behind it is its start.
                if (lengthText.isEmpty()) {
                    request.body = buffer_;
                    buffer_.clear();
                }
                takeOver(request, socket_);
                return;
            }
            if (reply.delayMs > 0) {
                busy_ = true;
                // With this object as context the timer is cancelled if the connection goes away
                // first. The reply is captured by value since the local one is gone by then.
                QTimer::singleShot(reply.delayMs, this, [this, reply, keepAlive] {
                    busy_ = false;
                    send(reply, keepAlive);
                    // Picks up requests that arrived during the delay; no new readyRead may come
                    // for bytes already buffered.
                    process();
                    countActive();
                });
                return;
            }
            send(reply, keepAlive);
        }
    }

    void send(const StandinServer::Reply& reply, bool keepAlive)
    {
        // The client may have left while a delayed reply was waiting.
        if (socket_->state() != QAbstractSocket::ConnectedState)
            return;
        if (reply.drop) {
            closing_ = true;
            socket_->abort();
            deleteLater();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        for (const auto& h : reply.headers)
            head += h.first + ": " + h.second + "\r\n";
        head += "\r\n";
        socket_->write(head + reply.body);
        if (!keepAlive) {
            closing_ = true;
            // Closes only after the queued bytes are written, unlike the abort() above, which
            // discards them.
            socket_->disconnectFromHost();
        }
    }

    StandinServer* server_;
    QTcpSocket* socket_;
    QByteArray buffer_;
    bool busy_ = false;
    bool takenOver_ = false;
    bool closing_ = false;
    bool active_ = false;
};

// ---------------------------------------------------------------------------
// Server

StandinServer::StandinServer(QObject* parent) : QObject(parent)
{
    accounts_.insert(demoLogin(), demoPassword());
    cameras_ = demoCameras();
    accounts_.insert(secondLogin(), secondPassword());
    accountCameras_.insert(secondLogin(), secondCameras());
    DemoOperations::install(*this);
    // The site pages register through setHandler(), so setting another handler for the same path
    // later replaces them.
    sitepages_standin::install(*this);
}

StandinServer::~StandinServer()
{
    // The connections must go while the members still exist, because their destructors change
    // activeExchanges_. Left to QObject's own child cleanup, they would run after the members are
    // gone.
    close();
}

bool StandinServer::listen(const Options& options)
{
    close();
    // One path is enough to ask for TLS, so giving only half of the pair fails below instead of
    // quietly falling back to plain HTTP.
    tls_ = !options.certificatePath.isEmpty() || !options.privateKeyPath.isEmpty();
    if (tls_) {
        QFile cert(options.certificatePath);
        QFile key(options.privateKeyPath);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            errorString_ = QStringLiteral("cannot read the certificate or the key");
            return false;
        }
        certificatePem_ = cert.readAll();
        keyPem_ = key.readAll();
        // Parsed here so that a bad pair fails the start. The listener parses the same bytes again
        // for each connection, and only RSA keys in PEM form are accepted.
        if (QSslCertificate(certificatePem_, QSsl::Pem).isNull() || QSslKey(keyPem_, QSsl::Rsa, QSsl::Pem).isNull()) {
            errorString_ = QStringLiteral("invalid certificate or key");
            return false;
        }
    }
    listener_ = new Listener(this);
    if (!listener_->listen(QHostAddress::LocalHost, options.port)) {
        errorString_ = listener_->errorString();
        delete listener_;
        listener_ = nullptr;
        return false;
    }
    QMutexLocker lock(&mutex_);
    // Read back from the listener because port 0 in the options lets the system choose one.
    port_ = listener_->serverPort();
    return true;
}

void StandinServer::close()
{
    // Dropping the connections closes their sockets.
    delete connections_;
    // Cleared so that incoming() makes a new parent after the next listen(). Deleting null does
    // nothing, so close() can be called repeatedly.
    connections_ = nullptr;
    delete listener_;
    listener_ = nullptr;
}

bool StandinServer::isListening() const
{
    return listener_ && listener_->isListening();
}

QString StandinServer::errorString() const
{
    return errorString_;
}

quint16 StandinServer::port() const
{
    QMutexLocker lock(&mutex_);
    return port_;
}

QString StandinServer::hostPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

bool StandinServer::isTls() const
{
    return tls_;
}

QString StandinServer::selfUrl() const
{
    return QStringLiteral("%1://%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), hostPort());
}

void StandinServer::incoming(QTcpSocket* socket)
{
    // Sends small replies and stream chunks at once instead of waiting to merge them.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!connections_)
        connections_ = new QObject(this);
    new StandinConnection(this, connections_, socket);
}

void StandinServer::setHandler(const QString& path, Handler handler)
{
    QMutexLocker lock(&mutex_);
    handlers_.insert(path, std::move(handler));
}

// dispatch() looks for a socket handler before a plain one, so it wins when both are set for a
// path.
void StandinServer::setSocketHandler(const QString& path, SocketHandler handler)
{
    QMutexLocker lock(&mutex_);
    socketHandlers_.insert(path, std::move(handler));
}

void StandinServer::removeHandler(const QString& path)
{
    QMutexLocker lock(&mutex_);
    handlers_.remove(path);
    socketHandlers_.remove(path);
}

void StandinServer::setArrivalHook(const QString& path, ArrivalHook hook)
{
    QMutexLocker lock(&mutex_);
    if (hook)
        arrivalHooks_.insert(path, std::move(hook));
    else
        arrivalHooks_.remove(path);
}

// Accounts stay, so a client can log in again. Requests carrying an old id are refused while the
// session check is on.
void StandinServer::expireSession()
{
    QMutexLocker lock(&mutex_);
    sessions_.clear();
    sessionLogins_.clear();
}

// Each call starts a new timer, but all count from the same reference, so times can be compared
// across calls and threads. Changes of the wall clock and setClockShift() do not affect them.
qint64 StandinServer::monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

void StandinServer::setDelay(const QString& path, int ms)
{
    QMutexLocker lock(&mutex_);
    if (ms > 0)
        delays_.insert(path, ms);
    else
        delays_.remove(path);
}

// Replaces an earlier failure for the path and comes before the session check and the handlers, so
// none of them sees the request.
void StandinServer::failPath(const QString& path, int status, const QJsonObject& body)
{
    QMutexLocker lock(&mutex_);
    failures_.insert(path, Reply::json(body, status));
}

void StandinServer::failPathHtml(const QString& path, int status, const QByteArray& html)
{
    QMutexLocker lock(&mutex_);
    failures_.insert(path, Reply::html(status, html));
}

void StandinServer::dropPath(const QString& path)
{
    QMutexLocker lock(&mutex_);
    failures_.insert(path, Reply::dropped());
}

// Registered handlers and the session check stay as they are.
void StandinServer::clearOverrides()
{
    QMutexLocker lock(&mutex_);
    delays_.clear();
    failures_.clear();
    arrivalHooks_.clear();
}

QString StandinServer::demoLogin()
{
    return QStringLiteral("demo");
}

QString StandinServer::demoPassword()
{
    return QStringLiteral("demo");
}

void StandinServer::addAccount(const QString& login, const QString& password)
{
    QMutexLocker lock(&mutex_);
    accounts_.insert(login, password);
}

// Takes mutex_, so code that already holds it must compare the account itself, as the login in
// builtIn() does.
bool StandinServer::acceptsAccount(const QString& login, const QString& password) const
{
    QMutexLocker lock(&mutex_);
    const auto account = accounts_.constFind(login);
    return !login.isEmpty() && account != accounts_.constEnd() && *account == password;
}

QString StandinServer::secondLogin()
{
    return QStringLiteral("sever");
}

QString StandinServer::secondPassword()
{
    return QStringLiteral("sever-2");
}

void StandinServer::setAccountCameras(const QString& login, const QJsonArray& cameras)
{
    QMutexLocker lock(&mutex_);
    accountCameras_.insert(login, cameras);
    // The index also covers account lists; listedCamera() rebuilds it when next asked.
    cameraIndex_.clear();
}

QJsonArray StandinServer::allCameras() const
{
    QMutexLocker lock(&mutex_);
    return allCamerasLocked();
}

// The caller must hold mutex_. The common list comes first, then the account lists by sorted
// login, so the order does not depend on how the map stores its keys.
QJsonArray StandinServer::allCamerasLocked() const
{
    QJsonArray all = cameras_;
    QStringList logins = accountCameras_.keys();
    logins.sort();
    for (const QString& login : qAsConst(logins))
        for (const QJsonValue& camera : accountCameras_.value(login))
            all.append(camera);
    return all;
}

QJsonObject StandinServer::listedCamera(int cameraId) const
{
    QMutexLocker lock(&mutex_);
    if (cameraIndex_.isEmpty()) {
        // Under the same lock as the lists it indexes.
        const QJsonArray all = allCamerasLocked();
        cameraIndex_.reserve(all.size());
        for (const QJsonValue& value : all) {
            const QJsonObject camera = value.toObject();
            const int id = camera.value(QStringLiteral("CameraID")).toInt();
            // The first camera with an id wins, so the common list goes before the account lists.
            // An unknown id gives an empty object.
            if (!cameraIndex_.contains(id))
                cameraIndex_.insert(id, camera);
        }
    }
    return cameraIndex_.value(cameraId);
}

QString StandinServer::sessionLogin(const QString& sessionId) const
{
    QMutexLocker lock(&mutex_);
    return sessionLogins_.value(sessionId);
}

void StandinServer::setSessionCheck(bool on)
{
    QMutexLocker lock(&mutex_);
    sessionCheck_ = on;
}

QString StandinServer::lastSessionId() const
{
    QMutexLocker lock(&mutex_);
    return lastSession_;
}

bool StandinServer::isValidSession(const QString& sessionId) const
{
    QMutexLocker lock(&mutex_);
    return sessions_.contains(sessionId);
}

// An undefined value leaves APIHost out of the settings reply, while any other value, null
// included, is sent as it is. Without a value the reply names this server, which resetApiHost()
// restores.
void StandinServer::setApiHost(const QJsonValue& value)
{
    QMutexLocker lock(&mutex_);
    apiHost_ = value;
}

void StandinServer::resetApiHost()
{
    QMutexLocker lock(&mutex_);
    apiHost_.reset();
}

void StandinServer::setTimeOffset(const QJsonValue& value)
{
    QMutexLocker lock(&mutex_);
    timeOffset_ = value;
}

int StandinServer::timeOffsetSeconds() const
{
    QMutexLocker lock(&mutex_);
    // An offset that is not a number counts as 0, as it does in the time reply.
    return timeOffset_.toInt(0);
}

void StandinServer::setServerTime(const QString& text)
{
    QMutexLocker lock(&mutex_);
    serverTime_ = text;
}

void StandinServer::setClockShift(qint64 seconds)
{
    QMutexLocker lock(&mutex_);
    clockShift_ = seconds;
}

qint64 StandinServer::clockShift() const
{
    QMutexLocker lock(&mutex_);
    return clockShift_;
}

QDateTime StandinServer::nowUtc() const
{
    return QDateTime::currentDateTimeUtc().addSecs(clockShift());
}

void StandinServer::setUserSettings(const QJsonObject& object)
{
    QMutexLocker lock(&mutex_);
    userSettings_ = object;
}

QJsonObject StandinServer::userSettings() const
{
    {
        // Released before the defaults are built: selfUrl() reaches port(), which takes the same
        // non-recursive mutex and would deadlock.
        QMutexLocker lock(&mutex_);
        if (userSettings_)
            return *userSettings_;
    }
    return QJsonObject{{QStringLiteral("IsAccountUserAdmin"), 1},
                       {QStringLiteral("IsSensorMode"), 0},
                       {QStringLiteral("OnlineEventServer"), selfUrl()}};
}

void StandinServer::setCameras(const QJsonArray& cameras)
{
    // Written here, not by the first request: a long list takes a while.
    const QByteArray body = Reply::json(cameras).body;
    QMutexLocker lock(&mutex_);
    cameras_ = cameras;
    // Changed under one lock with the list, so a getCameras reply cannot show the old text after
    // the new list is set.
    camerasBody_ = body;
    cameraIndex_.clear();
}

QJsonArray StandinServer::cameras() const
{
    QMutexLocker lock(&mutex_);
    return cameras_;
}

QList<StandinServer::Request> StandinServer::requests() const
{
    QMutexLocker lock(&mutex_);
    return requests_;
}

QList<StandinServer::Request> StandinServer::requests(const QString& path) const
{
    QMutexLocker lock(&mutex_);
    QList<Request> result;
    for (const Request& r : requests_) {
        if (r.path == path)
            result.append(r);
    }
    return result;
}

int StandinServer::requestCount(const QString& path) const
{
    QMutexLocker lock(&mutex_);
    int n = 0;
    for (const Request& r : requests_)
        n += r.path == path ? 1 : 0;
    return n;
}

int StandinServer::requestCount() const
{
    QMutexLocker lock(&mutex_);
    return requests_.size();
}

QStringList StandinServer::requestPaths() const
{
    QMutexLocker lock(&mutex_);
    QStringList paths;
    for (const Request& r : requests_)
        paths.append(r.path);
    return paths;
}

void StandinServer::clearRequests()
{
    QMutexLocker lock(&mutex_);
    requests_.clear();
}

// A fixed order decides the answer: record, arrival hook, failure, session check, socket handler,
// plain handler, built-in reply. A delay for the path is added to each ordinary reply but does not
// hold up a takeover.
StandinServer::Reply StandinServer::dispatch(const Request& request, SocketHandler* takeOver)
{
    Handler handler;
    int delay = 0;
    ArrivalHook arrival;
    {
        QMutexLocker lock(&mutex_);
        // Recorded before anything can refuse it, so failed and dropped requests are counted too.
        requests_.append(request);
        arrival = arrivalHooks_.value(request.path);
    }
    // Runs on a copy, outside the lock. The overrides are read afterwards, so a hook can set a
    // failure or a delay for the very request it sees.
    if (arrival)
        arrival(request);
    {
        QMutexLocker lock(&mutex_);
        delay = delays_.value(request.path, 0);
        const auto failure = failures_.constFind(request.path);
        if (failure != failures_.constEnd()) {
            Reply r = *failure;
            r.delayMs += delay;
            return r;
        }
        // Only requests that carry the field are checked, so a login without a session passes.
        if (sessionCheck_ && request.hasField(SessionIdKey) && !sessions_.contains(request.field(SessionIdKey))) {
            Reply r = Reply::error(2, QStringLiteral("Сессия не найдена или устарела"));
            r.delayMs += delay;
            return r;
        }
        const auto sh = socketHandlers_.constFind(request.path);
        if (sh != socketHandlers_.constEnd()) {
            *takeOver = *sh;
            return Reply();
        }
        handler = handlers_.value(request.path);
    }
    // Called without the lock, as handlers use the server's own locking methods. A handler's delay
    // adds up with the path's: 100 ms and 200 ms give 300.
    Reply r = handler ? handler(request) : builtIn(request);
    r.delayMs += delay;
    return r;
}

StandinServer::Reply StandinServer::builtIn(const Request& request)
{
    const QString& path = request.path;
    if (path == QLatin1String("/api/settings")) {
        QJsonObject o;
        std::optional<QJsonValue> host;
        {
            QMutexLocker lock(&mutex_);
            host = apiHost_;
        }
        if (!host)
            o.insert(QStringLiteral("APIHost"), selfUrl());
        else if (!host->isUndefined())
            o.insert(QStringLiteral("APIHost"), *host);
        return Reply::json(o);
    }
    if (path == QLatin1String("/api/login")) {
        const QString login = request.field(QStringLiteral("Login"));
        const QString password = request.field(QStringLiteral("Password"));
        // Held to the end of the login, so the account check and the new session form one step for
        // other threads.
        QMutexLocker lock(&mutex_);
        const auto account = accounts_.constFind(login);
        if (login.isEmpty() || account == accounts_.constEnd() || *account != password)
            return Reply::error(1, QStringLiteral("Неверный логин или пароль"));
        // Sixteen zero-padded hex digits and a counter: the random number 255 on the third login
        // gives "00000000000000ff-3". The counter keeps ids distinct even if a random number
        // repeats.
        const QString id = QStringLiteral("%1-%2")
                               .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                               .arg(++sessionCounter_);
        sessions_.insert(id);
        sessionLogins_.insert(id, login);
        lastSession_ = id;
        return Reply::json(QJsonObject{{SessionIdKey, id}});
    }
    if (path == QLatin1String("/api/GetUserSettings"))
        return Reply::json(userSettings());
    if (path == QLatin1String("/api/getCurrentTime")) {
        QJsonValue offset;
        QString fixed;
        {
            // Only the copies need the lock; nowUtc() below takes it again through clockShift().
            QMutexLocker lock(&mutex_);
            offset = timeOffset_;
            fixed = serverTime_;
        }
        QJsonObject o;
        // The time is UTC plus the clock shift plus the offset: 10:00:00 with an offset of 10800
        // reads 13:00:00. A fixed text set by setServerTime() is sent unchanged instead.
        const QString now = nowUtc()
                                .addSecs(offset.toInt(0))
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        o.insert(QStringLiteral("ServerTime"), fixed.isEmpty() ? now : fixed);
        if (!offset.isUndefined())
            o.insert(QStringLiteral("TimeOffset"), offset);
        return Reply::json(o);
    }
    if (path == QLatin1String("/api/getCameras")) {
        QMutexLocker lock(&mutex_);
        // An unknown or missing session gives an empty login, which normally has no list of its
        // own and so falls through to the common one.
        const QString login = sessionLogins_.value(request.field(SessionIdKey));
        const auto own = accountCameras_.constFind(login);
        if (own != accountCameras_.constEnd())
            return Reply::json(*own);
        // The common list is turned into text once and the bytes are reused. setCameras() fills
        // this in advance, so only the initial list is written here.
        if (camerasBody_.isEmpty())
            camerasBody_ = Reply::json(cameras_).body;
        Reply reply;
        reply.status = 200;
        reply.body = camerasBody_;
        return reply;
    }
    return Reply::error(404, QStringLiteral("Unknown method"), 404);
}

// The resource tree of this library; file scope, as Q_INIT_RESOURCE must be.
static void initStandinResources()
{
    // Without this call the linker can leave out the resources of a static library, and the file
    // below would not open.
    Q_INIT_RESOURCE(standin);
}

// democameras.json: a dozen cameras in three groups of two parents; some with
// sound, one PTZ, one fisheye, an intercom, and cameras whose analytics
// modules (with their zones and lines) feed the demo's overlays.
QJsonArray StandinServer::demoCameras()
{
    initStandinResources();
    QFile file(QStringLiteral(":/standin/democameras.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("stand-in: the demo cameras are missing from the resources");
        return QJsonArray();
    }
    // Text that does not parse gives an empty list, just like a missing file.
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Repeats the model cameras in turn, perGroup to a group and 40 groups to a parent. With perGroup
// 10, index 405 falls in group 40, so its group ID is 1040, shown as number 41, and its parent ID
// is 2.
QJsonArray StandinServer::manyCameras(int count, const QJsonArray& kinds, int perGroup)
{
    const QJsonArray models = kinds.isEmpty() ? demoCameras() : kinds;
    // Keeps the division below from dividing by zero.
    perGroup = std::max(1, perGroup);
    QJsonArray list;
    // The check for models also protects the remainder below when the demo list could not be read.
    for (int i = 0; i < count && !models.isEmpty(); ++i) {
        QJsonObject c = models.at(i % models.size()).toObject();
        const int group = i / perGroup;
        const QString groupName = QStringLiteral("Объект %1").arg(group + 1);
        const int parent = group / 40;
        c.insert(QStringLiteral("CameraID"), FirstManyCameraId + i);
        c.insert(QStringLiteral("Name"), QStringLiteral("%1 %2").arg(c.value(QStringLiteral("Name")).toString()).arg(i + 1));
        c.insert(QStringLiteral("AccountGroups"),
                 QJsonArray{QJsonObject{{QStringLiteral("ID"), 1000 + group}, {QStringLiteral("Name"), groupName}}});
        c.insert(QStringLiteral("AccountGroupID"), 1000 + group);
        c.insert(QStringLiteral("AccountObjectName"), groupName);
        c.insert(QStringLiteral("ParentAccountGroupID"), 1 + parent);
        c.insert(QStringLiteral("ParentAccountGroupName"), QStringLiteral("Город %1").arg(parent + 1));
        list.append(c);
    }
    return list;
}

QJsonArray StandinServer::secondCameras()
{
    const QString shop = QStringLiteral("Магазин на Ленина");
    const QString parent = QStringLiteral("Тверь, ул. Ленина, 7");
    QJsonArray list;
    list.append(camera(4001, QStringLiteral("Касса"), shop, 41, shop, 4, parent,
                       QStringLiteral("Тверь, ул. Ленина, 7, касса")));
    list.append(camera(4002, QStringLiteral("Торговый зал"), shop, 41, shop, 4, parent,
                       QStringLiteral("Тверь, ул. Ленина, 7, зал")));
    list.append(camera(4003, QStringLiteral("Служебный вход"), shop, 41, shop, 4, parent,
                       QStringLiteral("Тверь, ул. Ленина, 7, двор")));
    return list;
}

// ---------------------------------------------------------------------------
// Thread runner

StandinServerThread::StandinServerThread() = default;

StandinServerThread::~StandinServerThread()
{
    stop();
}

bool StandinServerThread::start(const StandinServer::Options& options)
{
    stop();
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("standin"));
    thread_->start();
    // Made without a parent, because moveToThread() refuses an object that has one. Children made
    // in the constructor would move along with it.
    server_ = new StandinServer;
    server_->moveToThread(thread_);
    bool ok = false;
    // listen() runs on the server's thread so that the listener and its sockets belong there. The
    // call blocks until it returns, which keeps the references to ok and options valid.
    QMetaObject::invokeMethod(
        server_, [this, &ok, &options] { ok = server_->listen(options); }, Qt::BlockingQueuedConnection);
    if (!ok) {
        // Copied before stop() deletes the server.
        errorString_ = server_->errorString();
        stop();
    }
    return ok;
}

void StandinServerThread::stop()
{
    if (!thread_)
        return;
    if (server_) {
        StandinServer* server = server_;
        // Deleted on its own thread, where its sockets and timers live, and before the event loop
        // ends, since the call needs that loop. Calling stop() from the server's thread would
        // deadlock here.
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        server_ = nullptr;
    }
    thread_->quit();
    // Destroying a QThread that still runs aborts the program, so the deletion waits for its end.
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}
