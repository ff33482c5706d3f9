// The bounds on outside input that are sized from the largest real data, one
// table each: the busiest real account's data passes whole, what is just
// past the bound is cut or refused with its reason, and the program goes on.
// Real sockets and the stand-in throughout; the real widgets where the
// effect is on screen (the timeline of a busy day, the events panel's line).

#include "analytics/vaserver.h"
#include "archive/archivepanel.h"
#include "archive/archivetimeline.h"
#include "downloads/overlaythread.h"
#include "downloads/watermarkpicture.h"
#include "events/eventsthread.h"
#include "events/eventswidget.h"
#include "events/onlineeventstream.h"
#include "events/onlineeventsthread.h"
#include "idlestreamthread.h"
#include "mainwindow/mainwindow.h"
#include "service/outsidehtmlbrowser.h"
#include "service/servicesession.h"
#include "standin/demooperations.h"
#include "support/imageruns.h"
#include "support/picturehead.h"
#include "support/stallprobe.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "transport/maxima.h"
#include "transport/readers.h"
#include "windowcase.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace maxima = transport::maxima;

const QString EventsPath = QStringLiteral("/api/getEvents");
const QString OnlinePath = QStringLiteral("/event/online");
const QDate Day(2024, 3, 1);

const QRgb Sentinel = qRgb(1, 2, 3);
const QRgb Motion = qRgb(0x18, 0x92, 0xe0);
const QRgb Unavailable = qRgb(0xff, 0x00, 0x00);
constexpr int BarColumn = 8;

int demoCamera()
{
    return StandinServer::demoCameras().first().toObject().value("CameraID").toInt();
}

// Keeps the lines of the events' and the online client's logs, and drops
// the web API's two lines a request (thousands of them here).
class EventsLog
{
public:
    EventsLog() { previous_ = qInstallMessageHandler(&EventsLog::handle); }
    ~EventsLog() { qInstallMessageHandler(previous_); }
    EventsLog(const EventsLog&) = delete;
    EventsLog& operator=(const EventsLog&) = delete;

    static QStringList lines(const QString& start)
    {
        QMutexLocker lock(&mutex_);
        QStringList found;
        for (const QString& line : std::as_const(lines_))
            if (line.startsWith(start))
                found << line;
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg) {
            if (previous_)
                previous_(type, context, message);
            return;
        }
        if (message.startsWith(QLatin1String("events ")) || message.startsWith(QLatin1String("OnlineEventsThread:"))) {
            QMutexLocker lock(&mutex_);
            lines_ << message;
        }
    }
    static inline QMutex mutex_;
    static inline QStringList lines_;
    static inline QtMessageHandler previous_ = nullptr;
};

// A service whose pages of the day never end: below every UpperID another
// full page, the events spread over the day by their ids; polls get none.
StandinServer::Reply endlessPage(const StandinServer::Request& r, qint64 dayStart, int cameraId)
{
    constexpr quint64 Top = 9000000000ULL;
    if (r.field("LowerID").toULongLong() != 0)
        return StandinServer::Reply::json(QJsonArray());
    const quint64 upper = r.field("UpperID").toULongLong();
    const quint64 top = upper == 0 ? Top : upper;
    QJsonArray page;
    for (int i = 0; i < r.field("Count").toInt(); ++i) {
        const quint64 id = top - quint64(i);
        page.append(QJsonObject{{"ID", double(id)},
                                {"Time", double(dayStart + qint64(id % 86400))},
                                {"CameraID", cameraId},
                                {"EventSubjectID", 126},
                                {"Duration", 30},
                                {"Name", QStringLiteral("Движение")},
                                {"Message2", QString()},
                                {"Visualize", 0}});
    }
    return StandinServer::Reply::json(page);
}

// With BRENVIK_SHOTS_DIR set (a run under X by hand), the widget as the
// display shows it, kept there to be looked at.
void keepShot(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("BRENVIK_SHOTS_DIR");
    if (!dir.isEmpty())
        widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Sentinel);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// One online event as the stream carries it (NUL-terminated).
