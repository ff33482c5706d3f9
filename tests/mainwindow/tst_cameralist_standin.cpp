// The camera list against the service stand-in over real HTTP.

#include "service/servicesession.h"
#include "service/settingskeys.h"
#include "mainwindow/cameralist.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/screenprofiles.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

namespace {

QList<int> ids(const QJsonArray& list)
{
    QList<int> result;
    for (const QJsonValue& record : list)
        result.append(cameraRecord::cameraId(record.toObject()));
    return result;
}

} // namespace

class TestCameraListStandin : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        // The order case swaps first with last and second with third; with three cameras the two
        // pairs would overlap.
        QVERIFY(StandinServer::demoCameras().size() >= 4);
    }

    void init()
    {
        brenvik::test::clearSettings();
        CameraScreen::resetForTesting();
        CameraScreen::setCurrent(0);
        setProfileCameras(QJsonArray());
        standin.beginCase();
    }

    void cleanup()
    {
        const bool isolated = standin.endCase();
        // The result and its message are taken now but checked last: a failing QVERIFY2 returns at
        // once and would skip the resets.
        const QString left = standin.lastError();
        standin->clearOverrides();
        standin->setCameras(StandinServer::demoCameras());
        QVERIFY2(isolated, qPrintable(left));
    }

    void demoCamerasLoadInTheSavedOrder()
    {
        const QJsonArray demo = StandinServer::demoCameras();
        const QList<int> service = ids(demo);
        const int first = service.first();
        const int last = service.last();
        const int third = service.at(2);

        // A first start: the service's order. The operator then moves cameras,
        // which stores the order.
        {
            CameraList list;
            list.loadCameras();
            QCOMPARE(ids(list.cameras()), service);
            QCOMPARE(list.cameras(), demo);
            list.swapCameras(last, first);
            list.swapCameras(third, service.at(1));
        }
        QCOMPARE(standin->requestCount(QStringLiteral("/api/getCameras")), 1);
        QCOMPARE(standin->requests(QStringLiteral("/api/getCameras")).first().field(QStringLiteral("SessionID")),
                 sessionId());

        // The account loses its first camera and gains one.
        QJsonArray changed = demo;
        changed.removeAt(0);
        QJsonObject added{{"CameraID", 9001}, {"Name", QStringLiteral("Новая")}};
        changed.append(added);
        standin->setCameras(changed);

        QList<int> expected = service;
        // The same two swaps on ids alone: 1,2,3,4 becomes 4,3,2,1, and after the loss and the
        // gain 4,3,2,9001.
        expected.swapItemsAt(0, expected.size() - 1);
        expected.swapItemsAt(1, 2);
        expected.removeAll(first);
        expected.append(9001);

        CameraList list;
        list.loadCameras();
        QCOMPARE(ids(list.cameras()), expected);
        // The former last camera now leads; in the changed answer it stands just before the added
        // one.
        QCOMPARE(list.cameras().at(0).toObject(), changed.at(changed.size() - 2).toObject());
    }

    void failedRequestGivesAnEmptyList()
    {
        standin->failPath(QStringLiteral("/api/getCameras"), 500, QJsonObject{{"Error", "down"}});
        CameraList list;
        list.loadCameras();
        QVERIFY(list.cameras().isEmpty());
    }
};

BRENVIK_TEST_MAIN(TestCameraListStandin)
#include "tst_cameralist_standin.moc"
