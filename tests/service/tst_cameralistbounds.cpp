// The replies that list the account's cameras, over a real socket from the
// service stand-in: the largest account (records at their largest) is read
// whole, and a reply just past any one of its call's bounds is refused with
// its Russian reason, the next request working as before.

#include "service/servicesession.h"
#include "service/webapi.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "transport/maxima.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// What may wait in the socket before the next pieces are made.
constexpr qint64 QueuedBytes = 4 * MiB;

// A reply body made piece by piece as the client reads it, so that the
// stand-in holds no more than a few MiB of it: its length, and a maker of
// the pieces in turn (an empty one ends it), made anew for each request.
struct Body
{
    qint64 length = 0;
    std::function<std::function<QByteArray()>()> pieces;
};

// `open`, then `count` repeats of `item` joined by `separator`, then `close`.
Body repeated(const QByteArray& open, const QByteArray& item, const QByteArray& separator, qint64 count,
              const QByteArray& close)
{
    const qint64 length = open.size() + count * item.size() + (count - 1) * separator.size() + close.size();
    // Pieces of whole repeats, each led by its separator.
    const qint64 perPiece = std::max<qint64>(1, MiB / (item.size() + separator.size()));
    QByteArray block;
    for (qint64 i = 0; i < perPiece; ++i)
        block += separator + item;
    return {length, [=] {
                auto made = std::make_shared<qint64>(-1);
                return [=]() -> QByteArray {
                    if (*made > count)
                        return QByteArray();
                    QByteArray piece;
                    if (*made < 0) {
                        piece = open + item;
                        *made = 1;
                    }
                    const qint64 take = std::min(perPiece, count - *made);
                    piece += take == perPiece ? block : block.left(int(take * (item.size() + separator.size())));
                    *made += take;
                    if (*made == count) {
                        piece += close;
                        ++*made;
                    }
                    return piece;
                };
            }};
}

// `count` copies of the record, each with its own id and name, as one list.
Body recordsLike(const QJsonObject& record, int count)
{
    // The record's text around its id and its name, joined again for each copy.
    QJsonObject marked = record;
    marked.insert(QStringLiteral("CameraID"), 0);
    marked.insert(QStringLiteral("Name"), QStringLiteral("@"));
    const QByteArray text = QJsonDocument(marked).toJson(QJsonDocument::Compact);
    const QByteArray idMark = "\"CameraID\":0";
    const QByteArray nameMark = "\"Name\":\"@\"";
    const QByteArray name = record.value(QStringLiteral("Name")).toString().toUtf8();
    const auto copy = [=](int i) {
        QByteArray one = text;
        one.replace(idMark, "\"CameraID\":" + QByteArray::number(StandinServer::FirstManyCameraId + i));
        one.replace(nameMark, "\"Name\":\"" + name + ' ' + QByteArray::number(i + 1) + '"');
        return one;
    };
    qint64 length = 2 + (count - 1);
    for (int i = 0; i < count; ++i)
        length += copy(i).size();
    return {length, [=] {
                auto next = std::make_shared<int>(-1);
                return [=]() -> QByteArray {
                    if (*next > count)
                        return QByteArray();
                    QByteArray piece;
                    if (*next < 0) {
                        piece = "[";
                        *next = 0;
                    }
                    for (; *next < count && piece.size() < MiB; ++*next)
                        piece += (*next > 0 ? "," : "") + copy(*next);
                    if (*next == count) {
                        piece += ']';
                        ++*next;
                    }
                    return piece;
                };
            }};
}

// Writes the body's pieces while less than a few MiB wait in the socket.
StandinServer::SocketHandler streamed(const Body& body)
{
    return [body](const StandinServer::Request&, QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.length) + "\r\n\r\n");
        auto next = std::make_shared<std::function<QByteArray()>>(body.pieces());
        const auto pump = [socket, next] {
            while (*next && socket->bytesToWrite() < QueuedBytes) {
                const QByteArray piece = (*next)();
                if (piece.isEmpty()) {
                    *next = nullptr;
                    break;
                }
                socket->write(piece);
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    };
}

// The demo's record with the longest text.
QJsonObject largestDemoRecord()
{
    QJsonObject largest;
    int size = -1;
    for (const QJsonValue& value : StandinServer::demoCameras()) {
        const int length = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).size();
        if (length > size) {
            size = length;
            largest = value.toObject();
        }
    }
    return largest;
}

const QString CamerasPath = QStringLiteral("/api/getCameras");
const QString MotionPath = QStringLiteral("/api/getMotionOnSensorCameras");

} // namespace

