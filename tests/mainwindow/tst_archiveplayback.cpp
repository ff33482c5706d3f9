// Archive playback as an operator reviewing an incident sees it, offscreen
// against the stand-in's real streams of clips that carry their own frame
// number as a bar code, read from each tile's picture. One table: rows are
// speeds by grid sizes, each running its actions (live to archive, speed
// change, jump, pause and resume, midnight, end of piece, a refused stream);
// its columns are the label minus the picture, the footage skipped or
// repeated, the time to the first picture, the requests per action and the
// spread between tiles. Two rows play through the FLV reader's thread (the
// other stream thread), the rest through libavformat's. The service is at
// UTC+3, this machine at UTC. The label is compared with the picture's own
// moment, never with the wall clock.

#include "realstreams.h"
#include "windowprobes.h"

#include "archive/archivepanel.h"
#include "archive/archivetimeline.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"
#include "player/h265thread.h"
#include "player/playertexts.h"
#include "player/streamcontroller.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/demooperations.h"
#include "standin/standinserver.h"
#include "standin/streamserver.h"
#include "support/barcode.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QCalendarWidget>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

// The clips: 157 s (a day is no whole number of them) of 25 pictures a second, a key frame each second.
constexpr qint64 ClipMs = 157000;
constexpr qint64 FrameMs = 40;
constexpr qint64 KeyFrameMs = 1000;
// Ticks compared with the picture after each action.
constexpr int Samples = 4;

// Cameras with sound (1001, 1002, 1004, 3001) get the clip with sound, the others the one without.
const QList<int> OneCell{2002};
const QList<int> FourCells{1001, 2001, 1002, 2002};
const QList<int> NineCells{1001, 2001, 1002, 2002, 1004, 2003, 3001, 2004, 3002};
// Neither permanent recording nor a quota: the service refuses its archive.
constexpr int RefusedCamera = 1005;

// The stand-in's records, without the analytics (their feeds and drawings are not looked at here).
QJsonArray cameraList(const QList<int>& ids)
{
    QJsonArray list;
    const QJsonArray all = StandinServer::demoCameras();
    for (int id : ids) {
        for (const QJsonValue& value : all) {
            QJsonObject record = value.toObject();
            if (record.value(QLatin1String("CameraID")).toInt() != id)
                continue;
            record.remove(QStringLiteral("Analytics"));
            list.append(record);
        }
    }
    return list;
}

QString speedName(double speed)
{
    return speed >= 1 ? QStringLiteral("x%1").arg(speed) : QStringLiteral("x1/%1").arg(1 / speed);
}

// One line of the figures: the worst of the action's samples and tiles; -1 where it does not apply.
struct Figures
{
    QString row;
    QString action;
    qint64 labelMinusPictureMs = -1;
    qint64 skippedMs = -1;
    qint64 repeatedMs = -1;
    qint64 firstPictureMs = -1;
    double requestsPerTile = -1;
    qint64 spreadMs = -1;
};

QList<Figures> figures;

QString cell(qint64 value)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value);
}

// What a tile does from one action on: its pictures, the first one's wall
// time after the action and the moment it shows.
struct TileWatch
{
    FFmpegPlayer* tile = nullptr;
    int pictures = 0;
    qint64 firstPictureMs = -1;
    std::optional<qint64> firstMoment; // ms since the epoch
    std::optional<qint64> latestMoment; // while the review follows every picture
    QMetaObject::Connection connection;
};

// One row's window and streams, and the checks of its actions.
class Review
{
public:
    Review(MainWindow& window, RealStreams& streams, StandinServer* standin, double speed, const QString& row)
        : window_(window), streams_(streams), standin_(standin), speed_(speed), row_(row)
    {
        offsetSecs_ = standin->timeOffsetSeconds();
    }

    ~Review() { unwatch(); }

    double speed() const { return speed_; }
    int offsetSecs() const { return offsetSecs_; }

    QList<FFmpegPlayer*> tiles() const
    {
        QList<FFmpegPlayer*> shown;
        for (FFmpegPlayer* tile : tilesOf(window_)) {
            if (tile->cameraId() > 0)
                shown.append(tile);
        }
        return shown;
    }

