// The main window's links to the update check and to events: an offer over
// https installed into a temporary installation with a recorded restart,
// events routed to the first tile of their camera, and the online event
// client shared by the walls' tours.

#include "app/updatedialog.h"
#include "archive/archivepanel.h"
#include "events/eventswidget.h"
#include "events/onlineeventsthread.h"
#include "idlestreamthread.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/messagebox.h"
#include "platform/restart.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"
#include "service/servicesession.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testcertificate.h"
#include "support/testenvironment.h"
#include "windowprobes.h"

#include "windowcase.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QLayout>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using brenvik::platform::FakeScreens;

namespace {

const QString PayloadPath = QStringLiteral(BRENVIK_UPDATE_PAYLOAD);

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestWindowEvents : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    // Filled by init() and emptied by cleanup(), so each case has monitors of its own.
    CaseMonitors fakeScreens;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        resetWindowState();
        // The work area is given explicitly; without it the monitor's whole geometry would count
        // as available.
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        standin.beginCase();
    }

    void cleanup()
    {
        // This also delivers the pending deletions, while the fake monitors are still in place for
        // the tiles being destroyed.
        fakeScreens.remove();
        // The result is kept and checked last: QVERIFY2 returns on failure, and the resets below
        // would then be skipped and leak into the next case.
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->removeHandler(QStringLiteral("/event/online"));
        // The hooks capture local variables of the case by reference, so they must not stay
        // installed after it.
        brenvik::platform::setStartDetachedHook({});
        brenvik::platform::setMessageBoxHook(nullptr);
        brenvik::platform::setProgramPath(QString());
        setDefaultServiceUrlForTesting(QString());
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase() { MainWindow::setStreamThreadFactory(nullptr); }

    // An event for a camera shown on two tiles reaches the first only.
    void eventsReachTheFirstTileOfTheirCamera()
    {
        MainWindow window;
        window.gridButtons().at(1)->click();
        const QList<FFmpegPlayer*> tiles = tilesOf(window);
        QVERIFY(tiles.size() >= 3);
        const int cameraId = tiles.at(0)->cameraId();
        QVERIFY(cameraId != 0);
        // Tile 2 now shows the camera of tile 0, which makes the duplicate the routing has to
        // resolve.
        tiles.at(2)->open(cameraId, QDateTime(), tiles.at(0)->cameraName(), false, false, false, QJsonArray(), false,
                          false, QJsonObject(), 1.0);
        QCOMPARE(tiles.at(2)->cameraId(), cameraId);

        // The tile may already carry a text, so the check is that it stays the same, not that it
        // is empty.
        const QString secondBefore = tiles.at(2)->eventLabel()->text();
        QJsonObject custom{{"CameraID", cameraId}, {"Name", "Пожар"}, {"Time", 1721114430}, {"Visualize", 1}};
        // The signal carries a pointer to a local object. The checks follow without running the
        // event loop, so the tile must be updated before emit returns.
        emit window.archivePanel()->customEventLoaded(&custom);
        // Only the name and the space after it are compared; the time that follows is the subject
        // of tileAndListShowOneTime().
        QVERIFY(tiles.at(0)->eventLabel()->text().startsWith(QStringLiteral("Пожар ")));
        QCOMPARE(tiles.at(2)->eventLabel()->text(), secondBefore);

        QJsonObject sensor{{"CameraID", cameraId}, {"Message2", "Дверь открыта"}, {"EventSubjectID", 534}};
        emit window.archivePanel()->eventOnSensorCamerasLoaded(&sensor);
        QVERIFY(tiles.at(0)->eventMessageLabel());
        QCOMPARE(tiles.at(0)->eventMessageLabel()->text(), QStringLiteral("Дверь открыта"));
        // The message label is null on a tile that has had no such message, so a null pointer
        // shows that tile 2 was passed over.
        QVERIFY(!tiles.at(2)->eventMessageLabel());

        // A camera no tile shows: nothing happens.
        QJsonObject elsewhere{{"CameraID", 987654}, {"Name", "x"}};
        emit window.archivePanel()->customEventLoaded(&elsewhere);
        emit window.archivePanel()->eventOnSensorCamerasLoaded(&elsewhere);
    }

    // One event, one time: the tile's overlay and the events list both show
    // the service's wall clock, whatever this machine's zone.
    void tileAndListShowOneTime_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        // Bogota is five hours behind UTC all year, so a time taken from the machine's zone would
        // differ from the first row's.
        QTest::newRow("UTC-5") << QByteArray("America/Bogota");
    }

    void tileAndListShowOneTime()
    {
        QFETCH(QByteArray, zone);
        brenvik::test::ScopedTimeZone inZone(zone);
        // The service is put three hours ahead of UTC before getCurrentTime() is called and the
        // window is built.
        standin->setTimeOffset(10800);
        getCurrentTime();
        MainWindow window;
        window.gridButtons().at(1)->click();
        FFmpegPlayer* tile = tilesOf(window).value(0);
        QVERIFY(tile && tile->cameraId() != 0);
        // 10:00 UTC plus 10800 seconds is 13:00 on the service's clock, which both rows expect;
        // Bogota's own clock would say 05:00.
        const qint64 tenUtc = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC).toSecsSinceEpoch();
        QJsonObject custom{{"CameraID", tile->cameraId()}, {"Name", "Пожар"}, {"Time", tenUtc}, {"Visualize", 1}};
        emit window.archivePanel()->customEventLoaded(&custom);
        QCOMPARE(tile->eventLabel()->text(), QStringLiteral("Пожар 13:00:00 16.12.2026"));
        EventsWidget* list = window.archivePanel()->eventsWidget();
        // The list is fed directly, while the tile got the same record through the panel's signal.
        list->addEventItem(custom, QString());
        // The new event is looked for in the last row, whatever the list held before. A row has
        // the time only; the date stands in the title.
        QCOMPARE(list->eventsList()->item(list->eventsList()->count() - 1)->text(), QStringLiteral("13:00:00, Пожар"));
        QCOMPARE(list->titleLabel()->text(), QStringLiteral("События: 16.12.2026"));
    }

    // Two users of the online client: it outlives the first that lets go.
    void onlineClientOutlivesItsFirstUser()
    {
        // The reply is written by hand and no closing zero-length chunk follows, so the stream
        // stays open and the client keeps running.
        standin->setSocketHandler(QStringLiteral("/event/online"), [](const StandinServer::Request&, QTcpSocket* socket) {
            socket->write(QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"));
            const QByteArray event = QByteArray(R"({"CameraID":"5","EventSubjectName":"a","CreationDate":"b"})") + '\0';
            // The chunk size is in hexadecimal and counts the zero byte that ends the record: 58
            // characters and the zero make 59, sent as "3b".
            socket->write(QByteArray::number(event.size(), 16) + "\r\n" + event + "\r\n");
        });
        MainWindow window;
        // Only the addresses of these two variables matter: they tell the users apart.
        int wallA = 0;
        int wallB = 0;
        OnlineEventsThread* client = window.startOnlineEventsThread(&wallA);
        QCOMPARE(window.startOnlineEventsThread(&wallB), client);
        QTRY_VERIFY(window.isOnlineEventsThreadRunning());
        QCOMPARE(window.onlineEvents().events().size(), 1);
        window.stopOnlineEventsThread(&wallA);
        QVERIFY(window.isOnlineEventsThreadRunning());
        QCOMPARE(window.onlineEvents().events(), client->events());
        // With the last user gone the client stops and the collected events are cleared too.
        window.stopOnlineEventsThread(&wallB);
        QVERIFY(!window.isOnlineEventsThreadRunning());
        QVERIFY(window.onlineEvents().events().isEmpty());
    }

    // The hourly check finds the https offer: the dialog shows and the timer
    // waits; the download installs into the temporary installation, the
    // window closes and the restart starts P. A check while the dialog is
    // open leaves it alone.
    void updateInstallsAndRestarts()
    {
        QTemporaryDir certificateDir;
        brenvik::test::TestCertificate certificate;
        QVERIFY2(certificate.create(certificateDir.path()), qPrintable(certificate.error));
        StandinServerThread tls;
        StandinServer::Options options;
        options.certificatePath = certificate.certificatePath;
        options.privateKeyPath = certificate.keyPath;
        QVERIFY2(tls.start(options), qPrintable(tls.errorString()));
        // Kept in scope for the whole case, since the client has to accept the test certificate
        // during both the check and the download.
        const brenvik::test::TrustedCertificate trusted(certificate.certificatePath);
        const std::shared_ptr<DemoOperations> offer = DemoOperations::install(*tls.server());
        offer->setUpdateFile(PayloadPath);
        setDefaultServiceUrlForTesting(tls.server()->selfUrl());

        QTemporaryDir install;
        const QString program = install.filePath(QStringLiteral("brenvik"));
        QVERIFY(QFile::copy(PayloadPath, program));
        {
            QFile file(program);
            QVERIFY(file.open(QIODevice::Append));
            // The extra bytes make the installed program differ from the payload. Without them the
            // final comparison would pass even if nothing had been installed.
            file.write("old");
        }
        // Read after the block above has closed the file, so the appended bytes are on disk.
        const QByteArray oldBytes = readAll(program);
        brenvik::platform::setProgramPath(program);
        QStringList started;
        // The start is recorded instead of carried out, and true reports it as successful.
        brenvik::platform::setStartDetachedHook([&](const QString& path, const QStringList&) {
            started << path;
            return true;
        });
        QStringList boxes;
        // A real modal box would block the case, so each request is noted and answered with Ok.
        brenvik::platform::setMessageBoxHook([&](QWidget*, const brenvik::platform::MessageBoxRequest& request) {
            boxes << request.text;
            return QMessageBox::Ok;
        });

        {
            MainWindow window;
            window.show();
            window.checkUpdate();
            auto* dialog = window.findChild<UpdateDialog*>();
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            // Both a timer not yet created and a stopped one count as waiting.
            QVERIFY(!window.updateCheckTimer() || !window.updateCheckTimer()->isActive());

            window.checkUpdate();
            QCOMPARE(window.findChildren<UpdateDialog*>().size(), 1);
            // The second check adds no dialog but does set the timer going again.
            QVERIFY(window.updateCheckTimer()->isActive());

            // The checks below do not wait, so download, installation and closing must all be done
            // when click() returns.
            dialog->updateButton()->click();
            // Checked first, so that a failed update reports the text of its box.
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
            // The window only asks for the restart; the call to restartProgram() is made here and
            // ends in the hook.
            QVERIFY(window.isRestartRequired());
            QVERIFY(!window.isVisible());
            if (window.isRestartRequired())
                brenvik::platform::restartProgram();
        }
        QCOMPARE(started, QStringList{program});
        QCOMPARE(readAll(program), readAll(PayloadPath));
        // The replaced program is kept beside the new one, with its appended bytes.
        QCOMPARE(readAll(program + ".old"), oldBytes);
    }

    // An offer that does not download installs nothing; the hourly timer runs again.
    void failedUpdateRestartsTheTimer()
    {
        setDefaultServiceUrlForTesting(standin->selfUrl());   // plain http: refused
        QTemporaryDir install;
        const QString program = install.filePath(QStringLiteral("brenvik"));
        QVERIFY(QFile::copy(PayloadPath, program));
        brenvik::platform::setProgramPath(program);
        QStringList boxes;
        brenvik::platform::setMessageBoxHook([&](QWidget*, const brenvik::platform::MessageBoxRequest& request) {
            boxes << request.text;
            return QMessageBox::Ok;
        });
        MainWindow window;
        window.checkUpdate();
        auto* dialog = window.findChild<UpdateDialog*>();
        QVERIFY(dialog);
        dialog->updateButton()->click();
        // The refusal is told to the user in exactly one box.
        QCOMPARE(boxes.size(), 1);
        QVERIFY(!window.isRestartRequired());
        QVERIFY(window.updateCheckTimer()->isActive());
        QCOMPARE(readAll(program), readAll(PayloadPath));
        // The program here is an exact copy of the payload, so its bytes alone would not reveal a
        // replacement; the absence of the ".old" file does.
        QVERIFY(!QFile::exists(program + ".old"));
    }
};

BRENVIK_TEST_MAIN(TestWindowEvents)
#include "tst_windowevents.moc"