QByteArray onlineEvent(int n)
{
    const QJsonObject o{{"CameraID", QString::number(1 + n % 7)},
                        {"EventSubjectName", QStringLiteral("Движение")},
                        {"CreationDate", "2024-07-16 10:20:30"},
                        {"N", n}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + QByteArray(1, '\0');
}

QByteArray chunk(const QByteArray& bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

qint64 frozenClock()
{
    return 1000;
}

FFmpegThread* makeIdleThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// Once `bound` passes without done(), opens a FIFO for writing and closes
// it again, over and over until done(): a reader that blocked on it gets
// its end (each time it opens it) and the test its failure, instead of
// hanging. Nothing happens when done() comes first.
class FifoWatchdog
{
public:
    FifoWatchdog(const QString& path, std::chrono::seconds bound)
        : thread_([this, path = path.toLocal8Bit(), bound] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (cv_.wait_for(lock, bound, [this] { return done_; }))
                  return;
              fired_ = true;
              do {
                  const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0)
                      ::close(fd);
              } while (!cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; }));
          })
    {
    }
    ~FifoWatchdog() { done(); }
    bool done()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return !fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

QString picture(const QTemporaryDir& dir, const QString& name, const QSize& size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    return image.save(path) ? path : QString();
}

} // namespace