    // The service's wall clock reading of a moment, as milliseconds.
    qint64 wallMs(qint64 unixMs) const { return unixMs + qint64(offsetSecs_) * 1000; }
    static qint64 wallMs(const QDateTime& wall) { return QDateTime(wall.date(), wall.time(), Qt::UTC).toMSecsSinceEpoch(); }
    qint64 unixSecs(const QDateTime& wall) const { return wallMs(wall) / 1000 - offsetSecs_; }
    // The clip's second at a wall time: the archive is the clip repeated through time.
    int clipSecond(const QDateTime& wall) const { return int(unixSecs(wall) % (ClipMs / 1000)); }
    // The first wall time from `from` on at the clip's second `second`.
    QDateTime atClipSecond(const QDateTime& from, int second) const
    {
        QDateTime t = from;
        while (clipSecond(t) != second)
            t = t.addSecs(1);
        return t;
    }

    // The moment (ms since the epoch) of the picture a tile shows: its bar
    // code, in the piece of the newest archive request of its camera that holds it.
    std::optional<qint64> momentOf(FFmpegPlayer* tile) const
    {
        const std::optional<int> frame = brenvik::test::barcodeFrame(tile->videoLabel()->pixmap(Qt::ReturnByValue).toImage());
        if (!frame)
            return std::nullopt;
        const QString prefix = QStringLiteral("/rtsp/archive/%1.flv?").arg(tile->cameraId());
        const QStringList requests = streams_.server()->requests();
        for (int i = requests.size() - 1; i >= 0; --i) {
            if (!requests.at(i).startsWith(prefix))
                continue;
            const qint64 ts = QUrlQuery(requests.at(i).mid(prefix.size())).queryItemValue(QStringLiteral("ts")).toLongLong();
            const qint64 first = ts * 1000 % ClipMs;
            if (*frame * FrameMs >= first)
                return ts * 1000 - first + *frame * FrameMs;
        }
        return std::nullopt;
    }

    int archiveRequests() const
    {
        int count = 0;
        for (const QString& request : streams_.server()->requests())
            count += request.startsWith(QLatin1String("/rtsp/archive/")) ? 1 : 0;
        return count;
    }

    // Watches every tile from now on.
    void watch()
    {
        unwatch();
        clock_.start();
        noted_.clear();
        sinceNoted_.invalidate();
        for (FFmpegPlayer* tile : tiles()) {
            auto w = std::make_shared<TileWatch>();
            w->tile = tile;
            // After the tile's own handler: the label shows the picture.
            w->connection = QObject::connect(tile->streamController(), &StreamController::picture, tile,
                                             [this, w](int, const QPixmap&) {
                                                 if (w->pictures++ == 0) {
                                                     w->firstPictureMs = clock_.elapsed();
                                                     w->firstMoment = momentOf(w->tile);
                                                 }
                                                 if (followEveryPicture_)
                                                     w->latestMoment = momentOf(w->tile);
                                             });
            watches_.append(w);
        }
    }

    void unwatch()
    {
        for (const auto& w : qAsConst(watches_))
            QObject::disconnect(w->connection);
        watches_.clear();
    }

    // The first tile (in the grid's order) that shows a picture since the action.
    std::shared_ptr<TileWatch> positionWatch() const
    {
        for (const auto& w : watches_) {
            if (w->pictures > 0)
                return w;
        }
        return nullptr;
    }

    std::optional<qint64> spreadNow() const
    {
        qint64 low = std::numeric_limits<qint64>::max();
        qint64 high = std::numeric_limits<qint64>::min();
        for (const auto& w : watches_) {
            const std::optional<qint64> moment = w->pictures > 0 ? momentOf(w->tile) : std::nullopt;
            if (!moment)
                return std::nullopt;
            low = std::min(low, *moment);
            high = std::max(high, *moment);
        }
        return high - low;
    }

    // Each tile's moment, for a failure's message.
    QString moments() const
    {
        QStringList parts;
        for (const auto& w : watches_) {
            const std::optional<qint64> moment = w->pictures > 0 ? momentOf(w->tile) : std::nullopt;
            parts << QStringLiteral("%1: %2 (%3 pictures)")
                         .arg(w->tile->cameraId())
                         .arg(moment ? QDateTime::fromMSecsSinceEpoch(wallMs(*moment), Qt::UTC)
                                           .toString(QStringLiteral("HH:mm:ss.zzz"))
                                     : QStringLiteral("none [%1]").arg(w->tile->videoLabel()->text().left(60)))
                         .arg(w->pictures);
        }
        return parts.join(QStringLiteral(", "));
    }