Q_DECLARE_METATYPE(Body)

class TestCameraListBounds : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        // A body of a quarter GB comes over loopback on a loaded machine.
        setApiRequestTimeout(120000);
    }

    void cleanupTestCase()
    {
        setApiRequestTimeout(0);
        standin.stop();
    }

    void init() { standin.beginCase(); }

    void cleanup()
    {
        standin->removeHandler(CamerasPath);
        standin->removeHandler(MotionPath);
        const bool idle = standin.endCase();
        QVERIFY2(idle, qPrintable(standin.lastError()));
    }

    // The largest demo record is the largest real record the bounds assume.
    void largestRecordIsWithinTheMaximum()
    {
        const QJsonObject record = largestDemoRecord();
        const Body copies = recordsLike(record, 1);
        QVERIFY2(copies.length - 2 <= transport::maxima::CameraRecordBytes, qPrintable(QString::number(copies.length)));
        service::JsonBounds fewer = service::JsonBounds();
        fewer.maxValues = transport::maxima::CameraRecordValues;
        QVERIFY(service::readBoundedJson(QJsonDocument(QJsonArray{record}).toJson(QJsonDocument::Compact), fewer).ok());
    }

    void bounds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Body>("body");
        QTest::addColumn<int>("records");   // what the call returns; -1: refused
        QTest::addColumn<QString>("error"); // the reason it was refused

        using namespace transport::maxima;
        const int cameras = int(Cameras);
        const service::JsonBounds list = cameraListBounds();
        QTest::newRow("cameras: the largest account") << CamerasPath << recordsLike(largestDemoRecord(), cameras)
                                                      << cameras << QString();
        QTest::newRow("cameras: a byte past its bytes")
            << CamerasPath << repeated("[", " ", "", list.maxBytes - 1, "]") << -1
            << QStringLiteral("Ответ сервера больше %1\u00a0МБ").arg(list.maxBytes / MiB);
        // A list of one record; its first number is not counted.
        QTest::newRow("cameras: a value past its values")
            << CamerasPath << repeated("[[", "0", ",", list.maxValues, "]]") << -1
            << QStringLiteral("Ответ сервера больше %1 значений").arg(list.maxValues);
        QTest::newRow("cameras: a record past its records")
            << CamerasPath << repeated("[", "{}", ",", list.maxRecords + 1, "]") << -1
            << QStringLiteral("Ответ сервера больше %1 записей").arg(list.maxRecords);

        const service::JsonBounds ids = cameraIdListBounds();
        QTest::newRow("cameras in motion: the largest account")
            << MotionPath << repeated("[", "2147483647", ",", Cameras, "]")
            << cameras << QString();
        QTest::newRow("cameras in motion: a byte past its bytes")
            << MotionPath << repeated("[", " ", "", ids.maxBytes - 1, "]") << -1
            << QStringLiteral("Ответ сервера больше %1\u00a0МБ").arg(ids.maxBytes / MiB);
        QTest::newRow("cameras in motion: a value past its values")
            << MotionPath << repeated("[[", "0", ",", ids.maxValues, "]]") << -1
            << QStringLiteral("Ответ сервера больше %1 значений").arg(ids.maxValues);
        QTest::newRow("cameras in motion: a record past its records")
            << MotionPath << repeated("[", "1", ",", ids.maxRecords + 1, "]") << -1
            << QStringLiteral("Ответ сервера больше %1 записей").arg(ids.maxRecords);
    }

    void bounds()
    {
        QFETCH(QString, path);
        QFETCH(Body, body);
        QFETCH(int, records);
        QFETCH(QString, error);
        standin->setSocketHandler(path, streamed(body));
        int got = 0;
        QString reason;
        {
            const brenvik::test::MessageCapture log;
            if (path == CamerasPath) {
                got = getCameras(&reason).size();
            } else {
                got = getMotionOnSensorCameras().size();
                // The operation keeps its reason to the log.
                const QString text = log.text();
                if (text.contains(error))
                    reason = error;
            }
        }
        if (records < 0) {
            QCOMPARE(got, 0);
            QCOMPARE(reason, error);
        } else {
            QVERIFY2(reason.isEmpty(), qPrintable(reason));
            QCOMPARE(got, records);
        }
        // The next request is answered as before.
        standin->removeHandler(path);
        QCOMPARE(standin->requestCount(path), 1);
        if (path == CamerasPath)
            QCOMPARE(getCameras().size(), StandinServer::demoCameras().size());
    }
};

BRENVIK_TEST_MAIN(TestCameraListBounds)
#include "tst_cameralistbounds.moc"
