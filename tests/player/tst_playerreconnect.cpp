// How a camera tile follows its stream: the texts of the reconnect schedule,
// the archive-not-found offer, the label's links and the demo mode's walk,
// with scripted stream threads; then a real stand-in stream that is dropped
// and restored under a playing tile (the schedule itself is the stream
// controller's, tested without a tile).

#include "fakeplayerhost.h"
#include "scriptedthread.h"
#include "support/testenvironment.h"

#include "service/apicaller.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "platform/settingsstores.h"
#include "player/audiobutton.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "player/playerhost.h"
#include "player/playertexts.h"
#include "player/ptzbutton.h"
#include "playertestsupport.h"
#include "standin/demooperations.h"
#include "standin/streamserver.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// The tests compare this markup whole, either right after the reason and a line break or as the
// end of the label's text, so a change of its style or wording in the player must be made here
// too.
const QString RetryLink = QStringLiteral(
    "<a href=\"#\" style=\"text-decoration: underline; font-size: 10pt; color: #cccccc;\">"
    "Нажмите, чтобы повторить попытку</a>");

// A player together with the factory that supplies its stream threads. The factory records what
// the player opens in its made list, so a test can count the openings and read the parameters of
// each.
struct Tile
{
    explicit Tile(PlayerHost* host = nullptr)
        : player(std::make_unique<FFmpegPlayer>(host))
    {
        // The factory has to be in place before the first open, because the player asks it for a
        // thread when a stream is opened.
        player->setStreamThreadFactory(factory.function());
        player->resize(400, 300);
    }
    // The arrow reaches the player's own methods, while the dot reaches the helpers. So
    // tile.open(5) fills in the usual arguments, and tile->open(...) takes the full list.
    FFmpegPlayer* operator->() const { return player.get(); }

    // With a null start the tile plays live, otherwise it plays the archive from that moment. The
    // speed is fixed at 1.0; a test that needs PTZ from the outset calls the player's full open
    // instead.
    void open(int cameraId, const QDateTime& start = QDateTime(), const QString& name = QStringLiteral("Камера"),
              bool fullscreen = false)
    {
        player->open(cameraId, start, name, false, false, false, QJsonArray(), true, fullscreen, QJsonObject(), 1.0);
    }
    QLabel* label() const { return player->videoLabel(); }

    // Declared before the player, so it is built first and destroyed last: members go in reverse
    // order, and the player still has its factory while it is torn down.
    ThreadFactory factory;
    std::unique_ptr<FFmpegPlayer> player;
};

// A marker picture. Tests put it on the label before an event and then look whether the event has
// left it there or cleared it.
QPixmap filled(const QColor& color)
{
    QPixmap pixmap(64, 36);
    pixmap.fill(color);
    return pixmap;
}

// A QLabel holds either a text or a pixmap, and setting one drops the other, so a label that shows
// a message gives a null pixmap here.
bool hasPicture(const QLabel* label)
{
    return !label->pixmap(Qt::ReturnByValue).isNull();
}

// Zero stands for no picture. A pixmap with new contents has a new cache key, so a key that is
// neither 0 nor the one read earlier means that another frame has been shown.
qint64 pictureKey(const QLabel* label)
{
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    return pixmap.isNull() ? 0 : pixmap.cacheKey();
}

// The interval is one hour plus 0 to 59 whole seconds: 3617000 passes, while 3617500 (half a
// second) and 3660000 (a full minute more) do not. Tests therefore check the range and not one
// exact value.
bool isHourly(int interval)
{
    return interval >= 3600000 && interval <= 3659000 && interval % 1000 == 0;
}