    // Whether the tiles are in step; out of step, what they show is noted every few seconds.
    bool inStep() const
    {
        if (spreadNow().value_or(std::numeric_limits<qint64>::max()) <= spreadBoundMs())
            return true;
        if (!sinceNoted_.isValid() || sinceNoted_.elapsed() >= 5000) {
            sinceNoted_.start();
            // The first notes, and the last.
            if (noted_.size() >= 3)
                noted_.removeLast();
            noted_ << QStringLiteral("after %1 s: %2").arg(clock_.elapsed() / 1000).arg(moments());
        }
        return false;
    }
    QString outOfStep() const { return noted_.join(QStringLiteral("; ")); }

    // At the speed the window plays now.
    qint64 labelBoundMs() const { return window_.speed() == 1.0 ? 2 * FrameMs : KeyFrameMs; }
    // Two pictures of the screen's 25 a second, in the archive's time.
    qint64 spreadBoundMs() const { return qint64(2 * FrameMs * std::max(1.0, window_.speed())); }
    // A key frame interval of the stream plus a second: a start that waits
    // for stream time (seconds at slow speeds) fails it.
    qint64 firstPictureBoundMs() const { return qint64(KeyFrameMs / window_.speed()) + 1000; }
    // How long a test waits for what must come (a failure bound, not a figure).
    int patienceMs() const { return 30000 + int(4 * KeyFrameMs / std::min(speed_, window_.speed())); }

