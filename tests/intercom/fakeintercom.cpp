/*
 * Runs loopback TCP servers whose behaviour a test picks and whose received bytes it can inspect.
 * start() puts a Device on a worker thread, which accepts and reads there, while the test thread
 * calls the getters; both sides meet in one State guarded by its mutex. The getters dereference
 * that State, so they are valid only between start() and stop(). SilentDevice needs no thread,
 * since the kernel alone produces its behaviour.
 */
#include "fakeintercom.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace intercomtest {

// Entries in connections follow accept order and are not removed while the State lives, so an
// index stays valid after its socket has gone.
struct FakeIntercom::State
{
    mutable QMutex mutex;
    QList<QByteArray> connections;
    QList<int> stalled;   // descriptors accepted and never read
    quint16 port = 0;
};

namespace {

// A listening IPv4 socket on 127.0.0.1 with a small receive buffer, which
// the accepted connections inherit.
int smallBufferListener(int backlog, quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the kernel choose, and getsockname() reads the choice
    // back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

class Device : public QTcpServer
{
public:
    Device(FakeIntercom::Mode mode, FakeIntercom::State* state) : mode_(mode), state_(state) {}

    // The stalled descriptors have no QTcpSocket to own them, so they are closed here; the State
    // must therefore outlive the Device.
    ~Device() override
    {
        QMutexLocker lock(&state_->mutex);
        for (int fd : qAsConst(state_->stalled))
            ::close(fd);
        state_->stalled.clear();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        int index = 0;
        {
            QMutexLocker lock(&state_->mutex);
            index = state_->connections.size();
            state_->connections.append(QByteArray());
            // With no socket object nothing drains the descriptor, so the kernel buffers fill and
            // the peer's writes stall. The connection still counts, with an empty record.
            if (mode_ == FakeIntercom::Stall) {
                state_->stalled.append(int(descriptor));
                return;
            }
        }
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
            const QByteArray data = socket->readAll();
            bool drop = false;
            {
                QMutexLocker lock(&state_->mutex);
                state_->connections[index].append(data);
                // Searches the accumulated bytes, not just this read, so a terminator split as
                // "\r\n" and "\r\n" over two reads is still found.
                drop = mode_ == FakeIntercom::Drop && state_->connections[index].contains("\r\n\r\n");
            }
            // Drop takes the head, then goes.
            if (drop)
                socket->abort();
        });
        // abort() emits disconnected from within the socket's own readyRead handler, so deletion
        // has to wait for the event loop.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    FakeIntercom::Mode mode_;
    FakeIntercom::State* state_;
};

} // namespace

FakeIntercom::~FakeIntercom()
{
    stop();
}

bool FakeIntercom::start(Mode mode)
{
    stop();
    state_ = new State;
    thread_ = new QThread;
    thread_->start();
    auto* device = new Device(mode, state_);
    // Must come before listening, so that the socket's notifier is created on the thread that will
    // serve it.
    device->moveToThread(thread_);
    server_ = device;
    bool ok = false;
    // Blocking keeps the captured reference to ok valid and means port() is set when start()
    // returns.
    QMetaObject::invokeMethod(
        device,
        [this, device, mode, &ok] {
            if (mode == Stall) {
                quint16 port = 0;
                const int fd = smallBufferListener(16, &port);
                ok = fd >= 0 && device->setSocketDescriptor(fd);
            } else {
                ok = device->listen(QHostAddress::LocalHost, 0);
            }
            QMutexLocker lock(&state_->mutex);
            state_->port = device->serverPort();
        },
        Qt::BlockingQueuedConnection);
    // After a failure the thread and State remain until stop(), and port() gives 0.
    return ok;
}

void FakeIntercom::stop()
{
    if (!thread_)
        return;
    QObject* server = server_;
    // The Device is deleted on its own thread, while that event loop still runs; after quit() this
    // blocking call would never return.
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    server_ = nullptr;
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    delete state_;
    state_ = nullptr;
}

quint16 FakeIntercom::port() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->port;
}

int FakeIntercom::connectionCount() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->connections.size();
}

QByteArray FakeIntercom::bytes(int connection) const
{
    QMutexLocker lock(&state_->mutex);
    // value() yields an empty array for an index out of range.
    return state_->connections.value(connection);
}

qint64 FakeIntercom::totalBytes() const
{
    QMutexLocker lock(&state_->mutex);
    qint64 total = 0;
    for (const QByteArray& b : qAsConst(state_->connections))
        total += b.size();
    return total;
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

SilentDevice::SilentDevice()
{
    quint16 port = 0;
    // On Linux a backlog of 0 still queues one connection, which filler_ takes; later attempts get
    // no answer.
    listener_ = smallBufferListener(0, &port);
    if (listener_ < 0)
        return;
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // port_ is set only once the queue place is taken, so isValid() is false after any earlier
    // failure.
    if (filler_ >= 0 && ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        port_ = port;
}

SilentDevice::~SilentDevice()
{
    if (filler_ >= 0)
        ::close(filler_);
    if (listener_ >= 0)
        ::close(listener_);
}

QString secretIn(const QString& text, const QString& login, const QString& password)
{
    // For login "a" and password "b" the forms are "b", "Yg==" and "YTpi", tried in that order.
    const QStringList forms = {password, QString::fromLatin1(password.toUtf8().toBase64()),
                               QString::fromLatin1((login + QLatin1Char(':') + password).toUtf8().toBase64())};
    for (const QString& form : forms) {
        if (text.contains(form))
            return form;
    }
    return QString();
}

void shrinkSendBuffer(qintptr descriptor)
{
    const int size = 4096;
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

} // namespace intercomtest