// Malformed text gives an empty object and no error, so a typing mistake in a record shows up only
// as a failed check later in the test.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// Tests built on Tile take their streams from its factory and deliver errors by hand, through
// onError or the signal of the last thread made. The two tests at the end play real streams from a
// local server and break them there. Both kinds may shorten waits through the static interval map
// of FFmpegPlayer, which all tiles share, so that map and the stored settings are put back around
// each test.
class TestPlayerReconnect : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every data row as well, so no row sees the settings or globals of
    // the one before.
    void init()
    {
        // Without this the ShowFps switched on by one test would give the tiles of later tests a
        // stream info label.
        brenvik::test::clearSettings();
        decoderType = -1;
        FFmpegPlayer::setTimerIntervalMap(nullptr);
    }
    // A failed check returns from the test at once, so the reset cannot stand at the end of a test
    // body. A map left behind would go on shortening the timers of other tiles.
    void cleanup() { FFmpegPlayer::setTimerIntervalMap(nullptr); }

    // What the label shows at attempts 1 to 22 of one error in a row, each
    // followed by the timer's reopen (the schedule is the stream controller's).
    void retryTextsOverTwentyTwoAttempts_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("retryText");  // what stands before the link at attempts 11 to 20
        QTest::addColumn<bool>("offersRetry");   // the "lost_connection" property is set
        QTest::addColumn<bool>("keepsPicture");  // the label keeps what it shows at the other attempts
        QTest::newRow("lost connection") << QStringLiteral("lost_connection")
                                         << QStringLiteral("Ошибка получения данных от сервера") << true << false;
        // The one error here that leaves the picture on the label outside the retry range. Its
        // code has no wording of its own, so it appears as it is before the link.
        QTest::newRow("not connected") << QStringLiteral("not_connected") << QStringLiteral("not_connected")
                                       << false << true;
        // An error without a text still needs something before the link, hence the fallback
        // sentence.
        QTest::newRow("empty") << QString() << QStringLiteral("Камера не отвечает") << false << false;
        QTest::newRow("service text") << QStringLiteral("Камера отключена") << QStringLiteral("Камера отключена")
                                      << false << false;
        // The label renders rich text, so markup inside an error has to be escaped to appear as
        // plain characters. The link in this row has the same target as the tile's own retry link,
        // and unescaped it would be a second link that gives the same activation.
        QTest::newRow("service markup") << QStringLiteral("<img src=\"file:///etc/passwd\"><a href=\"#\">x</a>")
                                        << QStringLiteral("&lt;img src=&quot;file:///etc/passwd&quot;&gt;&lt;a "
                                                          "href=&quot;#&quot;&gt;x&lt;/a&gt;")
                                        << false << false;
    }
    // Runs one tile through 22 errors in a row and checks the label after each. Attempts 1 to 10
    // show no text, 11 to 20 show the reason with the retry link, and 21 and 22 show no text
    // again.
    void retryTextsOverTwentyTwoAttempts()
    {
        QFETCH(QString, error);
        QFETCH(QString, retryText);
        QFETCH(bool, offersRetry);
        QFETCH(bool, keepsPicture);
        Tile tile;
        tile.open(5);
        for (int n = 1; n <= 22; ++n) {
            const QByteArray at = "attempt " + QByteArray::number(n);
            // Setting a pixmap also removes the text of the attempt before, so what the checks
            // below find on the label is the work of this one error.
            tile.label()->setPixmap(filled(Qt::green));
            tile->onError(5, error);
            QVERIFY2(tile->reconnectAttempts() == n, at);

            // Both ends count: attempt 10 is still silent, 11 is the first with the link, 20 the
            // last, and 21 is silent again.
            const bool retry = n >= 11 && n <= 20;
            if (retry) {
                QVERIFY2(!hasPicture(tile.label()), at);
                QCOMPARE(tile.label()->text(), retryText + QStringLiteral("<br/>") + RetryLink);
            } else if (keepsPicture) {
                QVERIFY2(hasPicture(tile.label()), at);
            } else {
                QVERIFY2(!hasPicture(tile.label()) && tile.label()->text().isEmpty(), at);
            }
            // There is no upper bound here, unlike for the text: once set at attempt 11, the
            // property is still there at 21 and 22, when the link is no longer shown.
            const bool propertySet =
                tile.label()->property(player::LostConnectionProperty).toString() == QLatin1String("lost_connection");
            QVERIFY2(propertySet == (offersRetry && n >= 11), at);

            // The timer fires: a live tile reopens the camera, keeping what the label shows.
            if (n <= 20) {
                // The timer's slot is called directly, so nothing waits for the real interval. It
                // is left out after attempts 21 and 22, so those two errors arrive with no reopen
                // between them.
                const QString shown = tile.label()->text();
                const int made = tile.factory.made.size();
                tile->onReconnectTimer();
                QVERIFY2(tile.factory.made.size() == made + 1, at);
                QCOMPARE(tile.label()->text(), shown);
                // The property marks a reopen in progress and has to be back to false afterwards,
                // or a later open would be taken for a reconnect too.
                QVERIFY2(!tile.label()->property(player::ReconnectProperty).toBool(), at);
            }
        }
    }

    // Just one row is exactly a valid date and time. The others each spoil one thing, and all of
    // them must be treated as an ordinary error text.
    void archiveNotFound_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("offersArchive");
        QTest::newRow("bare date and time") << QStringLiteral("2021-03-04 05:06:07") << true;
        QTest::newRow("one character longer") << QStringLiteral("2021-03-04 05:06:07Z") << false;
        // A regular expression ending in a dollar sign would still match before a final newline,
        // so this row requires a match of the entire string.
        QTest::newRow("trailing newline") << QStringLiteral("2021-03-04 05:06:07\n") << false;
        QTest::newRow("leading blank") << QStringLiteral(" 2021-03-04 05:06:07") << false;
        // The shape is right, but there is no month 13 and no day 45, so a check of the digits'
        // pattern alone is not enough.
        QTest::newRow("no such date") << QStringLiteral("2021-13-45 05:06:07") << false;
    }
    // Opens the archive at 01:00 and reports an error that may name 05:06:07 as the nearest
    // recording. A valid time becomes an offer and is not counted as a failure; anything else is a
    // failed attempt with a retry after one second.
    void archiveNotFound()
    {
        QFETCH(QString, error);
        QFETCH(bool, offersArchive);
        Tile tile;
        const QDateTime start(QDate(2021, 3, 4), QTime(1, 0));
        tile.open(5, start);
        // Read before the error, since an archive offer must leave the interval exactly as the
        // open set it.
        const int hourly = tile->reconnectInterval();
        tile.label()->setPixmap(filled(Qt::green));
        QSignalSpy selected(tile.player.get(), &FFmpegPlayer::dateTimeSelected);
        QSignalSpy lost(tile.player.get(), &FFmpegPlayer::connectionLost);

        tile->onError(5, error);
        const QDateTime nearest(QDate(2021, 3, 4), QTime(5, 6, 7));
        if (offersArchive) {
            QCOMPARE(tile.label()->text(),
                     QStringLiteral("Архив не найден<br/><a href=\"#\" style=\"text-decoration: underline; "
                                    "font-size: 10pt; color: #cccccc;\">Нажмите, чтобы открыть ближайший архив "
                                    "в<br/>05:06:07 04.03.2021</a>"));
            QCOMPARE(tile.label()->property(player::DateTimeProperty).toDateTime(), nearest);
            QCOMPARE(tile->reconnectAttempts(), 0);
            QCOMPARE(tile->reconnectInterval(), hourly);
        } else {
            // An archive that did not open: the tile says so at once, and offers to try again there.
            QVERIFY(!hasPicture(tile.label()));
            const QString text = tile.label()->text();
            QVERIFY2(text.contains(QStringLiteral("05:06:07")) && text.endsWith(QStringLiteral("<br/>") + RetryLink),
                     qPrintable(text));
            QVERIFY(tile.label()->property(player::DateTimeProperty).toDateTime().isNull());
            QCOMPARE(tile->reconnectAttempts(), 1);
            QCOMPARE(tile->reconnectInterval(), 1000);
        }

        // The link's target is the same in both cases, so the label's properties decide which
        // signal goes out: dateTimeSelected with the offered time, or connectionLost.
        emit tile.label()->linkActivated(QStringLiteral("#"));
        QCOMPARE(lost.count(), offersArchive ? 0 : 1);
        QCOMPARE(selected.count(), offersArchive ? 1 : 0);
        if (offersArchive)
            QCOMPARE(selected.at(0).at(0).toDateTime(), nearest);

        // Its timer opens a failed archive again at the same moment, not one with a nearest archive.
        const int made = tile.factory.made.size();
        tile->onReconnectTimer();
        QCOMPARE(tile.factory.made.size(), made + (offersArchive ? 0 : 1));
        QCOMPARE(tile.factory.made.constLast().params.start, start);
        // In the failed case the interval was 1000 and the reopen has set it back to about an
        // hour; in the offered case it never left that range.
        QVERIFY(isHourly(tile->reconnectInterval()));
    }

    void retryLinkSendsConnectionLostOnce()
    {
        Tile tile;
        tile.open(5);
        // Eleven is the least number of errors that brings up the retry offer, as the first ten
        // show no text.
        for (int i = 0; i < 11; ++i)
            tile->onError(5, QStringLiteral("lost_connection"));
        QSignalSpy selected(tile.player.get(), &FFmpegPlayer::dateTimeSelected);
        QSignalSpy lost(tile.player.get(), &FFmpegPlayer::connectionLost);

        emit tile.label()->linkActivated(QStringLiteral("#"));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(selected.count(), 0);
        // The click uses up the offer by clearing the property, which is why a second click no
        // longer counts as a lost connection.
        QCOMPARE(tile.label()->property(player::LostConnectionProperty).toString(), QString());
        // The same text clicked again only asks for a null time.
        emit tile.label()->linkActivated(QStringLiteral("#"));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(selected.count(), 1);
        QVERIFY(selected.at(0).at(0).toDateTime().isNull());
    }

    // A retry offer that was never clicked must not take over a later archive link.
    void archiveLinkAfterAnOldRetryOffer()
    {
        Tile tile;
        tile.open(5);
        for (int i = 0; i < 11; ++i)
            tile->onError(5, QStringLiteral("lost_connection"));
        // The stream recovers without a click on the link. Had the offer's property stayed on the
        // label, the later click would send connectionLost in place of the archive time.
        tile->onStarted(5, 640, 360, 0, 0);
        tile.open(5, QDateTime(QDate(2021, 3, 4), QTime(1, 0)));
        tile->onError(5, QStringLiteral("2021-03-04 05:06:07"));
        QSignalSpy selected(tile.player.get(), &FFmpegPlayer::dateTimeSelected);
        QSignalSpy lost(tile.player.get(), &FFmpegPlayer::connectionLost);
        emit tile.label()->linkActivated(QStringLiteral("#"));
        QCOMPARE(lost.count(), 0);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));

        // Without a start in between the offer is cleared by the archive text itself.
        Tile other;
        other.open(5);
        for (int i = 0; i < 11; ++i)
            other->onError(5, QStringLiteral("lost_connection"));
        other->onError(5, QStringLiteral("2021-03-04 05:06:07"));
        QSignalSpy otherLost(other.player.get(), &FFmpegPlayer::connectionLost);
        emit other.label()->linkActivated(QStringLiteral("#"));
        QCOMPARE(otherLost.count(), 0);
    }

    // An error may still arrive for a camera the tile is not showing, here 6 while the tile shows
    // 5. It must not count as an attempt, change the interval or replace the text.
    void errorOfAnotherCameraOnlyDropsTheOfferedTime()
    {
        Tile tile;
        tile.open(5, QDateTime(QDate(2021, 3, 4), QTime(1, 0)));
        tile->onError(5, QStringLiteral("2021-03-04 05:06:07"));
        const QString text = tile.label()->text();
        const int interval = tile->reconnectInterval();
        tile->onError(6, QStringLiteral("lost_connection"));
        QVERIFY(tile.label()->property(player::DateTimeProperty).toDateTime().isNull());
        QCOMPARE(tile.label()->text(), text);
        QCOMPARE(tile->reconnectAttempts(), 0);
        QCOMPARE(tile->reconnectInterval(), interval);
    }
    // Steps the demo mode by calling its timer slot, then lets the real timer run with shortened
    // intervals. The order of the host's list is the order of the walk: from 13 round to 11, then
    // 12, then 13.
    void demoModeWalksTheCameraList()
    {
        FakeHost host;
        // The records differ on purpose. One ID is a string and must be read as a number; Sound is
        // 0 in the first record and absent in the second, where absence has to mean that there is
        // sound.
        host.cameras = QJsonArray{
            json(R"({"CameraID": 11, "Name": "Вход", "Sound": 0})"),
            json(R"({"CameraID": "12", "Name": "Склад", "PTZ": 1, "Devices": [{"ID": 3, "Name": "Ворота"}],
                     "Analytics": {"RO": false, "AllowedModules": []}})"),
            json(R"({"CameraID": 13, "Name": "Двор"})"),
        };
        Tile tile(&host);
        QSignalSpy ptz(tile.player.get(), &FFmpegPlayer::needPtzInfo);
        tile.open(13, QDateTime(), QStringLiteral("Двор"), true);
        // The step to the next camera must keep this picture until the new stream brings its own,
        // so the label does not go blank in between.
        tile.label()->setPixmap(filled(Qt::green));
        tile->startDemoTimer();

        // From the last camera to the first.
        tile->onDemoTimer();
        QCOMPARE(tile->cameraId(), 11);
        QCOMPARE(tile->cameraName(), QStringLiteral("Вход"));
        QVERIFY(hasPicture(tile.label()));
        QVERIFY(!tile.label()->property(player::ReconnectProperty).toBool());
        QVERIFY(tile->isFullscreenView());
        QVERIFY(tile->demoTimer()->isActive());
        // Taken as a copy, since later openings append to the list and could move its elements.
        const ThreadFactory::Made first = tile.factory.made.constLast();
        QCOMPARE(first.params.cameraId, 11);
        QCOMPARE(first.params.hasSound, false);
        QCOMPARE(first.params.speed, 1.0);

        // Each camera with its own record's PTZ, devices, sound and analytics.
        tile->onDemoTimer();
        QCOMPARE(tile->cameraId(), 12);
        QVERIFY(tile->hasPtz());
        // Two steps have been made but one request counted: camera 11 has no PTZ and so asks for
        // nothing.
        QCOMPARE(ptz.count(), 1);
        QCOMPARE(ptz.at(0).at(0).toInt(), 12);
        QCOMPARE(tile->devices().size(), 1);
        QVERIFY(tile->hasSound());
        QVERIFY(tile->cameraAnalytics().contains(QLatin1String("AllowedModules")));
        tile->onDemoTimer();
        QCOMPARE(tile->cameraId(), 13);
        QVERIFY(!tile->hasPtz());
        QVERIFY(tile->devices().isEmpty());

        // A nameless tile stays nameless.
        Tile nameless(&host);
        // An empty name means a tile without a title, so the step must not bring in the name from
        // the next camera's record.
        nameless.open(11, QDateTime(), QString(), true);
        nameless->startDemoTimer();
        nameless->onDemoTimer();
        QCOMPARE(nameless->cameraId(), 12);
        QVERIFY(nameless->cameraName().isEmpty());

        // A camera outside the list, or a next record without a camera, stays put.
        Tile outside(&host);
        outside.open(99);
        outside->startDemoTimer();
        outside->onDemoTimer();
        QCOMPARE(outside->cameraId(), 99);
        // The single thread is that of the first open: the step found no place in the list to go
        // on from and opened nothing. The timer keeps running all the same.
        QCOMPARE(outside.factory.made.size(), 1);
        QVERIFY(outside->demoTimer()->isActive());

        // The timer itself moves the tile on, until the demo mode is switched off.
        FFmpegPlayer::setTimerIntervalMap([](int ms) { return ms / 1000; });
        Tile running(&host);
        running.open(11);
        running->startDemoTimer();
        QTRY_COMPARE(running->cameraId(), 12);
        QTRY_COMPARE(running->cameraId(), 13);
        running->stopDemoTimer();
        // Leaves time for a further step, so that the camera staying at 13 shows the timer has
        // really stopped.
        QTest::qWait(200);
        QCOMPARE(running->cameraId(), 13);
        QVERIFY(!running->isDemoMode());

        // Camera 13 is now followed by a record with ID 0, which is no camera. The step neither
        // opens it nor goes round to 11.
        host.cameras.append(json(R"({"CameraID": 0, "Name": "Пусто"})"));
        tile->onDemoTimer();
        QCOMPARE(tile->cameraId(), 13);
    }

    // Each way the tile reopens its stream is the whole open again: the PTZ
    // information is asked for anew and the camera record read again.
    void everyReopenOpensTheCameraAgain_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("reconnect") << QStringLiteral("reconnect");
        QTest::newRow("error and reconnect") << QStringLiteral("error");
        QTest::newRow("speed change") << QStringLiteral("speed");
        QTest::newRow("hourly reopen") << QStringLiteral("hourly");
    }
    // Opens a camera, changes its record at the host and sets off one kind of reopen. The rename
    // button, hidden at first and shown afterwards, tells that the record was read again.
    void everyReopenOpensTheCameraAgain()
    {
        QFETCH(QString, path);
        FakeHost host;
        host.cameras = QJsonArray{json(R"({"CameraID": 7, "Name": "Поворотная", "PTZ": 1, "IsEditable": 0})")};
        // Shortens just the timer the row needs. For the hourly row an hour becomes 20 ms;
        // otherwise a 1000 ms retry becomes 10 ms and the hour keeps its length, so no extra
        // reopen can spoil the count of two.
        if (path == QLatin1String("hourly"))
            FFmpegPlayer::setTimerIntervalMap([](int ms) { return ms >= 3600000 ? 20 : ms; });
        else
            FFmpegPlayer::setTimerIntervalMap([](int ms) { return ms >= 3600000 ? ms : ms / 100; });
        Tile tile(&host);
        QSignalSpy ptz(tile.player.get(), &FFmpegPlayer::needPtzInfo);
        // The speed row plays an archive, so it needs a start time; the others are live.
        const QDateTime start = path == QLatin1String("speed") ? QDateTime(QDate(2021, 3, 4), QTime(5, 0)) : QDateTime();
        tile->open(7, start, QStringLiteral("Поворотная"), false, false, true, QJsonArray(), true, false,
                   QJsonObject(), 1.0);
        QCOMPARE(ptz.count(), 1);
        QVERIFY(tile->renameButton()->isHidden());
        tile.label()->setPixmap(filled(Qt::green));
        // Meanwhile the camera has become editable.
        host.cameras = QJsonArray{json(R"({"CameraID": 7, "Name": "Поворотная", "PTZ": 1, "IsEditable": 1})")};

        if (path == QLatin1String("reconnect"))
            tile->onReconnectTimer();
        else if (path == QLatin1String("error"))
            emit tile.factory.last()->onError(7, player::LostConnection);
        else if (path == QLatin1String("speed"))
            tile->setSpeed(2.0);
        // The hourly timer fires again every 20 ms or so and may have made more than one new
        // thread by now, hence at least two here and exactly two for the other rows.
        QTRY_VERIFY(tile.factory.made.size() >= 2);
        if (path != QLatin1String("hourly"))
            QCOMPARE(tile.factory.made.size(), 2);
        // One request for each opening, the first included. Comparing with the number of threads
        // also holds when the hourly row has reopened several times.
        QCOMPARE(ptz.count(), tile.factory.made.size());
        for (const QList<QVariant>& emission : qAsConst(ptz))
            QCOMPARE(emission.at(0).toInt(), 7);
        QVERIFY(!tile->renameButton()->isHidden());
        // The reopen keeps the picture (an error has cleared it before).
        QCOMPARE(hasPicture(tile.label()), path != QLatin1String("error"));
        QVERIFY(!tile.label()->property(player::ReconnectProperty).toBool());
        // The thread at index 1 is the first reopen, whatever number followed it.
        const StreamThreadParams reopened = tile.factory.made.at(1).params;
        QCOMPARE(reopened.cameraId, 7);
        QCOMPARE(reopened.speed, path == QLatin1String("speed") ? 2.0 : 1.0);
        QCOMPARE(reopened.start.isNull(), path != QLatin1String("speed"));
    }

    // A PTZ camera whose first information request failed gets its PTZ
    // button once the stream has come back and the service answers.
    void ptzButtonAfterAFailedFirstAnswer()
    {
        constexpr int Camera = 2001;
        brenvik::test::StandinFixture standin;
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        DemoOperations::install(*standin.server());
        // The first request is answered with status 500, which the caller reports as an empty
        // object.
        standin->failPath(QStringLiteral("/api/getPTZ"), 500, QJsonObject());
        // The caller works in a thread of its own, so its answers reach the tile through the event
        // loop and have to be waited for.
        QThread callerThread;
        auto* caller = new APICaller;
        caller->moveToThread(&callerThread);
        callerThread.start();
        apiCallerInstance = caller;
        // The order matters: the global pointer is cleared first, then the thread is stopped and
        // waited for, and only then is the caller deleted. Being declared before the tile, the
        // guard runs after the tile is gone, even when a check fails.
        auto cleanup = qScopeGuard([&] {
            apiCallerInstance = nullptr;
            callerThread.quit();
            callerThread.wait();
            delete caller;
        });
        QSignalSpy answers(caller, &APICaller::onGetPtz);
        FFmpegPlayer::setTimerIntervalMap([](int ms) { return ms >= 3600000 ? ms : ms / 100; });

        Tile tile;
        tile->show();
        tile->open(Camera, QDateTime(), QStringLiteral("Ворота склада"), false, false, true, QJsonArray(), true, false,
                   QJsonObject(), 1.0);
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(answers.at(0).at(1).toJsonObject(), QJsonObject());
        // The spy can count the answer before the tile's own slot has run. Handling the pending
        // events first makes the hidden button a result of the answer and not of timing.
        QCoreApplication::processEvents();
        QVERIFY(tile->ptzButton()->isHidden());

        // The service is back; the stream breaks off and is reconnected.
        standin->clearOverrides();
        emit tile.factory.last()->onError(Camera, player::LostConnection);
        QTRY_COMPARE(tile.factory.made.size(), 2);
        QTRY_COMPARE(answers.count(), 2);
        QVERIFY(!answers.at(1).at(1).toJsonObject().isEmpty());
        QTRY_VERIFY(!tile->ptzButton()->isHidden());
        // One request for the open and one for the reconnect: the failed answer is not asked for
        // again in between.
        QCOMPARE(standin->requestCount(QStringLiteral("/api/getPTZ")), 2);
    }

    void streamInfoAtTheTopRightCorner()
    {
        {
            Tile plain;
            QVERIFY(!plain->streamInfoLabel());
            plain->onStreamInfo(QStringLiteral("640x360 @ 25.0fps"));
        }
        // Set before the tile is built, because the label exists right after construction or not
        // at all. The tile above was built without the setting and has to ignore the stream info.
        setSettingBool(keys::ShowFps, true);
        Tile tile;
        tile->resize(500, 300);
        QLabel* info = tile->streamInfoLabel();
        QVERIFY(info);
        QVERIFY(info->isHidden());
        tile->onStreamInfo(QStringLiteral("640x360 @ 25.0fps"));
        QVERIFY(!info->isHidden());
        QCOMPARE(info->text(), QStringLiteral("640x360 @ 25.0fps"));
        // The label is placed by its right edge: at a width of 120 it would start at x 380 in this
        // tile of 500.
        QCOMPARE(info->pos(), QPoint(500 - info->width(), 1));
        const int shortWidth = info->width();
        tile->onStreamInfo(QStringLiteral("1920x1080 @ 12.5fps, 4096 kbit/s"));
        // A longer text widens the label, so its left edge has to move by the same amount or the
        // text would run out of the tile.
        QVERIFY(info->width() > shortWidth);
        QCOMPARE(info->pos(), QPoint(500 - info->width(), 1));
    }

    // A real stream from the stand-in under a playing tile.
    void survivesTheStreamDroppedAndRestored()
    {
        using playertest::mediaPath;
        // Checks the whole path with real parts: the service's answer, the stream server, the
        // player's own thread and the reconnect timer. First the connection is cut once, then the
        // camera is away until the retry text appears, then it returns.
        constexpr int Camera = 2002;
        FFmpegVideoThread::setIdleInterval(5);
        StreamServerThread streams;
        QVERIFY2(streams.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(streams.errorString()));
        brenvik::test::StandinFixture standin;
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        const auto operations = DemoOperations::install(*standin.server());
        operations->setStreamBaseUrl(streams.server()->baseUrl());
        prebufferFrames = 0;
        setSettingBool(keys::ShowFps, true);
        // A hundred times faster: the 60 s retries take 600 ms.
        FFmpegPlayer::setTimerIntervalMap([](int ms) { return ms / 100; });
        // With such short intervals an attempt can come and go between two polls of the tile, so
        // the log is what proves that it took place.
        brenvik::test::MessageCapture messages;

        FFmpegPlayer tile(nullptr);
        tile.resize(480, 300);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(Camera, QDateTime(), QStringLiteral("Зона погрузки"), false, false, false, QJsonArray(), false,
                  false, QJsonObject(), 1.0);
        QLabel* label = tile.videoLabel();
        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(label) != 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(tile.streamInfoLabel()->text().contains(QLatin1String("fps")), 5000);
        QCOMPARE(tile.reconnectAttempts(), 0);

        // A short drop: the tile reconnects after a second and plays on.
        const int requests = streams.server()->requestCount(QStringLiteral("/rtsp/live/2002"));
        streams.server()->dropClients();
        // The log gives the interval before it is shortened: it says 1000, while the timer fires
        // after 10 ms.
        QTRY_VERIFY_WITH_TIMEOUT(messages.text().contains(QLatin1String("reconnectOnErrorAttempts= 1 , timeout= 1000")),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(streams.server()->requestCount(QStringLiteral("/rtsp/live/2002")) > requests, 5000);
        // Read after the new request was counted, so a different key belongs to a picture set
        // since then.
        const qint64 beforeDrop = pictureKey(label);
        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(label) != 0 && pictureKey(label) != beforeDrop, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(tile.reconnectAttempts(), 0, 5000);

        // A long outage: the retries run out into the retry text.
        streams.server()->setCameraOffline(Camera, true);
        // The camera is taken offline first. In the other order the tile could reconnect between
        // the two calls and go on playing.
        streams.server()->dropClients();
        QTRY_VERIFY_WITH_TIMEOUT(label->text().contains(QStringLiteral("Нажмите, чтобы повторить попытку")), 20000);
        // Not an exact number, since the retries go on while the text is being waited for.
        QVERIFY(tile.reconnectAttempts() >= 11);
        QVERIFY(!hasPicture(label));
        QVERIFY(label->text().startsWith(QLatin1String("not_connected<br/>")));

        // The stream is back: the next retry plays it again.
        streams.server()->setCameraOffline(Camera, false);
        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(label) != 0, 15000);
        // A stream that plays ends the row of failures, so the next error would count as the first
        // one again.
        QCOMPARE(tile.reconnectAttempts(), 0);
        const qint64 back = pictureKey(label);
        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(label) != back, 5000);
        QVERIFY(label->text().isEmpty());

        // The tile goes first, so the servers are not stopped under an open stream.
        tile.close();
        standin.stop();
        streams.stop();
    }

    // A live stream whose camera clock jumps 3 h forward, then 3 h back, then
    // stalls for 15 s: the picture moves on after each jump, and the stall ends
    // in the tile's reconnect, after which it plays again.
    void jumpsAndAStallUnderAPlayingTile()
    {
        using playertest::mediaPath;
        constexpr int Camera = 2003;
        FFmpegVideoThread::setIdleInterval(5);
        StreamServerThread streams;
        QVERIFY2(streams.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(streams.errorString()));
        brenvik::test::StandinFixture standin;
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        const auto operations = DemoOperations::install(*standin.server());
        operations->setStreamBaseUrl(streams.server()->baseUrl());
        prebufferFrames = 0;
        const qint64 threeHours = 3LL * 3600 * 1000;
        StreamScript script;
        // Starting at 6 h keeps the stamps above zero: they go from 6 h to 9 h and back to about 6
        // h. Nine hours are 32400000 ms, well within 32 bits.
        script.firstTimestampMs = quint32(2 * threeHours);
        script.jumps = {{2000, threeHours}, {5000, -threeHours}};
        // The stall is much longer than the 2 s the watchdog waits here, so the stream cannot
        // resume by itself before the watchdog has ended it.
        script.stalls = {{8000, 15000}};
        streams.server()->setNextScript(script);
        // Five times faster: the picture watchdog gives up after 2 s.
        FFmpegPlayer::setTimerIntervalMap([](int ms) { return ms / 5; });
        brenvik::test::MessageCapture messages;

        FFmpegPlayer tile(nullptr);
        tile.resize(480, 300);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(Camera, QDateTime(), QStringLiteral("Въезд"), false, false, false, QJsonArray(), false, false,
                  QJsonObject(), 1.0);
        QLabel* label = tile.videoLabel();
        // QPixmap::save does not create folders, so the one for the shots has to exist beforehand.
        QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR));
        auto moving = [&](const char* shot) {
            const qint64 key = pictureKey(label);
            QElapsedTimer still;
            still.start();
            // Ten new pictures in under two seconds.
            for (int changes = 0; changes < 10;) {
                if (!QTest::qWaitFor([&] { return pictureKey(label) != key && pictureKey(label) != 0; }, 2000))
                    return false;
                ++changes;
            }
            tile.grab().save(QStringLiteral(TILE_PICTURE_DIR "/%1.png").arg(QLatin1String(shot)));
            return still.elapsed() < 2000;
        };
        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(label) != 0, 15000);
        const int requests = streams.server()->requestCount(QStringLiteral("/rtsp/live/2003"));

        // Past the forward jump at 2 s and the backward one at 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(tile.streamThread()->playedMilliseconds() >= 3 * threeHours, 10000);
        QVERIFY(moving("jump-forward"));
        // FLV's reader takes the step back for a 32-bit wrap: either way the time leaves 9 h.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(tile.streamThread()->playedMilliseconds() - 3 * threeHours) > 60000, 10000);
        QVERIFY(moving("jump-back"));
        // Both jumps have been passed as part of the same playback, with no failed attempt
        // standing against the tile.
        QCOMPARE(tile.reconnectAttempts(), 0);

        // The stall at 8 s: the watchdog ends the stream, the tile reconnects and plays.
        QTRY_VERIFY_WITH_TIMEOUT(messages.text().contains(QLatin1String("no picture for too long")), 10000);
        // The blank and comma after the number keep attempts 10 and above from matching.
        QTRY_VERIFY_WITH_TIMEOUT(messages.text().contains(QLatin1String("reconnectOnErrorAttempts= 1 ,")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(streams.server()->requestCount(QStringLiteral("/rtsp/live/2003")) > requests, 5000);
        QVERIFY(moving("after-stall"));
        QTRY_COMPARE_WITH_TIMEOUT(tile.reconnectAttempts(), 0, 5000);

        tile.close();
        standin.stop();
        streams.stop();
    }
};

BRENVIK_TEST_MAIN(TestPlayerReconnect)
#include "tst_playerreconnect.moc"