    // Waits until every tile showed a picture since watch(); the time to the
    // first picture against its bound.
    void awaitFirstPictures(Figures& f)
    {
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(watches_.cbegin(), watches_.cend(),
                                             [](const auto& w) { return w->pictures > 0; }),
                                 patienceMs());
        for (const auto& w : qAsConst(watches_)) {
            f.firstPictureMs = std::max(f.firstPictureMs, w->firstPictureMs);
            QVERIFY2(w->firstMoment, qPrintable(QStringLiteral("camera %1 shows no bar code").arg(w->tile->cameraId())));
        }
        for (const auto& w : qAsConst(watches_)) {
            const QString why = QStringLiteral("camera %1: first picture after %2 ms, more than %3 ms")
                                    .arg(w->tile->cameraId())
                                    .arg(w->firstPictureMs)
                                    .arg(firstPictureBoundMs());
            QVERIFY2(w->firstPictureMs <= firstPictureBoundMs(), qPrintable(why));
        }
    }

    // Ticks of the playback clock, each right after a new picture of the
    // position tile, against the picture's moment; the tiles' spread.
    void sample(Figures& f)
    {
        if (watches_.size() > 1) {
            // Tiles that started late (a probe) catch up with the others first.
            QTRY_VERIFY2_WITH_TIMEOUT(inStep(), qPrintable(outOfStep()), patienceMs());
        }
        f.labelMinusPictureMs = std::max<qint64>(f.labelMinusPictureMs, 0);
        for (int i = 0; i < Samples; ++i) {
            const std::shared_ptr<TileWatch> position = positionWatch();
            QVERIFY(position);
            const int seen = position->pictures;
            QTRY_VERIFY_WITH_TIMEOUT(position->pictures > seen, patienceMs());
            window_.translationTimerTimeout();
            const std::optional<qint64> picture = momentOf(position->tile);
            QVERIFY2(picture, "no bar code");
            const QDateTime label = window_.translationTime();
            const qint64 difference = wallMs(label) - wallMs(*picture);
            f.labelMinusPictureMs = std::max(f.labelMinusPictureMs, std::abs(difference));
            if (std::abs(difference) > labelBoundMs())
                qInfo() << "the tiles:" << moments();
            QVERIFY2(std::abs(difference) <= labelBoundMs(),
                     qPrintable(QStringLiteral("%1: label %2, picture %3 of camera %4")
                                    .arg(f.action, label.toString(QStringLiteral("HH:mm:ss.zzz")),
                                         QDateTime::fromMSecsSinceEpoch(wallMs(*picture), Qt::UTC)
                                             .toString(QStringLiteral("HH:mm:ss.zzz")))
                                    .arg(position->tile->cameraId())));
            // The panel shows it, the timeline's cursor and the calendar follow.
            ArchivePanel* panel = window_.archivePanel();
            QCOMPARE(panel->timeLabel()->text(), label.toString(QStringLiteral("hh:mm:ss")));
            QCOMPARE(panel->timeline()->translationTime(), label.time());
            QCOMPARE(panel->calendar()->selectedDate(), label.date());
            if (watches_.size() > 1) {
                // The worst reading is the figure; a busy machine may hold a
                // tile's picture back a moment, and the grid is back in step.
                const std::optional<qint64> spread = spreadNow();
                QVERIFY2(spread, "a tile shows no bar code");
                f.spreadMs = std::max(f.spreadMs, *spread);
                QTRY_VERIFY2_WITH_TIMEOUT(inStep(), qPrintable(outOfStep()), patienceMs());
            }
        }
    }

    // An action that opens every tile: the requests it makes, the first
    // pictures, then the samples. `standing` is the moment the pictures
    // stood at before it (a reopen where they stand), or the one asked for.
    void act(Figures& f, const QString& action, const std::function<void()>& perform, std::optional<qint64> standing,
             bool continues)
    {
        f.row = row_;
        f.action = action;
        const int before = archiveRequests();
        const int tileCount = tiles().size();
        watch();
        perform();
        awaitFirstPictures(f);
        if (QTest::currentTestFailed())
            return;
        f.requestsPerTile = double(archiveRequests() - before) / tileCount;
        if (standing) {
            const qint64 first = *positionWatch()->firstMoment;
            if (continues) {
                // Where the pictures stood: none skipped, at most the key frame's second repeated.
                f.skippedMs = std::max<qint64>(0, first - *standing - FrameMs);
                f.repeatedMs = std::max<qint64>(0, *standing - first);
                QVERIFY2(f.skippedMs == 0, qPrintable(QStringLiteral("%1 ms skipped").arg(f.skippedMs)));
                QVERIFY2(f.repeatedMs <= KeyFrameMs, qPrintable(QStringLiteral("%1 ms repeated").arg(f.repeatedMs)));
            } else {
                // The moment asked for, from its key frame.
                QCOMPARE(first, *standing);
            }
        }
        QCOMPARE(f.requestsPerTile, 1.0);
        sample(f);
    }

    // act(), its figures recorded even when a check failed.
    void actAndRecord(const QString& action, const std::function<void()>& perform, std::optional<qint64> standing,
                      bool continues)
    {
        Figures f;
        act(f, action, perform, standing, continues);
        record(f);
    }

    // The moment the position tile shows after its next picture.
    std::optional<qint64> standingMoment()
    {
        const std::shared_ptr<TileWatch> position = positionWatch();
        if (!position)
            return std::nullopt;
        const int seen = position->pictures;
        if (!QTest::qWaitFor([&] { return position->pictures > seen; }, patienceMs()))
            return std::nullopt;
        return momentOf(position->tile);
    }

    void record(const Figures& f) { figures.append(f); }
    // Reads every picture's moment as it is shown (a piece that ends clears its tile).
    void followEveryPicture(bool on) { followEveryPicture_ = on; }

private:
    MainWindow& window_;
    RealStreams& streams_;
    StandinServer* standin_;
    const double speed_;
    const QString row_;
    int offsetSecs_ = 0;
    QElapsedTimer clock_;
    QList<std::shared_ptr<TileWatch>> watches_;
    bool followEveryPicture_ = false;
    mutable QElapsedTimer sinceNoted_;
    mutable QStringList noted_;
};

#define STEP(statement)                                                                                           \
    do {                                                                                                          \
        statement;                                                                                                \
        if (QTest::currentTestFailed())                                                                           \
            return;                                                                                               \
    } while (false)

} // namespace

