// The camera list as the main window loads it after the login, against the
// service stand-in: while "/api/getCameras" is on its way the operator sees
// the loading window and the busy cursor; a list that does not come, or
// comes broken, ends in an error box over the window with an empty list.

#include "idlestreamthread.h"

#include "mainwindow/loadingwindow.h"
#include "mainwindow/mainwindow.h"
#include "platform/messagebox.h"
#include "service/servicesession.h"
#include "standin/standinserver.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QTimer>

Q_DECLARE_METATYPE(StandinServer::Reply)

namespace {

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

const QString CamerasPath = QStringLiteral("/api/getCameras");

} // namespace

class TestCameraLoading : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(1);
    }

    void cleanup()
    {
        brenvik::platform::setMessageBoxHook(nullptr);
        standin->clearOverrides();
        standin->removeHandler(CamerasPath);
        setApiRequestTimeout(0);
        fakeScreens.remove();
    }

    void cleanupTestCase() { MainWindow::setStreamThreadFactory(nullptr); }

    void loadingThenWindowOrError_data()
    {
        using Reply = StandinServer::Reply;
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("slow list") << 1500 << 0 << false << Reply() << QString();
        QTest::newRow("time-out") << 5000 << 700 << false << Reply() << QStringLiteral("Сервер не ответил");
        QTest::newRow("broken JSON") << 600 << 0 << true << Reply::raw(200, "application/json", "[{\"CameraID\": 10")
                                     << QString();
        QTest::newRow("error object") << 600 << 0 << true << Reply::error(7, QStringLiteral("Нет доступа"))
                                      << QStringLiteral("Нет доступа");
        QTest::newRow("HTTP error") << 600 << 0 << true
                                    << Reply::json(QJsonObject{{"Error", "Сервис недоступен"}}, 503)
                                    << QStringLiteral("Service Unavailable");
        QTest::newRow("not a list") << 600 << 0 << true << Reply::json(QJsonObject{{"Cameras", 1}})
                                    << QStringLiteral("неверный список камер");
    }

    void loadingThenWindowOrError()
    {
        using Reply = StandinServer::Reply;
        QFETCH(int, delayMs);
        QFETCH(int, timeoutMs);
        QFETCH(bool, broken);
        QFETCH(Reply, reply);
        QFETCH(QString, error);
        const bool fails = broken || timeoutMs > 0;
        if (broken) {
            reply.delayMs = delayMs;
            standin->setHandler(CamerasPath, [reply](const StandinServer::Request&) { return reply; });
        } else {
            standin->setDelay(CamerasPath, delayMs);
        }
        if (timeoutMs > 0)
            setApiRequestTimeout(timeoutMs);
        QStringList boxes;
        brenvik::platform::setMessageBoxHook([&boxes](QWidget*, const brenvik::platform::MessageBoxRequest& request) {
            boxes << request.title + QLatin1Char('|') + request.text;
            return QMessageBox::Ok;
        });

        // What the screen shows while the window is being made.
        bool loadingSeen = false;
        bool busyCursor = false;
        QString text;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] {
            if (LoadingWindow* loading = LoadingWindow::shown()) {
                loadingSeen = loadingSeen || loading->isVisible();
                text = loading->label()->text();
            }
            busyCursor = busyCursor
                         || (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
        });
        probe.start(20);

        MainWindow window;
        probe.stop();
        QVERIFY(loadingSeen);
        QVERIFY(busyCursor);
        QCOMPARE(text, QStringLiteral("Загрузка списка камер…"));
        QVERIFY(!LoadingWindow::shown());
        QVERIFY(!QApplication::overrideCursor());

        window.show();
        if (!fails) {
            QCOMPARE(window.cameras().size(), StandinServer::demoCameras().size());
            QTest::qWait(50);
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
            return;
        }
        QVERIFY(window.cameras().isEmpty());
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("Ошибка|Не удалось загрузить список камер: ")),
                 qPrintable(boxes.first()));
        QVERIFY2(boxes.first().contains(error), qPrintable(boxes.first()));
        QVERIFY(window.isEnabled());
    }
};

BRENVIK_TEST_MAIN(TestCameraLoading)
#include "tst_cameraloading.moc"