class TestRealDataBounds : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    std::shared_ptr<DemoOperations> demo;
    CaseMonitors fakeScreens;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        standin->setTimeOffset(10800);
        getCurrentTime();
        setApiStopPollInterval(10);
        EventsThread::setDefaultPollWait(10, 3);
        MainWindow::setStreamThreadFactory(&makeIdleThread);
    }

    void init()
    {
        demo = DemoOperations::install(*standin.server());
        standin.beginCase();
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fakeScreens.remove();
        const bool idle = standin.endCase();
        const QString left = standin.lastError();
        standin->removeHandler(EventsPath);
        standin->removeHandler(OnlinePath);
        standin->clearOverrides();
        standin->clearRequests();
        OnlineEventRate::setClockForTesting(nullptr);
        QVERIFY2(idle, qPrintable(left));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        EventsThread::setDefaultPollWait(EventsThread::DefaultWaitSliceMs, EventsThread::DefaultWaitSlices);
        demo.reset();
        standin.stop();
    }

    // A day's events, loaded page by page: the busiest real day whole, its
    // marks over the whole day; a service whose pages never end is cut at
    // the bound (twice the busiest day) with a log line, its newest kept.
    void dayOfEvents_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<int>("expected");
        QTest::newRow("the busiest day: 1 000 000 events") << false << int(maxima::DayEvents);
        QTest::newRow("pages without end: cut at 2 000 000") << true << EventsThread::MaxDayEvents;
    }

    void dayOfEvents()
    {
        QFETCH(bool, endless);
        QFETCH(int, expected);
        const int camera = demoCamera();
        const qint64 dayStart = QDateTime(Day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - standin->timeOffsetSeconds();
        if (endless)
            standin->setHandler(EventsPath, [=](const StandinServer::Request& r) { return endlessPage(r, dayStart, camera); });
        else
            demo->setGeneratedEventDay(Day, expected, {camera}, 1);
        const EventsLog log;
        ArchiveTimeline timeline;
        timeline.resize(50, 700);
        timeline.updateCurrentTime(QDateTime(Day.addDays(1), QTime(12, 0)));
        timeline.show();
        const brenvik::test::StallProbe probe;
        timeline.setCamera(camera, Day);
        QVERIFY(timeline.eventsThread());
        // The day is loaded whole (in the row past the bound, up to it) at the last hand-over.
        QTRY_COMPARE_WITH_TIMEOUT(timeline.eventList().size(), expected, 600000);
        const EventList list = timeline.eventList();
        QCOMPARE(list.size(), expected);
        const quint64 newest = endless ? 9000000000ULL : quint64(expected);
        QCOMPARE(list.record(list.size() - 1).id(), newest);
        QCOMPARE(list.record(0).id(), newest - quint64(expected) + 1);
        const QStringList cut = EventsLog::lines(QStringLiteral("events paging: the day's bound"));
        QCOMPARE(cut.size(), endless ? 1 : 0);
        // The window took what came as it came, no more than a moment's work at a time.
        QVERIFY2(probe.longestBusyMs() < 500, qPrintable(QString::number(probe.longestBusyMs())));

        // The marks cover the day, top to bottom.
        keepShot(timeline, endless ? QStringLiteral("timeline-cut") : QStringLiteral("timeline-busiest-day"));
        const QImage image = render(timeline);
        const TimelineScale scale = timeline.scale();
        const int top = int(scale.y(0)) + 1;
        const int bottom = int(scale.y(86400)) - 1;
        int marked = 0;
        for (int y = top; y <= bottom; ++y) {
            const QRgb c = image.pixel(BarColumn, y);
            marked += c == Motion || c == Unavailable;
        }
        const int rows = bottom - top + 1;
        QVERIFY2(marked >= rows * 95 / 100, qPrintable(QStringLiteral("%1 of %2 rows").arg(marked).arg(rows)));
        QVERIFY(brenvik::test::runs(image, BarColumn, Motion).first().first <= top + 2);
        QVERIFY(brenvik::test::runs(image, BarColumn, Motion).last().second >= bottom - 2);
        timeline.clear();
    }

    // One poll cycle takes what twice the busiest stream of events brings
    // in the minute between cycles; past that, the newest are taken and
    // the cut is logged.
    void pollCycle_data()
    {
        QTest::addColumn<int>("arriving");
        QTest::newRow("120 000 new events: the bound") << EventsThread::MaxPollEvents;
        QTest::newRow("120 001 new events") << EventsThread::MaxPollEvents + 1;
    }

    void pollCycle()
    {
        QFETCH(int, arriving);
        constexpr int Known = 100;
        const int taken = std::min(arriving, EventsThread::MaxPollEvents);
        demo->setGeneratedEventDay(Day, Known, {demoCamera()}, 1);
        const EventsLog log;
        // All cameras: the poll asks from one past the newest known.
        EventsThread thread(0, Day);
        QSignalSpy loaded(&thread, &EventsThread::newEventsLoaded);
        thread.start();
        QTRY_COMPARE(thread.eventList().size(), Known);
        demo->setGeneratedEventDay(Day, Known + arriving, {demoCamera()}, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 300000);
        QCOMPARE(loaded.first().at(0).toInt(), taken);
        const EventList list = thread.eventList();
        QCOMPARE(list.size(), Known + taken);
        QCOMPARE(list.record(list.size() - 1).id(), quint64(Known + arriving));
        QCOMPARE(list.record(Known).id(), quint64(Known + arriving - taken + 1));
        QCOMPARE(EventsLog::lines(QStringLiteral("events poll: the bound")).size(), arriving > taken ? 1 : 0);
        thread.stop();
        QVERIFY(thread.wait(30000));
    }

    // The online events' list holds a minute of the busiest stream; what no
    // longer fits goes, the oldest first, and is counted.
    void onlineEventList_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("arriving");
        QTest::newRow("a minute of the busiest stream at once") << 0 << OnlineEventList::MaxEvents;
        QTest::newRow("one more at once") << 0 << OnlineEventList::MaxEvents + 1;
        QTest::newRow("a full list and one more") << OnlineEventList::MaxEvents << 1;
        QTest::newRow("a full list and a thousand more") << OnlineEventList::MaxEvents << 1000;
    }

    void onlineEventList()
    {
        QFETCH(int, before);
        QFETCH(int, arriving);
        const auto events = [](int from, int count) {
            QList<QJsonObject> list;
            for (int n = from; n < from + count; ++n)
                list << QJsonObject{{"CameraID", QString::number(1 + n % 7)}, {"N", n}};
            return list;
        };
        OnlineEventList list;
        int dropped = -1;
        QCOMPARE(list.append(events(0, before), &dropped), before);
        QCOMPARE(dropped, 0);
        QCOMPARE(list.append(events(before, arriving), &dropped), arriving);
        const int all = before + arriving;
        QCOMPARE(dropped, std::max(0, all - OnlineEventList::MaxEvents));
        QCOMPARE(list.events().size(), all - dropped);
        QCOMPARE(list.events().first().toObject().value("N").toInt(), dropped);
        QCOMPARE(list.events().last().toObject().value("N").toInt(), all - 1);
    }

    // The reader hands on at most ten seconds of the busiest stream at once
    // (the rate's clock stands still here): a burst of that reaches the list
    // whole; one more is dropped, logged with its count and counted on the
    // events panel's line.
    void onlineBurst_data()
    {
        QTest::addColumn<int>("burst");
        QTest::newRow("ten seconds of the busiest stream at once") << OnlineEventRate::BurstEvents;
        QTest::newRow("one more") << OnlineEventRate::BurstEvents + 1;
    }

    void onlineBurst()
    {
        QFETCH(int, burst);
        const int dropped = std::max(0, burst - OnlineEventRate::BurstEvents);
        OnlineEventRate::setClockForTesting(&frozenClock);
        QByteArray body;
        for (int n = 0; n < burst; ++n)
            body += onlineEvent(n);
        auto served = std::make_shared<std::atomic<int>>(0);
        standin->setSocketHandler(OnlinePath, [body, served](const StandinServer::Request&, QTcpSocket* socket) {
            // The burst on the first request; later ones stay open without data.
            socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            if ((*served)++ == 0)
                socket->write(chunk(body));
        });
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        const EventsLog log;
        MainWindow window;
        EventsWidget* panel = window.archivePanel()->eventsWidget();
        QVERIFY(panel);
        int user = 0;
        OnlineEventsThread* client = window.startOnlineEventsThread(&user);
        QVERIFY(client);
        // What waits past the rate goes where it is read, whichever piece brought it.
        QTRY_COMPARE_WITH_TIMEOUT(client->events().size(), burst - dropped, 60000);
        if (dropped == 0) {
            QCOMPARE(client->events().first().toObject().value("N").toInt(), 0);
            QCOMPARE(client->events().last().toObject().value("N").toInt(), burst - 1);
        }
        QCOMPARE(client->droppedEvents(), qint64(dropped));
        QCOMPARE(panel->droppedEvents(), qint64(dropped));
        QCOMPARE(panel->droppedLabel()->isVisibleTo(panel), dropped > 0);
        if (dropped > 0) {
            QCOMPARE(panel->droppedLabel()->text(), QStringLiteral("Пропущено событий: 1"));
            QCOMPARE(EventsLog::lines(QStringLiteral("OnlineEventsThread: 1 events dropped")).size(), 1);
            if (!qEnvironmentVariableIsEmpty("BRENVIK_SHOTS_DIR")) {
                window.archivePanel()->resize(400, 700);
                window.archivePanel()->show();
                panel->resize(300, 400);
                panel->show();
                keepShot(*panel, QStringLiteral("events-panel-dropped"));
            }
        }
        window.stopOnlineEventsThread(&user);
        QVERIFY(!window.isOnlineEventsThreadRunning());
    }

    // The relay feeds a few other instances: sixteen clients are held and
    // fed; the seventeenth is closed at once, and counted.
    void relayClients_data()
    {
        QTest::addColumn<int>("clients");
        QTest::newRow("16 clients") << VAServer::MaxClients;
        QTest::newRow("17 clients") << VAServer::MaxClients + 1;
    }

    void relayClients()
    {
        QFETCH(int, clients);
        VAServer server;
        QVERIFY(server.listen(0, QHostAddress::LocalHost));
        server.start();
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < clients; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            // One at a time: the first ones are held.
            QTRY_COMPARE(server.clientCount() + server.refusedCount(), i + 1);
        }
        const int held = std::min(clients, VAServer::MaxClients);
        QCOMPARE(server.clientCount(), held);
        QCOMPARE(server.refusedCount(), clients - held);
        for (int i = held; i < clients; ++i)
            QTRY_COMPARE(sockets.at(size_t(i))->state(), QAbstractSocket::UnconnectedState);
        const QJsonDocument document(QJsonObject{{"CameraID", 7}, {"Objects", QJsonArray{1, 2, 3}}});
        server.send(document);
        for (int i = 0; i < held; ++i) {
            QTcpSocket& s = *sockets.at(size_t(i));
            QTRY_VERIFY(s.bytesAvailable() >= 4);
            const quint32 length = qFromBigEndian<quint32>(s.peek(4).constData());
            QTRY_VERIFY(s.bytesAvailable() >= 4 + qint64(length));
            s.read(4);
            QCOMPARE(QJsonDocument::fromJson(s.read(length)), document);
            QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
        }
        server.stop();
    }

    // The service's version history is laid out up to its reader's bound;
    // one byte more shows why it is not.
    void versionHistory_data()
    {
        QTest::addColumn<int>("extra");
        QTest::newRow("256 KiB of history") << 0;
        QTest::newRow("one byte more") << 1;
    }

    void versionHistory()
    {
        QFETCH(int, extra);
        const qint64 bound = OutsideHtmlBrowser::maxHtmlBytes();
        QCOMPARE(bound, transport::bounds(transport::Reader::History).bodyBytes);
        const QString head = QStringLiteral("<html><body><p>Версия 2.0</p><p>");
        const QString end = QStringLiteral("</p></body></html>");
        const QString html = head + QString(int(bound + extra - head.toUtf8().size() - end.size()), 'x') + end;
        QCOMPARE(html.toUtf8().size(), bound + extra);
        OutsideHtmlBrowser browser;
        browser.setOutsideHtml(html);
        if (extra == 0)
            QVERIFY(browser.toPlainText().startsWith(QStringLiteral("Версия 2.0\n")));
        else
            QCOMPARE(browser.toPlainText(), QStringLiteral("История версий не показана: её текст больше 256 КиБ."));
    }

    // What the history names is loaded only from the program's own
    // resources: a device, a FIFO or a picture on this machine is never read.
    void historyLoadsNothingLocal_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("an image of /dev/zero") << QStringLiteral("zero");
        QTest::newRow("an image of a FIFO") << QStringLiteral("fifo image");
        QTest::newRow("a style sheet of a FIFO") << QStringLiteral("fifo style");
        QTest::newRow("a picture of this machine") << QStringLiteral("picture");
        QTest::newRow("a background of this machine") << QStringLiteral("background");
        QTest::newRow("the program's own picture") << QStringLiteral("own");
    }

    void historyLoadsNothingLocal()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QRgb local = qRgb(1, 200, 3);
        const QString localPicture = picture(dir, QStringLiteral("local.png"), QSize(48, 48), local);
        QVERIFY(!localPicture.isEmpty());
        const QString own = QStringLiteral("qrc:/images/1x1.png");
        // Each as a path and as a URL: Qt's image handler reads a path itself
        // when the document gives it no image.
        const QMap<QString, QString> named{
            {QStringLiteral("zero"), QStringLiteral("<img src=\"/dev/zero\"><img src=\"file:///dev/zero\">")},
            {QStringLiteral("fifo image"), QStringLiteral("<img src=\"%1\"><img src=\"file://%1\">").arg(fifo)},
            {QStringLiteral("fifo style"),
             QStringLiteral("<link rel=\"stylesheet\" href=\"%1\"><link rel=\"stylesheet\" href=\"file://%1\">")
                 .arg(fifo)},
            {QStringLiteral("picture"), QStringLiteral("<img src=\"%1\"><img src=\"file://%1\">").arg(localPicture)},
            {QStringLiteral("background"),
             QStringLiteral("<table background=\"%1\" width=\"200\" height=\"60\"><tr><td>x</td></tr></table>"
                            "<p style=\"background-image: url(file://%1)\">Список изменений</p>")
                 .arg(localPicture)},
            {QStringLiteral("own"), QStringLiteral("<img src=\"%1\">").arg(own)},
        };
        const qint64 before = brenvik::test::resetPeakResidentKiB();
        FifoWatchdog watchdog(fifo, std::chrono::seconds(30));
        OutsideHtmlBrowser browser;
        browser.resize(300, 200);
        browser.setOutsideHtml(QStringLiteral("<html><head>%1</head><body><p>Версия 2.0</p>%1</body></html>")
                                   .arg(named.value(kind)));
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        const QImage image = browser.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY2(watchdog.done(), "the FIFO was opened");
        const qint64 grown = brenvik::test::peakResidentKiB() - before;
        QVERIFY2(grown < 64 * 1024 + brenvik::test::heldFreedMemoryKiB(), qPrintable(QString::number(grown)));
        QVERIFY(browser.toPlainText().contains(QStringLiteral("Версия 2.0")));
        if (kind == QLatin1String("own")) {
            const QVariant loaded = browser.document()->resource(QTextDocument::ImageResource, QUrl(own));
            QCOMPARE(loaded.value<QImage>(), QImage(QStringLiteral(":/images/1x1.png")));
        }
        int localPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                localPixels += image.pixel(x, y) == local;
        QCOMPARE(localPixels, 0);
    }

    // The watermark picture: the largest picture played is taken for the
    // copy, either way round, one a point larger refused with its size; so
    // are a file past the file bound and what is no regular file. (The large
    // pictures are heads only: the bound reads no more.)
    void watermarkPicture_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qint64>("fileBytes");   // 0: as saved
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("reason");     // empty: taken; %1 the path
        const QString tooLarge = QStringLiteral("Изображение для водяного знака слишком большое: %1 точек, а оно "
                                                "должно быть не больше 7680×4320 точек — самой большой картинки, "
                                                "которую показывает программа");
        QTest::newRow("7680×4320: the largest played") << QSize(7680, 4320) << qint64(0) << false << QString();
        QTest::newRow("4320×7680: turned") << QSize(4320, 7680) << qint64(0) << false << QString();
        QTest::newRow("7681×4320") << QSize(7681, 4320) << qint64(0) << false << tooLarge.arg("7681×4320");
        QTest::newRow("4321×7680") << QSize(4321, 7680) << qint64(0) << false << tooLarge.arg("4321×7680");
        QTest::newRow("a file of 128 MiB") << QSize(64, 32) << watermark::MaxFileBytes << false << QString();
        QTest::newRow("a byte more") << QSize(64, 32) << watermark::MaxFileBytes + 1 << false
                                     << QStringLiteral("Файл изображения для водяного знака слишком большой (больше "
                                                       "128 МиБ): \"%1\"");
        QTest::newRow("a FIFO") << QSize() << qint64(0) << true
                                << QStringLiteral("Изображение для водяного знака не является обычным файлом: \"%1\"");
    }

    void watermarkPicture()
    {
        QFETCH(QSize, size);
        QFETCH(qint64, fileBytes);
        QFETCH(bool, fifo);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("знак.png"));
        if (fifo) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            if (size.width() * size.height() > 1024 * 1024)
                QVERIFY(brenvik::test::writePictureHead(path, size));
            else
                QCOMPARE(picture(dir, QStringLiteral("знак.png"), size, qRgb(200, 0, 0)), path);
            if (fileBytes > 0) {
                // Bytes after the picture's end: readers take the picture.
                QFile file(path);
                QVERIFY(file.open(QIODevice::Append));
                QVERIFY(file.resize(fileBytes));
            }
        }
        if (reason.contains(QLatin1String("%1")))
            reason = reason.arg(path);
        QCOMPARE(watermark::pictureRefusal(path), reason);

        // The copy checks it again as it starts: refused, or on to its input (none here).
        OverlayThread copy;
        copy.watermark = path;
        copy.output = dir.filePath(QStringLiteral("out.mp4"));
        copy.start();
        QVERIFY(copy.wait(30000));
        if (reason.isEmpty()) {
            QCOMPARE(copy.result(), 1);
            QVERIFY2(!copy.failure().contains(QStringLiteral("водяного знака")), qPrintable(copy.failure()));
        } else {
            QCOMPARE(copy.failure(), reason);
            QVERIFY(copy.result() < 0);
        }
        QVERIFY(!QFile::exists(copy.output));
    }
};

QTEST_MAIN(TestRealDataBounds)
#include "tst_realdatabounds.moc"