class TestArchivePlayback : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;

    // A time chosen on the timeline: the day on the calendar, the time of day clicked.
    static void chooseOnTimeline(MainWindow& window, const QDateTime& wall)
    {
        window.archivePanel()->calendar()->setSelectedDate(wall.date());
        window.archivePanel()->archiveTimelineTimeSelected(wall.time());
    }

    static bool openWindow(MainWindow& window, int cells)
    {
        stopClocks(window);
        window.resize(960, 600);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        if (cells == 4)
            window.gridButtons().at(1)->click();
        else if (cells == 9)
            window.gridButtons().at(2)->click();
        return tilesOf(window).size() >= cells;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        QCOMPARE(standin->timeOffsetSeconds(), 3 * 3600);
        QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), 0);
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        brenvik::test::clearSettings();
        standin->clearOverrides();
        standin.beginCase();
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->clearOverrides();
        brenvik::test::clearSettings();
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        CameraScreen::resetForTesting();
        if (figures.isEmpty())
            return;
        qInfo("%-10s %-22s %8s %8s %8s %8s %8s %8s", "row", "action", "label-pic", "skipped", "repeated", "first",
              "req/tile", "spread");
        for (const Figures& f : qAsConst(figures)) {
            qInfo("%-10s %-22s %8s %8s %8s %8s %8s %8s", qPrintable(f.row), qPrintable(f.action),
                  qPrintable(cell(f.labelMinusPictureMs)), qPrintable(cell(f.skippedMs)),
                  qPrintable(cell(f.repeatedMs)), qPrintable(cell(f.firstPictureMs)),
                  qPrintable(f.requestsPerTile < 0 ? QStringLiteral("-") : QString::number(f.requestsPerTile)),
                  qPrintable(cell(f.spreadMs)));
        }
        qInfo("label-pic, skipped, repeated, spread: ms of the archive; first: ms of the wall");
    }

    void table_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("cells");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("flvThread");
        const QStringList slow{"live", "speed", "jump", "pause"};
        const QStringList all{"live", "speed", "jump", "pause", "end", "midnight"};
        const QList<double> speeds{0.0625, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
        for (double speed : speeds) {
            QStringList actions = speed < 0.5 ? slow : all;
            // A refusal by the service, and one by its stream server.
            if (speed == 1.0)
                actions << QStringLiteral("refused");
            if (speed == 0.25)
                actions << QStringLiteral("not opened");
            QTest::newRow(qPrintable(speedName(speed) + QStringLiteral(" 1x1"))) << speed << 1 << actions << false;
        }
        for (int cells : {4, 9}) {
            for (double speed : {0.25, 1.0, 4.0}) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(speedName(speed),
                                                                     cells == 4 ? QStringLiteral("2x2")
                                                                                : QStringLiteral("3x3"))))
                    << speed << cells << slow << false;
            }
        }
        for (double speed : {0.25, 4.0})
            QTest::newRow(qPrintable(speedName(speed) + QStringLiteral(" 2x2 flv"))) << speed << 4 << slow << true;
    }

    void table()
    {
        QFETCH(double, speed);
        QFETCH(int, cells);
        QFETCH(QStringList, actions);
        QFETCH(bool, flvThread);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        RealStreams streams(*standin.server(), nullptr, QStringLiteral(BRENVIK_MEDIA_DIR "/barcode-av.flv"),
                            QStringLiteral(BRENVIK_MEDIA_DIR "/barcode-video.flv"));
        QVERIFY2(streams.started(), qPrintable(streams.errorString()));
        QCOMPARE(streams.server()->clipDurationMs(true), quint32(ClipMs));
        QCOMPARE(streams.server()->clipDurationMs(false), quint32(ClipMs));
        const QList<int> ids = cells == 1 ? OneCell : cells == 4 ? FourCells : NineCells;
        const QJsonArray list = cameraList(ids);

        // The day before the service's today; times on it at chosen seconds of the clip.
        const QDate day = serverNow().date().addDays(-1);
        if (flvThread)
            setSettingString(keys::PlayerType, QStringLiteral("1"));
        MainWindow window([list] { return list; });
        QVERIFY(openWindow(window, cells));
        Review review(window, streams, standin.server(), speed, row);
        const QDateTime chosen = review.atClipSecond(QDateTime(day, QTime(10, 20, 0)), 2);
        const QDateTime jumpedTo = review.atClipSecond(QDateTime(day, QTime(14, 5, 0)), 3);
        // An event on the same day, for the end of a piece; its camera's timeline loads it.
        const QDateTime event = review.atClipSecond(QDateTime(day, QTime(16, 0, 0)), 4);
        streams.operations()->setScriptedEvents(QJsonArray{QJsonObject{
            {"ID", 1}, {"Time", double(review.unixSecs(event))}, {"CameraID", ids.first()}, {"EventSubjectID", 126},
            {"Name", "Движение"}, {"Message2", "Движение в кадре"}, {"Duration", 20}, {"Visualize", 0}}});

        for (const QString& action : actions) {
            if (action == QLatin1String("live")) {
                QVERIFY(window.isLive());
                STEP(review.actAndRecord(QStringLiteral("live to archive"), [&] { chooseOnTimeline(window, chosen); },
                                         review.unixSecs(chosen) * 1000, false));
                for (FFmpegPlayer* tile : review.tiles())
                    QCOMPARE(qobject_cast<H265Thread*>(tile->streamThread()) != nullptr, flvThread);
            } else if (action == QLatin1String("speed")) {
                // From x1 to the row's speed (x1: to x2 and back), one click at a time.
                QList<bool> clicks;
                for (double s = 1.0; s < speed; s *= 2)
                    clicks << true;
                for (double s = 1.0; s > speed; s /= 2)
                    clicks << false;
                if (clicks.isEmpty())
                    clicks << true << false;
                for (bool up : clicks) {
                    const std::optional<qint64> standing = review.standingMoment();
                    QVERIFY(standing);
                    const double before = window.speed();
                    STEP(review.actAndRecord(
                        QStringLiteral("speed %1 to %2").arg(speedName(before), speedName(up ? before * 2 : before / 2)),
                        [&] { up ? window.archivePanelSpeedUpButtonClicked() : window.archivePanelSpeedDownButtonClicked(); },
                        standing, true));
                }
                QCOMPARE(window.speed(), speed);
            } else if (action == QLatin1String("jump")) {
                STEP(review.actAndRecord(QStringLiteral("jump"), [&] { chooseOnTimeline(window, jumpedTo); },
                                         review.unixSecs(jumpedTo) * 1000, false));
            } else if (action == QLatin1String("pause")) {
                STEP(pauseAndResume(window, review));
            } else if (action == QLatin1String("midnight")) {
                STEP(midnight(window, review, day));
            } else if (action == QLatin1String("end")) {
                STEP(endOfPiece(window, review, event));
            } else if (action == QLatin1String("not opened")) {
                STEP(notOpened(window, review, streams, jumpedTo.addSecs(3600)));
            }
        }
        window.close();

        if (actions.contains(QLatin1String("refused")))
            STEP(refused(streams, day));
    }

