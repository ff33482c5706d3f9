// The camera list as the main window loads it after the login, against the
// service stand-in: while "/api/getCameras" is on its way the operator sees
// the loading window and the busy cursor; a list that does not come, or
// comes broken, ends in an error box over the window with an empty list,
// its text in Russian and without the service's address.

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
#include <QTcpServer>
#include <QTimer>

Q_DECLARE_METATYPE(StandinServer::Reply)

namespace {

// The kind is ignored: each requested thread becomes an IdleStreamThread with the parameters it
// was asked for.
FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

const QString CamerasPath = QStringLiteral("/api/getCameras");

// A port of 127.0.0.1 that was free a moment ago: nothing listens on it.
quint16 closedPort()
{
    QTcpServer server;
    // Without a port argument the system picks a free one; the server's destructor releases it on
    // return, after the number has been read.
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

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
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        // Read before the resets and checked after them, since a failed check leaves the function
        // and the next row would inherit this one's handler, timeout and host.
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        brenvik::platform::setMessageBoxHook(nullptr);
        standin->clearOverrides();
        standin->removeHandler(CamerasPath);
        // Keeps the 700 ms of the time-out row from reaching later rows.
        setApiRequestTimeout(0);
        initApiHost(standin.hostPort());
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase() { MainWindow::setStreamThreadFactory(nullptr); }

    void loadingThenWindowOrError_data()
    {
        using Reply = StandinServer::Reply;
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("broken");
        // A column of this type needs the metatype declaration above.
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");   // the box's text after its opening words
        const QString wholeList;
        QTest::newRow("slow list") << 1500 << 0 << false << Reply() << wholeList;
        // The delay is far longer than the timeout, so the answer cannot win the race; the box
        // gives the 700 ms as 1 s.
        QTest::newRow("time-out") << 5000 << 700 << false << Reply()
                                  << QStringLiteral("Сервер не ответил за 1\u00a0с");
        // The text breaks off after its 16 characters, so the parse error is at position 16, its
        // end.
        QTest::newRow("broken JSON") << 600 << 0 << true << Reply::raw(200, "application/json", "[{\"CameraID\": 10")
                                     << QStringLiteral("Сервер прислал неверный ответ (ошибка разбора в позиции 16)");
        QTest::newRow("error object") << 600 << 0 << true << Reply::error(7, QStringLiteral("Нет доступа"))
                                      << QStringLiteral("Нет доступа");
        QTest::newRow("500 page") << 600 << 0 << true
                                  << Reply::html(500, "<html><body>Internal Server Error</body></html>")
                                  << QStringLiteral("Ошибка на стороне сервера (код ответа 500)");
        // The body's Error text is not what the box shows: without an error code beside it the
        // HTTP status decides the message, unlike in the error object row.
        QTest::newRow("503 without an error code") << 600 << 0 << true
                                                   << Reply::json(QJsonObject{{"Error", "Сервис недоступен"}}, 503)
                                                   << QStringLiteral("Ошибка на стороне сервера (код ответа 503)");
        // The body parses as JSON but is an object where an array is expected, so the message
        // differs from that of a parse error.
        QTest::newRow("not a list") << 600 << 0 << true << Reply::json(QJsonObject{{"Cameras", 1}})
                                    << QStringLiteral("Сервер прислал неверный список камер");
        // The service's address is a port nothing listens on.
        QTest::newRow("refused connection") << -1 << 0 << false << Reply()
                                            << QStringLiteral("Сервер отклонил соединение");
    }

    void loadingThenWindowOrError()
    {
        using Reply = StandinServer::Reply;
        QFETCH(int, delayMs);
        QFETCH(int, timeoutMs);
        QFETCH(bool, broken);
        QFETCH(Reply, reply);
        QFETCH(QString, error);
        const bool refused = delayMs < 0;
        // The slow list is the one row where this is false: its delay of 1500 ms comes without a
        // timeout.
        const bool fails = broken || timeoutMs > 0 || refused;
        if (refused) {
            initApiHost(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
        } else if (broken) {
            // A handler's reply carries its own delay; 600 ms leaves room for about 30 ticks of
            // the 20 ms probe.
            reply.delayMs = delayMs;
            standin->setHandler(CamerasPath, [reply](const StandinServer::Request&) { return reply; });
        } else {
            standin->setDelay(CamerasPath, delayMs);
        }
        if (timeoutMs > 0)
            setApiRequestTimeout(timeoutMs);
        // Declared before the window, so it outlives the window while the hook writes to it by
        // reference.
        QStringList boxes;
        brenvik::platform::setMessageBoxHook([&boxes](QWidget*, const brenvik::platform::MessageBoxRequest& request) {
            boxes << request.title + QLatin1Char('|') + request.text;
            // Answers at once in the operator's place, so the test does not wait for a click.
            return QMessageBox::Ok;
        });

        // What the screen shows while the window is being made.
        bool loadingSeen = false;
        bool busyCursor = false;
        QString text;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] {
            if (LoadingWindow* loading = LoadingWindow::shown()) {
                // Both flags stay set once seen, because later ticks may find the loading window
                // and the cursor gone.
                loadingSeen = loadingSeen || loading->isVisible();
                text = loading->label()->text();
            }
            busyCursor = busyCursor
                         || (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
        });
        probe.start(20);

        // The probe can tick in here only because events are processed while the constructor waits
        // for the list.
        MainWindow window;
        probe.stop();
        if (refused)
            initApiHost(standin.hostPort());
        // A refused connection fails faster than the probe looks.
        if (!refused) {
            QVERIFY(loadingSeen);
            QVERIFY(busyCursor);
            QCOMPARE(text, QStringLiteral("Загрузка списка камер…"));
        }
        // Both must be gone when the constructor returns, after a failed load too.
        QVERIFY(!LoadingWindow::shown());
        QVERIFY(!QApplication::overrideCursor());

        window.show();
        if (!fails) {
            QCOMPARE(window.cameras().size(), StandinServer::demoCameras().size());
            // Gives a box that is queued rather than shown at once time to arrive before the check
            // that there is none.
            QTest::qWait(50);
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
            return;
        }
        QVERIFY(window.cameras().isEmpty());
        // The box may come only once the event loop runs, so its arrival is waited for.
        QTRY_COMPARE(boxes.size(), 1);
        // In Russian, and without the service's address.
        QCOMPARE(boxes.first(), QStringLiteral("Ошибка|Не удалось загрузить список камер: ") + error);
        QVERIFY(window.isEnabled());
    }
};

BRENVIK_TEST_MAIN(TestCameraLoading)
#include "tst_cameraloading.moc"
