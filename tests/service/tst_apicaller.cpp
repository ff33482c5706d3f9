/*
 * Sends camera PTZ requests through an APICaller that lives on a worker thread and checks which
 * answer comes back for which camera. Each test gets a new caller, thread and receiver from
 * init(); request() queues getPTZ() onto the worker, and the emissions cross back to Receiver on
 * the test's thread. They are delivered only while that thread runs its event loop, as it does
 * inside the QTRY macros.
 */
#include "service/apicaller.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QThread>

using Reply = StandinServer::Reply;

namespace {

// Records the emissions on the test's thread, as a tile receives them.
class Receiver : public QObject
{
    Q_OBJECT

public:
    QList<QPair<int, QJsonObject>> received;

public slots:
    void onGetPtz(int cameraID, const QJsonObject& ptzInfo) { received.append({cameraID, ptzInfo}); }
};

} // namespace

class TestApiCaller : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    QThread* thread = nullptr;
    APICaller* caller = nullptr;
    Receiver* receiver = nullptr;

    void request(int cameraId)
    {
        // As a tile's needPtzInfo reaches it: queued onto its thread.
        QVERIFY(QMetaObject::invokeMethod(caller, "getPTZ", Qt::QueuedConnection, Q_ARG(int, cameraId)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
    }

    void init()
    {
        // The overrides are cleared before the demo handlers go in, so a failing or dropped path
        // set by one test does not reach the next.
        standin->clearOverrides();
        DemoOperations::install(*standin.server());
        standin.beginCase();
        caller = new APICaller;
        thread = new QThread;
        caller->moveToThread(thread);
        thread->start(QThread::InheritPriority);
        receiver = new Receiver;
        // The receiver stays on the test's thread while the signal comes from the worker, so the
        // automatic connection queues the calls and the received list needs no lock.
        QVERIFY(connect(caller, SIGNAL(onGetPtz(int, const QJsonObject &)), receiver,
                        SLOT(onGetPtz(int, const QJsonObject &))));
    }

    void cleanup()
    {
        // The caller belongs to the worker thread, so it is deleted only after that thread has
        // ended.
        thread->quit();
        QVERIFY(thread->wait(5000));
        delete caller;
        delete thread;
        delete receiver;
        QVERIFY2(standin.endCase(), qPrintable(standin.lastError()));
    }

    // The second request runs inside the wait of the first and is answered
    // first; each emission still carries its own camera's information.
    void eachReplyKeepsItsCamera()
    {
        standin->setHandler(QStringLiteral("/api/getPTZ"), [](const StandinServer::Request& r) {
            const int id = r.field(QStringLiteral("CameraID")).toInt();
            Reply reply = Reply::json(QJsonObject{{QStringLiteral("camera"), id}});
            // Camera 2001 is held back for 400 ms and 2002 is answered at once, which reverses the
            // order of the answers.
            reply.delayMs = id == 2001 ? 400 : 0;
            return reply;
        });
        request(2001);
        QTRY_COMPARE(standin->requestCount(QStringLiteral("/api/getPTZ")), 1);
        request(2002);

        QTRY_COMPARE(receiver->received.size(), 2);
        QCOMPARE(receiver->received.at(0).first, 2002);
        QCOMPARE(receiver->received.at(1).first, 2001);
        for (const auto& emission : qAsConst(receiver->received))
            QCOMPARE(emission.second.value(QStringLiteral("camera")).toInt(), emission.first);
        // Leaves time for a surplus emission to arrive before the count is taken again.
        QTest::qWait(50);
        QCOMPARE(receiver->received.size(), 2);
    }

    void demoDescriptionAndFailures()
    {
        request(2001);
        QTRY_COMPARE(receiver->received.size(), 1);
        QCOMPARE(receiver->received.at(0).first, 2001);
        QVERIFY(receiver->received.at(0).second.value(QStringLiteral("zoom")).toObject().contains("zoomIn"));

        // A failed request still answers, with an empty object.
        standin->failPath(QStringLiteral("/api/getPTZ"), 500,
                          QJsonObject{{QStringLiteral("ptz"), QJsonObject{{QStringLiteral("up"), 1}}}});
        request(2001);
        QTRY_COMPARE(receiver->received.size(), 2);
        QCOMPARE(receiver->received.at(1).first, 2001);
        // The reply with status 500 did carry a ptz object; an empty object here shows that the
        // body of a failed reply is not passed on.
        QCOMPARE(receiver->received.at(1).second, QJsonObject());

        standin->dropPath(QStringLiteral("/api/getPTZ"));
        request(2001);
        QTRY_COMPARE(receiver->received.size(), 3);
        QCOMPARE(receiver->received.at(2).second, QJsonObject());
    }

    void cleanupTestCase() { standin.stop(); }
};

BRENVIK_TEST_MAIN(TestApiCaller)
#include "tst_apicaller.moc"