private:
    // Pause stops every tile on its picture; play goes on from there.
    void pauseAndResume(MainWindow& window, Review& review)
    {
        const std::optional<qint64> standing = review.standingMoment();
        QVERIFY(standing);
        const int requests = review.archiveRequests();
        window.archivePanelPlayButtonClicked();
        QVERIFY(window.isPaused());
        for (FFmpegPlayer* tile : review.tiles()) {
            QVERIFY(!tile->streamThread());
            QVERIFY(brenvik::test::barcodeFrame(tile->videoLabel()->pixmap(Qt::ReturnByValue).toImage()));
        }
        // The label stands on the picture the pause stopped at (to the
        // stream's whole milliseconds: a picture of x16 lasts 2.5 of them).
        const auto standsThere = [&] {
            return std::abs(Review::wallMs(window.translationTime()) - review.wallMs(*standing)) <= FrameMs / 2;
        };
        QVERIFY2(standsThere(), qPrintable(QStringLiteral("label %1, picture %2").arg(window.translationTime().toString("HH:mm:ss.zzz")).arg(QDateTime::fromMSecsSinceEpoch(review.wallMs(*standing), Qt::UTC).toString("HH:mm:ss.zzz"))));
        window.translationTimerTimeout();
        QVERIFY(standsThere());
        QCOMPARE(review.archiveRequests(), requests);
        review.actAndRecord(QStringLiteral("pause and resume"), [&] { window.archivePanelPlayButtonClicked(); },
                            standing, true);
    }

    // Past midnight the label, the calendar and the timeline show the next day.
    void midnight(MainWindow& window, Review& review, QDate day)
    {
        // A day on which the two seconds before midnight stand early in the clip.
        QDateTime before(day, QTime(23, 59, 58));
        while (review.clipSecond(before) > 20)
            before = before.addDays(-1);
        Figures f;
        review.act(f, QStringLiteral("midnight"), [&] { chooseOnTimeline(window, before); },
                   review.unixSecs(before) * 1000, false);
        if (QTest::currentTestFailed())
            return;
        const QDateTime midnight(before.date().addDays(1), QTime(0, 0));
        const std::shared_ptr<TileWatch> position = review.positionWatch();
        review.followEveryPicture(true);
        QTRY_VERIFY_WITH_TIMEOUT(review.wallMs(position->latestMoment.value_or(0)) >= Review::wallMs(midnight),
                                 review.patienceMs());
        review.followEveryPicture(false);
        // The last picture shown, whether the piece goes on or has ended.
        window.translationTimerTimeout();
        const QDateTime label = window.translationTime();
        QCOMPARE(label.date(), midnight.date());
        QVERIFY2(std::abs(Review::wallMs(label) - review.wallMs(*position->latestMoment)) <= review.labelBoundMs(),
                 qPrintable(label.toString()));
        ArchivePanel* panel = window.archivePanel();
        QCOMPARE(panel->calendar()->selectedDate(), midnight.date());
        QCOMPARE(panel->timeline()->translationTime(), label.time());
        QVERIFY(panel->timeLabel()->text().startsWith(QStringLiteral("00:00:0")));
        review.record(f);
    }

    // The end of a piece that played moves on to the next event, once.
    void endOfPiece(MainWindow& window, Review& review, const QDateTime& event)
    {
        ArchiveTimeline* timeline = window.archivePanel()->timeline();
        QTRY_VERIFY_WITH_TIMEOUT(!timeline->getEvents().isEmpty(), review.patienceMs());
        // Late enough in the clip that the piece ends after two seconds of the screen.
        const qint64 leftMs = qint64(2000 * std::max(1.0, review.speed()));
        const QDateTime late = review.atClipSecond(event.addSecs(-1800), int((ClipMs - leftMs) / 1000));
        const int requests = review.archiveRequests();
        Figures f;
        review.act(f, QStringLiteral("end of piece"), [&] { chooseOnTimeline(window, late); },
                   review.unixSecs(late) * 1000, false);
        if (QTest::currentTestFailed())
            return;
        // The piece ends; the next event's time plays.
        FFmpegPlayer* tile = review.tiles().first();
        const qint64 eventMs = review.unixSecs(event) * 1000;
        QTRY_VERIFY_WITH_TIMEOUT(review.momentOf(tile).value_or(0) >= eventMs, review.patienceMs());
        const std::optional<qint64> shown = review.momentOf(tile);
        QVERIFY(shown && *shown - eventMs < 2 * KeyFrameMs);
        QCOMPARE(review.archiveRequests() - requests, 2);
        window.translationTimerTimeout();
        QCOMPARE(window.translationTime().date(), event.date());
        QVERIFY(std::abs(Review::wallMs(window.translationTime()) - review.wallMs(*review.momentOf(tile))) <=
                review.labelBoundMs());
        f.requestsPerTile = 2;
        review.record(f);
    }

    // The stream server refuses the archive: the tile says so and tries
    // again within its schedule, the panel keeps the chosen time; once the
    // stream comes, it plays from there.
    void notOpened(MainWindow& window, Review& review, RealStreams& streams, const QDateTime& at)
    {
        FFmpegPlayer* tile = review.tiles().first();
        streams.server()->setCameraOffline(tile->cameraId(), true);
        const int requests = review.archiveRequests();
        review.watch();
        chooseOnTimeline(window, at);
        QTRY_VERIFY_WITH_TIMEOUT(tile->reconnectAttempts() >= 2, review.patienceMs());
        QVERIFY2(tile->videoLabel()->text().contains(QStringLiteral("Нажмите, чтобы повторить попытку")),
                 qPrintable(tile->videoLabel()->text()));
        QCOMPARE(review.archiveRequests() - requests, tile->reconnectAttempts());
        window.translationTimerTimeout();
        QCOMPARE(window.translationTime(), at);
        QCOMPARE(window.archivePanel()->timeLabel()->text(), at.toString(QStringLiteral("hh:mm:ss")));
        Figures f;
        f.row = QString::fromLatin1(QTest::currentDataTag());
        f.action = QStringLiteral("not opened");
        f.requestsPerTile = review.archiveRequests() - requests;
        streams.server()->setCameraOffline(tile->cameraId(), false);
        QTRY_VERIFY_WITH_TIMEOUT(review.positionWatch(), review.patienceMs());
        const std::optional<qint64> first = review.positionWatch()->firstMoment;
        QCOMPARE(first.value_or(0), review.unixSecs(at) * 1000);
        review.record(f);
    }

    // The service refuses a camera's archive: no hop to later events or days.
    void refused(RealStreams& streams, QDate day)
    {
        const QJsonArray list = cameraList({RefusedCamera});
        const QString path = QStringLiteral("/api/getTranslationURL");
        const int beforeWindow = standin->requestCount(path);
        MainWindow window([list] { return list; });
        QVERIFY(openWindow(window, 1));
        // The live stream the window opens with is asked for first.
        QTRY_VERIFY_WITH_TIMEOUT(standin->requestCount(path) > beforeWindow, 30000);
        const QDateTime at(day, QTime(9, 30, 15));
        // Events after it, on that day and the next, that a hop would go to.
        const auto unix = [&](const QDateTime& wall) {
            return double(QDateTime(wall.date(), wall.time(), Qt::UTC).toSecsSinceEpoch() - standin->timeOffsetSeconds());
        };
        streams.operations()->setScriptedEvents(QJsonArray{
            QJsonObject{{"ID", 1}, {"Time", unix(at.addSecs(60))}, {"CameraID", RefusedCamera},
                        {"EventSubjectID", 126}, {"Duration", 10}},
            QJsonObject{{"ID", 2}, {"Time", unix(at.addDays(1))}, {"CameraID", RefusedCamera},
                        {"EventSubjectID", 126}, {"Duration", 10}}});
        FFmpegPlayer* tile = tilesOf(window).value(0);
        QVERIFY(tile);
        const int before = standin->requestCount(path);
        const int firstRecord = standin->requests().size();
        chooseOnTimeline(window, at);
        QTRY_VERIFY_WITH_TIMEOUT(tile->reconnectAttempts() >= 2, 30000);
        const QString text = tile->videoLabel()->text();
        QVERIFY2(text.contains(QStringLiteral("Архив камеры не найден")) &&
                     text.contains(QStringLiteral("Нажмите, чтобы повторить попытку")),
                 qPrintable(text));
        window.translationTimerTimeout();
        QCOMPARE(window.translationTime(), at);
        QCOMPARE(window.archivePanel()->calendar()->selectedDate(), day);
        QCOMPARE(window.archivePanel()->timeLabel()->text(), at.toString(QStringLiteral("hh:mm:ss")));
        // Each attempt asks for the chosen moment, nothing else.
        int asked = 0;
        for (const StandinServer::Request& r : standin->requests().mid(firstRecord)) {
            if (r.path != path || r.field(QStringLiteral("CameraID")).toInt() != RefusedCamera)
                continue;
            ++asked;
            QCOMPARE(r.field(QStringLiteral("TS")), encodeTS(at));
        }
        QCOMPARE(asked, standin->requestCount(path) - before);
        QCOMPARE(asked, tile->reconnectAttempts());
        // The retry link tries the same moment again at once.
        emit tile->videoLabel()->linkActivated(QStringLiteral("#"));
        QTRY_COMPARE(standin->requestCount(path) - before, asked + 1);
        QCOMPARE(window.translationTime(), at);
        Figures f;
        f.row = QString::fromLatin1(QTest::currentDataTag());
        f.action = QStringLiteral("refused");
        f.requestsPerTile = asked;
        figures.append(f);
        window.close();
    }
};

BRENVIK_TEST_MAIN(TestArchivePlayback)
#include "tst_archiveplayback.moc"
