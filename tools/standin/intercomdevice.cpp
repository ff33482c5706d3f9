#include "intercomdevice.h"

#include <QDebug>
#include <QTcpSocket>

#include <algorithm>

namespace {

const QString Beward = QStringLiteral("Beward");
const QString HikVision = QStringLiteral("HikVision");

// "user=LOGIN&pwd=PASSWORD", both raw as the device takes them.
bool bewardAccount(const QByteArray& query, QString* login, QString* password)
{
    // The first "&pwd=" ends the login, so a password may itself contain "&": "user=a&pwd=b&c"
    // gives "a" and "b&c". Both markers are five characters long, hence the two fives below.
    if (!query.startsWith("user="))
        return false;
    const int pwd = query.indexOf("&pwd=");
    if (pwd < 0)
        return false;
    *login = QString::fromUtf8(query.mid(5, pwd - 5));
    *password = QString::fromUtf8(query.mid(pwd + 5));
    return true;
}

bool basicAccount(const QByteArray& authorization, QString* login, QString* password)
{
    if (!authorization.startsWith("Basic "))
        return false;
    // Broken Base64 is refused as a whole instead of being decoded in part.
    const auto decoded = QByteArray::fromBase64Encoding(authorization.mid(6).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    // Split at the first colon: a password may contain colons, a login cannot.
    const int colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return false;
    *login = QString::fromUtf8(decoded.decoded.left(colon));
    *password = QString::fromUtf8(decoded.decoded.mid(colon + 1));
    return true;
}

} // namespace

QString IntercomDevice::bewardPath()
{
    return QStringLiteral("/cgi-bin/transmitaudio_cgi");
}

QString IntercomDevice::hikVisionPath()
{
    return QStringLiteral("/ISAPI/System/TwoWayAudio/channels/1/audioData");
}

std::shared_ptr<IntercomDevice> IntercomDevice::install(StandinServer& server, AccountCheck check)
{
    // The constructor is private, which rules out make_shared. The object must belong to a
    // shared_ptr, because take calls shared_from_this.
    std::shared_ptr<IntercomDevice> device(new IntercomDevice(std::move(check)));
    server.setSocketHandler(bewardPath(), [device](const StandinServer::Request& r, QTcpSocket* socket) {
        QString login, password;
        // The order matters: bewardAccount fills login and password before check_ reads them, and
        // check_ is not asked about a malformed head. It also runs without mutex_ held.
        if (r.method != "POST" || !r.header("Content-Type").startsWith("G.711U")
            || !bewardAccount(r.query, &login, &password) || !device->check_(login, password)) {
            refuse(socket);
            QMutexLocker lock(&device->mutex_);
            ++device->refused_;
            return;
        }
        device->take(Beward, r, socket);
    });
    server.setSocketHandler(hikVisionPath(), [device](const StandinServer::Request& r, QTcpSocket* socket) {
        QString login, password;
        if (r.method != "PUT" || !basicAccount(r.header("Authorization"), &login, &password)
            || !device->check_(login, password)) {
            refuse(socket);
            QMutexLocker lock(&device->mutex_);
            ++device->refused_;
            return;
        }
        device->take(HikVision, r, socket);
    });
    return device;
}

void IntercomDevice::refuse(QTcpSocket* socket)
{
    socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Qt sends what is still waiting to be written before it closes, so the answer is not cut off.
    socket->disconnectFromHost();
}

void IntercomDevice::take(const QString& type, const StandinServer::Request& request, QTcpSocket* socket)
{
    // Audio may arrive together with the head; it opens the record, under the same cap as the
    // rest.
    auto kept = std::make_shared<Kept>(Kept{type, request.body.left(MaxKeptBytes), true});
    {
        QMutexLocker lock(&mutex_);
        kept_.append(kept);
    }
    // The socket is the context: nothing runs after it is gone.
    const std::shared_ptr<IntercomDevice> self = shared_from_this();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [self, socket, kept] {
        const QByteArray data = socket->readAll();
        QMutexLocker lock(&self->mutex_);
        // Only the room left is filled: with 10 bytes free, a read of 1000 adds 10.
        kept->raw.append(data.left(std::max(0, MaxKeptBytes - kept->raw.size())));
        // A line for each further second of 8000 Hz mu-law.
        const qint64 before = kept->received;
        kept->received += data.size();
        // Compares whole seconds before and after the read: going from 7900 to 8100 bytes logs a
        // line, and a read spanning several seconds logs just one.
        if (kept->received / 8000 > before / 8000)
            qInfo().noquote() << QStringLiteral("intercom %1: %2 bytes of mu-law received")
                                     .arg(kept->type)
                                     .arg(kept->received);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [self, kept] {
        QMutexLocker lock(&self->mutex_);
        kept->open = false;
    });
}

QList<IntercomDevice::Stream> IntercomDevice::streams() const
{
    // Works on copies under the lock, so callers can keep the result while audio goes on arriving.
    QMutexLocker lock(&mutex_);
    QList<Stream> out;
    for (const auto& kept : kept_) {
        const Kept& k = *kept;
        Stream s;
        s.intercomType = k.type;
        s.audio = k.raw;
        // Taken out of the joined bytes, since a trailer may be split between two reads. The
        // record itself keeps its raw form.
        if (k.type == Beward)
            s.audio.replace("--audio", QByteArray());
        s.open = k.open;
        out.append(s);
    }
    return out;
}

int IntercomDevice::refusedCount() const
{
    QMutexLocker lock(&mutex_);
    return refused_;
}

void IntercomDevice::clear()
{
    // A connection still open goes on filling its own record, but that record no longer appears in
    // streams().
    QMutexLocker lock(&mutex_);
    kept_.clear();
    refused_ = 0;
}
