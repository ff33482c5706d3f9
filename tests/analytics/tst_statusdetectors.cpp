/*
 * Runs the fire and smoke, loud sound, sabotage and abandoned objects detectors on made-up events
 * and compares the pixels they draw. addEvent keeps the latest states, and drawOnFrame paints them
 * and returns the chain, the height already taken by icons, which the next detector starts from.
 * DetectorMap does the same for a whole stream: dispatch hands out an event, draw runs the
 * detectors in name order and keeps the warnings on top. The later cases turn to settings, the
 * level meter and the modal settings dialogs.
 */
#include "analytics/abandonedobjectsdetector.h"
#include "analytics/audiodetector.h"
#include "analytics/detectormap.h"
#include "analytics/detectorregistry.h"
#include "analytics/firedetector.h"
#include "analytics/sabotagedetector.h"
#include "support/imageruns.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QMap>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

using namespace analytics;

namespace {

// An Undefined status leaves "StatusText" out, so the inner object is empty. That case differs
// from a status that is present but not text: the first takes no room in the icon chain, the
// second does.
QJsonObject state(const char *key, const QJsonValue &status)
{
    QJsonObject inner;
    if (!status.isUndefined())
        inner.insert("StatusText", status);
    return {{key, inner}};
}

// On a key both have, the value of `b` wins. `a` is taken by value, so the caller's object stays
// as it was.
QJsonObject merged(QJsonObject a, const QJsonObject &b)
{
    for (auto it = b.begin(); it != b.end(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

std::unique_ptr<FireDetector> fireDetector(bool smoke)
{
    auto fire = std::make_unique<FireDetector>();
    fire->setExtraData({{"SmokeDetection", smoke ? 1 : 0}});
    return fire;
}

// `icon` is borrowed from the detector that loaded it, so that detector has to outlive the Paste.
// `y` is the icon's top row in the frame.
struct Paste
{
    const StatusIcon *icon;
    int y;
};

// `frame` holds exactly the icons at x = 50 on `background`, clipped to it.
cv::Mat expectedFrame(const cv::Mat &background, const QList<Paste> &pastes)
{
    cv::Mat expected = background.clone();
    for (const Paste &p : pastes) {
        // The intersection cuts an icon that runs past the frame. A 42-row icon at y 1060 of 1080
        // rows keeps its upper 20; one wholly outside has an area of 0 and is skipped, as there is
        // nothing to copy.
        const cv::Rect inside = cv::Rect(50, p.y, p.icon->mat().cols, p.icon->mat().rows)
                                & cv::Rect(0, 0, expected.cols, expected.rows);
        if (inside.area() > 0)
            p.icon->mat()(cv::Rect(0, 0, inside.width, inside.height)).copyTo(expected(inside));
    }
    return expected;
}

// The icon's rows, byte for byte as the converted image holds them, at (50, y).
bool iconBytesAt(const cv::Mat &frame, const StatusIcon &icon, int y)
{
    // Compares with the QImage and not with mat(), from which expectedFrame builds its picture, so
    // an error in the step from image to matrix shows up here. Rows are compared one at a time,
    // since the two buffers differ in row length, and the offset of 50 * 3 is 150 bytes, 50 pixels
    // of three channels. The icon has to lie whole inside the frame: nothing is clipped.
    const QImage &image = icon.image();
    for (int row = 0; row < image.height(); ++row) {
        if (std::memcmp(frame.ptr(y + row) + 50 * 3, image.constScanLine(row), size_t(image.width()) * 3) != 0)
            return false;
    }
    return true;
}

// OpenCV takes the row first, so x and y change places here; the probes in the tests are written
// x, y.
cv::Vec3b at(const cv::Mat &frame, int x, int y)
{
    return frame.at<cv::Vec3b>(y, x);
}

// Channels are in the order r, g, b, as in the frames these detectors draw on, and not in OpenCV's
// customary b, g, r.
const cv::Vec3b Red(255, 0, 0);
const cv::Vec3b Grey(150, 150, 150);
const cv::Vec3b Black(0, 0, 0);

} // namespace

class TestStatusDetectors : public QObject
{
    Q_OBJECT

private slots:
    void registryCreatesThem();
    void keepNothingPerEvent();
    void iconsLoaded();
    void iconTable();
    void stackingInDrawOrder();
    void warningsOverEveryDrawing();
    void chainAboveTheBar_data();
    void chainAboveTheBar();
    void fireOutlines();
    void abandonedSequence();
    void abandonedBound();
    void abandonedSettings();
    void fireSettings();
    void levelMeter();
    void levelMeterPaint();
    void wizardDialogs();
};

void TestStatusDetectors::registryCreatesThem()
{
    const QList<QPair<QString, int>> rows{
        {"SabotageDetection", 4}, {"FireAndSmokeDetection", 5}, {"LoudSoundDetection", 6}, {"AbandonedObjectsDetection", 9}};
    for (const auto &[name, type] : rows) {
        std::unique_ptr<VideoAnalyticsDetector> d(createDetector(name));
        QVERIFY(d);
        QCOMPARE(d->type(), type);
        // A detector that is not null is not enough: PlaceholderDetector is a
        // VideoAnalyticsDetector too, and this shows that the name led to a class of its own.
        QVERIFY(!qobject_cast<PlaceholderDetector *>(d.get()));
    }
    AudioDetector audio;
    QVERIFY(!audio.usesVideo());
    SabotageDetector sabotage;
    QVERIFY(!sabotage.spareFlag());
}

// They draw what addEvent keeps (the last event, the kept states and
// objects): however many events come, none is queued.
void TestStatusDetectors::keepNothingPerEvent()
{
    for (const char *name : {"SabotageDetection", "FireAndSmokeDetection", "LoudSoundDetection", "AbandonedObjectsDetection"}) {
        std::unique_ptr<VideoAnalyticsDetector> d(createDetector(QString::fromLatin1(name)));
        QVERIFY(d);
        d->setExtraData(QJsonObject{{"SmokeDetection", 1}});
        // Both rectangles go into the fire and smoke states, so these events carry drawable
        // content, not just a status.
        const QJsonArray rects{QJsonObject{{"Rect", QJsonArray{10, 10, 5, 5}}}, QJsonObject{{"Rect", QJsonArray{20, 10, 5, 5}}}};
        const QJsonObject state{{"StatusText", "FIRE"}, {"Detections", rects}};
        // One event holds the keys of all four detectors, so the same loop serves whichever was
        // made. The object ids run 0, 1, 2 and round again, which keeps repeating known objects
        // instead of adding new ones. Three times the queue's limit is enough to show any
        // queueing.
        for (int i = 0; i < 3 * VideoAnalyticsDetector::MaxQueuedEvents; ++i)
            d->addEvent({{"FireDetectionEvent", state},
                         {"SmokeDetectionEvent", state},
                         {"SabotageDetectionEvent", QJsonObject{{"StatusText", "SABOTAGE"}}},
                         {"LoudSoundDetectionEvent", QJsonObject{{"StatusText", "LOUDSOUND"}}},
                         {"AbandonedObjectsDetectionEvents",
                          QJsonArray{QJsonObject{{"ID", i % 3}, {"Status", "ABANDONED"}, {"Rect", QJsonArray{1, 1, 5, 5}}}}},
                         {"PTS", i}});
        QVERIFY2(d->queuedEventCount() == 0, name);
        // PTS counts from 0, so the last event carries one less than the number sent. It is the
        // newest event that is kept, not the first.
        QCOMPARE(d->lastEventObject().value("PTS").toInt(), 3 * VideoAnalyticsDetector::MaxQueuedEvents - 1);
    }
}

void TestStatusDetectors::iconsLoaded()
{
    FireDetector fire;
    AudioDetector audio;
    SabotageDetector sabotage;
    // Holds the addresses of icons inside the three detectors above, which therefore have to stay
    // alive until the loop is done.
    const QList<QPair<const StatusIcon *, int>> widths{
        {&fire.icon(false, "NORMAL"), 129}, {&fire.icon(false, "WARNING"), 222}, {&fire.icon(false, "FIRE"), 244},
        {&fire.icon(true, "NORMAL"), 121},  {&fire.icon(true, "WARNING"), 206},  {&fire.icon(true, "SMOKE"), 234},
        {&audio.normal(), 213},             {&audio.loud(), 168},                {&sabotage.normal(), 156},
        {&sabotage.warning(), 242},         {&sabotage.sabotage(), 273}};
    for (const auto &[icon, width] : widths) {
        QCOMPARE(icon->mat().cols, width);
        QCOMPARE(icon->height(), 42);
        QCOMPARE(icon->mat().type(), CV_8UC3);
        // QImage aligns its rows to four bytes: 129 pixels of three bytes are 387, padded to 388.
        // The matrix has to take over that step, or its rows would drift by the padding.
        QCOMPARE(int(icon->mat().step), icon->image().bytesPerLine()); // padded rows
    }
}

// Each row makes a new detector, feeds it events, draws once on a black 1920 x 1080 frame, then
// compares both the returned chain and every pixel. Icons are pasted there at their own size.
void TestStatusDetectors::iconTable()
{
    struct Row
    {
        const char *name;
        std::function<std::unique_ptr<VideoAnalyticsDetector>()> make;
        // The height handed to drawOnFrame as taken by earlier icons.
        int chain;
        // A function and not a list, because the icons belong to the detector, which does not
        // exist until the row is run.
        std::function<QList<Paste>(VideoAnalyticsDetector *)> pastes;
        int result;
    };
    // Returns a maker with its events copied in, so it can run after the table is built. The
    // events are added in list order, and a later state replaces an earlier one of the same key.
    const auto fed = [](auto make, QList<QJsonObject> events) {
        return [make, events]() -> std::unique_ptr<VideoAnalyticsDetector> {
            auto d = make();
            for (const QJsonObject &e : events)
                d->addEvent(e);
            return d;
        };
    };
    const auto audio = [] { return std::make_unique<AudioDetector>(); };
    const auto sabotage = [] { return std::make_unique<SabotageDetector>(); };
    const auto fireOnly = [] { return fireDetector(false); };
    const auto fireSmoke = [] { return fireDetector(true); };
    const auto none = [](VideoAnalyticsDetector *) { return QList<Paste>{}; };
    // These casts are unchecked. A row's `pastes` has to use the one that matches the class its
    // `make` creates.
    const auto A = [](VideoAnalyticsDetector *d) { return static_cast<AudioDetector *>(d); };
    const auto S = [](VideoAnalyticsDetector *d) { return static_cast<SabotageDetector *>(d); };
    const auto F = [](VideoAnalyticsDetector *d) { return static_cast<FireDetector *>(d); };
    const char *L = "LoudSoundDetectionEvent";
    const char *B = "SabotageDetectionEvent";
    const char *Fi = "FireDetectionEvent";
    const char *Sm = "SmokeDetectionEvent";

    // An icon starts 50 rows below the chain and is 42 high, so it adds 92: chain 10 puts it at 60
    // and returns 102. An unknown status draws nothing but still adds its 92; a missing status
    // adds nothing. Near the bottom the icon is moved up: chain 1000 would give rows 1050 to 1092,
    // but the bar begins at 1050, so it starts at 1008 and the chain ends at 1050.
    const QList<Row> rows{
        {"audio, no event", fed(audio, {}), 0, none, 0},
        {"audio, no event, chain 100", fed(audio, {}), 100, none, 100},
        {"LOUDSOUND at chain 0", fed(audio, {state(L, "LOUDSOUND")}), 0,
         [&](auto *d) { return QList<Paste>{{&A(d)->loud(), 50}}; }, 92},
        {"NORMAL sound", fed(audio, {state(L, "LOUDSOUND"), state(L, "NORMAL")}), 0,
         [&](auto *d) { return QList<Paste>{{&A(d)->normal(), 50}}; }, 92},
        {"unknown status at chain 100", fed(audio, {state(L, "LOUD")}), 100, none, 192},
        {"lower case status", fed(audio, {state(L, "loudsound")}), 0, none, 92},
        {"status not text", fed(audio, {state(L, 7)}), 0, none, 92},
        {"no StatusText", fed(audio, {state(L, QJsonValue::Undefined)}), 100, none, 100},
        {"state not an object", fed(audio, {{{L, "LOUDSOUND"}}}), 30, none, 30},
        {"sabotage WARNING", fed(sabotage, {state(B, "WARNING")}), 0,
         [&](auto *d) { return QList<Paste>{{&S(d)->warning(), 50}}; }, 92},
        {"sabotage WARNING then NORMAL", fed(sabotage, {state(B, "WARNING"), state(B, "NORMAL")}), 0,
         [&](auto *d) { return QList<Paste>{{&S(d)->normal(), 50}}; }, 92},
        {"SABOTAGE at chain 10", fed(sabotage, {state(B, "SABOTAGE")}), 10,
         [&](auto *d) { return QList<Paste>{{&S(d)->sabotage(), 60}}; }, 102},
        // The bottom 30 rows lie under the tile's bar.
        {"SABOTAGE at chain 1000 ends above the bar", fed(sabotage, {state(B, "SABOTAGE")}), 1000,
         [&](auto *d) { return QList<Paste>{{&S(d)->sabotage(), 1008}}; }, 1050},
        {"sabotage lower case", fed(sabotage, {state(B, "sabotage")}), 0, none, 92},
        {"fire, no event", fed(fireSmoke, {}), 100, none, 100},
        {"FIRE", fed(fireOnly, {state(Fi, "FIRE")}), 0,
         [&](auto *d) { return QList<Paste>{{&F(d)->icon(false, "FIRE"), 50}}; }, 92},
        {"WARNING fire, SMOKE", fed(fireSmoke, {merged(state(Fi, "WARNING"), state(Sm, "SMOKE"))}), 0,
         [&](auto *d) {
             // The fire icon brings the chain to 92, so smoke starts at 92 + 50 = 142 and the
             // result is 184.
             return QList<Paste>{{&F(d)->icon(false, "WARNING"), 50}, {&F(d)->icon(true, "SMOKE"), 142}};
         },
         184},
        {"fire without StatusText, smoke NORMAL",
         fed(fireSmoke, {merged(state(Fi, QJsonValue::Undefined), state(Sm, "NORMAL"))}), 0,
         [&](auto *d) { return QList<Paste>{{&F(d)->icon(true, "NORMAL"), 50}}; }, 92},
        {"states from separate events", fed(fireSmoke, {state(Sm, "WARNING"), state(Fi, "NORMAL")}), 0,
         [&](auto *d) {
             // The smoke state came first, yet fire is still drawn above it: the order is fixed,
             // not that of arrival. The second event has no smoke key and leaves the kept smoke
             // state alone.
             return QList<Paste>{{&F(d)->icon(false, "NORMAL"), 50}, {&F(d)->icon(true, "WARNING"), 142}};
         },
         184},
        {"unknown fire status keeps its space", fed(fireSmoke, {merged(state(Fi, "Fire"), state(Sm, "SMOKE"))}), 0,
         [&](auto *d) { return QList<Paste>{{&F(d)->icon(true, "SMOKE"), 142}}; }, 184},
        {"smoke off drops smoke", fed(fireOnly, {merged(state(Fi, "NORMAL"), state(Sm, "SMOKE"))}), 0,
         [&](auto *d) { return QList<Paste>{{&F(d)->icon(false, "NORMAL"), 50}}; }, 92},
        {"neither has a status", fed(fireSmoke, {merged(state(Fi, QJsonValue::Undefined), state(Sm, QJsonValue::Undefined))}),
         40, none, 40},
    };

    for (const Row &row : rows) {
        auto detector = row.make();
        cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
        const int result = detector->drawOnFrame(frame, row.chain, 1920, 1080, 1);
        QVERIFY2(result == row.result, qPrintable(QStringLiteral("%1: %2").arg(row.name).arg(result)));
        // Asked for after the draw, from the same detector that drew, so the pointers are to the
        // very icons used.
        const QList<Paste> pastes = row.pastes(detector.get());
        const cv::Mat expected = expectedFrame(cv::Mat::zeros(1080, 1920, CV_8UC3), pastes);
        // The infinity norm is the largest difference of any single byte, so 0 means equal
        // pictures, including the black around the icons.
        QVERIFY2(cv::norm(frame, expected, cv::NORM_INF) == 0, row.name);
        for (const Paste &p : pastes)
            QVERIFY2(iconBytesAt(frame, *p.icon, p.y), row.name);
    }
}

void TestStatusDetectors::stackingInDrawOrder()
{
    // The stream's detector map draws them by ascending algorithm name, the
    // non-icon "Neuroscan" between loud sound and sabotage.
    QJsonArray modules;
    // Listed in another order than the one they are drawn in, so a map that kept the order of the
    // modules would fail.
    for (const char *algorithm : {"SabotageDetection", "Neuroscan", "LoudSoundDetection", "AbandonedObjectsDetection"})
        modules.append(QJsonObject{{"algorithm", algorithm}, {"Settings", QJsonObject()}});
    modules.append(QJsonObject{{"algorithm", "FireAndSmokeDetection"}, {"Settings", QJsonObject{{"SmokeDetection", 1}}}});
    DetectorMap map(QJsonObject{{"Modules", modules}}, nullptr);
    QCOMPARE(map.detectorCount(), 5);
    map.dispatch(merged(state("FireDetectionEvent", "FIRE"), state("SmokeDetectionEvent", "WARNING")));
    map.dispatch(state("LoudSoundDetectionEvent", "LOUDSOUND"));
    map.dispatch(state("SabotageDetectionEvent", "SABOTAGE"));
    auto *fire = qobject_cast<FireDetector *>(map.detectors().value("FireAndSmokeDetection"));
    auto *audio = qobject_cast<AudioDetector *>(map.detectors().value("LoudSoundDetection"));
    auto *sabotage = qobject_cast<SabotageDetector *>(map.detectors().value("SabotageDetection"));
    QVERIFY(fire && audio && sabotage);
    // Each icon takes 92 rows: the chain goes 0, 92, 184, 276, and adding 50 gives these
    // positions. "Neuroscan" and the abandoned objects detector draw no icon and pass the chain on
    // unchanged, or sabotage would lie lower than 326.
    const QList<Paste> pastes{{&fire->icon(false, "FIRE"), 50},
                              {&fire->icon(true, "WARNING"), 142},
                              {&audio->loud(), 234},
                              {&sabotage->sabotage(), 326}};

    cv::Mat full(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    map.draw(full, 1920, 1080, 1, {});
    QCOMPARE(cv::norm(full, expectedFrame(cv::Mat::zeros(1080, 1920, CV_8UC3), pastes), cv::NORM_INF), 0.0);

    // A 240 x 135 frame (a tile of an 8 x 8 grid), a window of a larger canary
    // matrix: nothing outside the window is written, and the first icon, too
    // wide for its column there, shrinks with the column to lie whole across
    // the frame.
    const cv::Rect inWindow(20, 20, 240, 135);
    // The extra 40 rows and columns leave a border of 20 pixels of value 7 on each side of the
    // window.
    cv::Mat canary(135 + 40, 240 + 40, CV_8UC3, cv::Scalar(7, 7, 7));
    cv::Mat expected = canary.clone();
    // A view into `canary`, not a copy. Its rows are as far apart as those of the larger matrix,
    // so drawing that took them for contiguous would spill into the border and be seen.
    cv::Mat window = canary(inWindow);
    map.draw(window, 1920, 1080, 1, {});
    // Whatever was drawn inside the window is accepted into `expected`, which leaves the border as
    // the one thing the next comparison can fail on.
    window.copyTo(expected(inWindow));
    QCOMPARE(cv::norm(canary, expected, cv::NORM_INF), 0.0);
    // The first run of drawn rows: on this low frame the others follow closer.
    cv::Rect first;
    // Grows a box around the drawn pixels and stops at the first row that adds none. The lower end
    // of a cv::Rect is exclusive: with row 30 the last one drawn, br().y is 31, and row 31 ends
    // the search before the next icon can join the box.
    for (int y = 0; y < 100; ++y) {
        const cv::Rect before = first;
        for (int x = 0; x < window.cols; ++x)
            if (at(window, x, y) != cv::Vec3b(7, 7, 7))
                first |= cv::Rect(x, y, 1, 1);
        if (!before.empty() && first == before && first.br().y <= y)
            break;
    }
    const cv::Mat &fireIcon = fire->icon(false, "FIRE").mat();
    QVERIFY2(first.x > 0 && first.br().x < window.cols && first.width > fireIcon.cols / 2,
             qPrintable(QStringLiteral("%1 %2 %3x%4").arg(first.x).arg(first.y).arg(first.width).arg(first.height)));
    // Width and height must shrink together. At a width of 200, the 244 x 42 icon should be 42 *
    // 200 / 244 = 34 rows high, with 2 rows allowed for rounding and scaling.
    QVERIFY(std::abs(first.height - fireIcon.rows * first.width / fireIcon.cols) <= 2);
}

void TestStatusDetectors::chainAboveTheBar_data()
{
    QTest::addColumn<QSize>("frame"); // a tile's picture
    QTest::newRow("1 x 1 at 1920 x 1080") << QSize(1452, 1030);
    QTest::newRow("4 x 4 at 1920 x 1080") << QSize(362, 256);
    QTest::newRow("8 x 8 at 1920 x 1080") << QSize(180, 127);
    QTest::newRow("4 x 4 at 1600 x 900") << QSize(282, 211);
    // Narrower than the four icons drawn in this test, whose full widths run from 206 to 273, and
    // low as well: both limits act on this row at once.
    QTest::newRow("8 x 8 at 1600 x 900") << QSize(139, 104);
}

// All four alarms of a tile, each whole and apart, above the rows its bar covers.
void TestStatusDetectors::chainAboveTheBar()
{
    QFETCH(QSize, frame);
    QJsonArray modules;
    for (const char *algorithm : {"SabotageDetection", "LoudSoundDetection"})
        modules.append(QJsonObject{{"algorithm", algorithm}, {"Settings", QJsonObject()}});
    modules.append(QJsonObject{{"algorithm", "FireAndSmokeDetection"}, {"Settings", QJsonObject{{"SmokeDetection", 1}}}});
    DetectorMap map(QJsonObject{{"Modules", modules}}, nullptr);
    map.dispatch(merged(state("FireDetectionEvent", "FIRE"), state("SmokeDetectionEvent", "WARNING")));
    map.dispatch(state("LoudSoundDetectionEvent", "NORMAL"));
    map.dispatch(state("SabotageDetectionEvent", "SABOTAGE"));

    cv::Mat picture(frame.height(), frame.width(), CV_8UC3, cv::Scalar(0, 0, 0));
    // The stream size stays 1920 x 1080 while the picture is a tile's, so the layout has to go by
    // the picture's own rows and columns.
    map.draw(picture, 1920, 1080, 1, {});
    const auto drawnRow = [&picture](int y) {
        for (int x = 0; x < picture.cols; ++x)
            if (at(picture, x, y) != Black)
                return true;
        return false;
    };
    // Rows from here down belong to the tile's bar; a warning drawn there would be covered by it.
    const int barTop = frame.height() - OverlayView::BarRows;
    QList<QPair<int, int>> bands; // first row, rows
    for (int y = 0; y < picture.rows; ++y) {
        if (!drawnRow(y))
            continue;
        QVERIFY2(y < barTop, qPrintable(QStringLiteral("row %1 of %2").arg(y).arg(picture.rows)));
        // A band that starts at 5 with 20 rows ends before row 25, so a drawn row 25 extends it to
        // 21, while a drawn row 27 after an empty 26 opens a new one.
        if (!bands.isEmpty() && bands.last().first + bands.last().second == y)
            ++bands.last().second;
        else
            bands.append({y, 1});
    }
    // Icons that touched or overlapped would run together into one band and the count would fall
    // below four.
    QCOMPARE(bands.size(), 4);
    // The least height follows the room above the bar. With 1000 rows there it is 20; with 74, on
    // the lowest tile, it is 74 / 8 = 9.
    for (const auto &band : bands)
        QVERIFY2(band.second >= std::min(20, barTop / 8), qPrintable(QString::number(band.second)));
    // None cut at the right edge.
    for (int y = 0; y < picture.rows; ++y)
        QVERIFY(at(picture, picture.cols - 1, y) == Black);
}

// The warnings over whatever the stream's other drawings put on them: the
// fire's own outlines (drawn after its icon) and a scanned object framed
// across the icons (a later detector); where they are, for the tile.
void TestStatusDetectors::warningsOverEveryDrawing()
{
    QJsonArray modules{QJsonObject{{"algorithm", "Neuroscan"}, {"Settings", QJsonObject()}},
                       QJsonObject{{"algorithm", "FireAndSmokeDetection"}, {"Settings", QJsonObject{{"SmokeDetection", 1}}}}};
    DetectorMap map(QJsonObject{{"Modules", modules}}, nullptr);
    // Nothing has been drawn yet, so there is no area. It is draw that works it out, not dispatch.
    QCOMPARE(map.warningsArea(), QRect());
    const QJsonArray acrossTheIcons{2, 2, 10, 10}; // x 38..230, y 21..129 of 1920 x 1080
    map.dispatch({{"FireDetectionEvent", QJsonObject{{"StatusText", "FIRE"},
                                                     {"Detections", QJsonArray{QJsonObject{{"Rect", acrossTheIcons}}}}}},
                  {"SmokeDetectionEvent", QJsonObject{{"StatusText", "SMOKE"}}}});
    // Framed by percentages too, its lower edge falls near row 162, through the smoke icon at 142
    // to 184. "Neuroscan" comes after the fire detector by name, so without a final pass for the
    // warnings this frame would stay on top of them.
    map.dispatch({{"NeuroscanEvents", QJsonArray{QJsonObject{{"Rect", QJsonArray{1, 1, 12, 14}}, {"ClassName", "person"}}}}});
    auto *fire = qobject_cast<FireDetector *>(map.detectors().value("FireAndSmokeDetection"));
    QVERIFY(fire);

    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    map.draw(frame, 1920, 1080, 1, {});
    // An exact match of bytes shows that no line crosses the icon, not even the right edge of the
    // fire outline at x 230, which runs through its columns.
    QVERIFY(iconBytesAt(frame, fire->icon(false, "FIRE"), 50));
    QVERIFY(iconBytesAt(frame, fire->icon(true, "SMOKE"), 142));
    // The outline itself is drawn, around the icons.
    QCOMPARE(at(frame, 38, 110), Red);
    // The area spans both icons: the wider one gives 244 columns, and the rows run from 50 to the
    // end of the smoke icon at 142 + 42 = 184, a height of 134.
    const int widest = std::max(fire->icon(false, "FIRE").mat().cols, fire->icon(true, "SMOKE").mat().cols);
    QCOMPARE(map.warningsArea(), QRect(50, 50, widest, 142 + 42 - 50));

    // A zoomed picture's shown part: where they lie in it.
    cv::Mat shown(540, 960, CV_8UC3, cv::Scalar(0, 0, 0));
    // The view begins at (20, 30) of the whole picture, so the icons at (50, 50) come to lie at
    // (30, 20) in it. Their size does not change, and the area is given in the view's own
    // coordinates.
    map.draw(OverlayView(shown, cv::Point(20, 30), cv::Size(1920, 1080)), 1920, 1080, 1, {});
    QCOMPARE(map.warningsArea(), QRect(30, 20, widest, 142 + 42 - 50));
    // Neither state any more: no warnings.
    DetectorMap quiet(QJsonObject{{"Modules", modules}}, nullptr);
    quiet.draw(frame, 1920, 1080, 1, {});
    QCOMPARE(quiet.warningsArea(), QRect());
}

void TestStatusDetectors::fireOutlines()
{
    const auto detections = [](QJsonArray rects) {
        QJsonArray items;
        for (const QJsonValue &r : rects)
            items.append(QJsonObject{{"Rect", r}});
        return items;
    };
    auto fire = fireDetector(true);
    // A Rect is x, y, width and height in per cent of the frame drawn on, not of the 1920 x 1080
    // passed along. On 1000 x 500 the first one starts at (100, 50) and is 200 x 100, so it ends
    // at (300, 150). Elements left out count as 0.
    fire->addEvent({{"FireDetectionEvent",
                     QJsonObject{{"StatusText", "FIRE"},
                                 {"Detections", detections({QJsonArray{10, 10, 20, 20}, QJsonArray{50, 50},
                                                            "10,10,20,20", QJsonArray{}})}}},
                    {"SmokeDetectionEvent",
                     QJsonObject{{"StatusText", "NORMAL"}, {"Detections", detections({QJsonArray{60, 60, 10, 20}})}}}});
    cv::Mat frame(500, 1000, CV_8UC3, cv::Scalar(0, 0, 0));
    fire->drawOnFrame(frame, 400, 1920, 1080, 1); // icons low, at y 450, clear of the probes

    // Fire: red (r, g, b) from (100, 50) to (300, 150), 3 px.
    for (const QPoint p : {QPoint(200, 50), QPoint(300, 100), QPoint(200, 150), QPoint(300, 150), QPoint(200, 49),
                           QPoint(200, 51)})
        QVERIFY2(at(frame, p.x(), p.y()) == Red, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    QCOMPARE(at(frame, 200, 100), Black);
    // A 3-px line at row 50 covers 49 to 51, so row 53 has to be untouched.
    QCOMPARE(at(frame, 200, 53), Black);
    // Two elements: a 3-px dot at (500, 250); an empty array: a dot at (0, 0); text: nothing.
    QCOMPARE(at(frame, 500, 250), Red);
    QCOMPARE(at(frame, 501, 251), Red);
    QCOMPARE(at(frame, 503, 250), Black);
    QCOMPARE(at(frame, 0, 0), Red);
    // Smoke: grey from (600, 300) to (700, 400).
    QCOMPARE(at(frame, 650, 300), Grey);
    QCOMPARE(at(frame, 700, 350), Grey);
    QCOMPARE(at(frame, 650, 350), Black);

    // A state without "StatusText" draws no outline either.
    FireDetector quiet;
    quiet.addEvent({{"FireDetectionEvent", QJsonObject{{"Detections", detections({QJsonArray{10, 10, 20, 20}})}}}});
    cv::Mat empty(500, 1000, CV_8UC3, cv::Scalar(0, 0, 0));
    QCOMPARE(quiet.drawOnFrame(empty, 0, 1000, 500, 1), 0);
    // countNonZero takes one channel only; reshape(1) lays the three side by side without copying.
    QCOMPARE(cv::countNonZero(empty.reshape(1)), 0);
}

void TestStatusDetectors::abandonedSequence()
{
    // An argument given as Undefined leaves its key out, which is how the steps build incomplete
    // items.
    const auto item = [](QJsonValue id, QJsonValue status, QJsonValue rect = QJsonValue::Undefined) {
        QJsonObject o;
        if (!id.isUndefined())
            o.insert("ID", id);
        if (!status.isUndefined())
            o.insert("Status", status);
        if (!rect.isUndefined())
            o.insert("Rect", rect);
        return o;
    };
    const auto event = [](QJsonArray items) { return QJsonObject{{"AbandonedObjectsDetectionEvents", items}}; };
    const QJsonArray rectA{1, 1, 2, 2};
    const QJsonArray rectB{10, 20, 30, 40};

    struct Step
    {
        const char *name;
        QJsonObject event;
        // The ids kept after this step, in the detector's own order.
        QList<qint64> ids;
    };
    // One detector goes through all the steps, so each starts from what the one before left, and a
    // step cannot be moved or dropped without looking at the ids after it. Statuses match by exact
    // case: "lost" does not remove 7. An event without a usable item list changes nothing.
    const QList<Step> steps{
        {"abandoned 7", event({item(7, "ABANDONED", rectA)}), {7}},
        {"repeat replaces", event({item(7, "ABANDONED", rectB)}), {7}},
        {"lost unknown id", event({item(8, "LOST")}), {7}},
        {"lower case", event({item(9, "abandoned", rectA), item(7, "lost")}), {7}},
        {"missing keys", event({item(QJsonValue::Undefined, "ABANDONED", rectA), item(10, QJsonValue::Undefined, rectA), QJsonValue(5)}), {7}},
        {"no Rect is kept", event({item(11, "ABANDONED")}), {7, 11}},
        {"other event", QJsonObject{{"PTS", 5}}, {7, 11}},
        {"items not an array", QJsonObject{{"AbandonedObjectsDetectionEvents", "x"}}, {7, 11}},
    };
    AbandonedObjectsDetector detector;
    for (const Step &step : steps) {
        detector.addEvent(step.event);
        QList<qint64> ids;
        for (const QJsonObject &o : detector.objects())
            ids.append(o.value("ID").toVariant().toLongLong());
        QVERIFY2(ids == step.ids, step.name);
    }

    // Only 7 (rect B) is drawn: (100, 100) to (400, 300), red, 3 px.
    cv::Mat frame(500, 1000, CV_8UC3, cv::Scalar(0, 0, 0));
    QCOMPARE(detector.drawOnFrame(frame, 0, 1000, 500, 1), 0);
    // The chain comes back as it went in: outlines take no room among the icons.
    QCOMPARE(detector.drawOnFrame(frame, 142, 1000, 500, 1), 142);
    QCOMPARE(at(frame, 250, 100), Red);
    QCOMPARE(at(frame, 100, 200), Red);
    QCOMPARE(at(frame, 400, 300), Red);
    QCOMPARE(at(frame, 250, 200), Black);
    QCOMPARE(at(frame, 15, 10), Black); // rect A was replaced
    cv::Mat outside = frame.clone();
    // Clears columns 98 to 402 and rows 98 to 302, the outline with its 3-px line and one pixel to
    // spare. Anything left elsewhere would be a stray drawing, such as one for object 11, which is
    // kept but has no Rect.
    outside(cv::Rect(98, 98, 305, 205)).setTo(cv::Scalar(0, 0, 0));
    QCOMPARE(cv::countNonZero(outside.reshape(1)), 0);

    // "LOST" goes by the ID alone; no Rect is needed to remove an object.
    detector.addEvent(event({item(7, "LOST"), item(11, "LOST")}));
    QVERIFY(detector.objects().isEmpty());
    cv::Mat after(500, 1000, CV_8UC3, cv::Scalar(0, 0, 0));
    detector.drawOnFrame(after, 0, 1000, 500, 1);
    QCOMPARE(cv::countNonZero(after.reshape(1)), 0);
}

void TestStatusDetectors::abandonedBound()
{
    AbandonedObjectsDetector detector;
    QJsonArray items;
    // Five more than the limit. What remains begins at id 6, so ids 1 to 5 gave way to later ones,
    // and sending the whole list once more must end in the same state.
    for (int id = 1; id <= AbandonedObjectsDetector::MaxObjects + 5; ++id)
        items.append(QJsonObject{{"ID", id}, {"Status", "ABANDONED"}, {"Rect", QJsonArray{1, 1, 1, 1}}});
    detector.addEvent({{"AbandonedObjectsDetectionEvents", items}});
    detector.addEvent({{"AbandonedObjectsDetectionEvents", items}}); // all repeats
    QCOMPARE(detector.objects().size(), AbandonedObjectsDetector::MaxObjects);
    QCOMPARE(detector.objects().first().value("ID").toInt(), 6);
}

void TestStatusDetectors::abandonedSettings()
{
    AbandonedObjectsDetector detector;
    QCOMPARE(detector.getSettings(),
             (QJsonObject{{"AbandonedTimeout", 10}, {"MinObjectSize.width", 5}, {"MinObjectSize.height", 5},
                          {"MaxObjectSize.width", 20}, {"MaxObjectSize.height", 20}}));
    detector.setSettingsAfterLoad({{"AbandonedTimeout", 30}, {"MinObjectSize.width", 2}, {"MaxObjectSize.height", 9}});
    // The edit is found by its object name and used without a check, so renaming it in the dialog
    // crashes this test.
    detector.settingsDialog()->findChild<QLineEdit *>("abandoned-timeout-edit")->setText("x");
    // Text that is not a number reads as 0. For the sizes the loaded width serves both sides: a
    // minimum width of 2 comes back as 2 x 2, and a maximum without a width as 0 x 0, although a
    // height of 9 was given.
    QCOMPARE(detector.getSettings(),
             (QJsonObject{{"AbandonedTimeout", 0}, {"MinObjectSize.width", 2}, {"MinObjectSize.height", 2},
                          {"MaxObjectSize.width", 0}, {"MaxObjectSize.height", 0}}));
}

void TestStatusDetectors::fireSettings()
{
    // Only the number 1 turns smoke on; the text "1" and 1.5 do not.
    const QList<QPair<QJsonObject, bool>> modules{{{{"SmokeDetection", 1}}, true},
                                                  {{{"SmokeDetection", 0}}, false},
                                                  {{{"SmokeDetection", "1"}}, false},
                                                  {{{"SmokeDetection", 1.5}}, false},
                                                  {{}, false}};
    for (const auto &[settings, on] : modules) {
        FireDetector fire;
        fire.setExtraData(settings);
        QCOMPARE(fire.smokeDetectionOn(), on);
    }
    FireDetector fire;
    QCOMPARE(fire.getSettings(), (QJsonObject{{"SmokeDetection", 0}}));
    fire.setSettingsAfterLoad({{"SmokeDetection", 1}});
    QCOMPARE(fire.getSettings(), (QJsonObject{{"SmokeDetection", 1}}));
    // A missing key leaves the setting as it was, while a key with a value that is not a number,
    // as in the next call, sets it to 0.
    fire.setSettingsAfterLoad({});
    QCOMPARE(fire.getSettings(), (QJsonObject{{"SmokeDetection", 1}}));
    fire.setSettingsAfterLoad({{"SmokeDetection", "1"}});
    QCOMPARE(fire.getSettings(), (QJsonObject{{"SmokeDetection", 0}}));
}

void TestStatusDetectors::levelMeter()
{
    AudioDetectorSettingsWidget widget;
    // The peak is the largest sample and not the largest distance from zero: -5000 does not count,
    // 200 does. When no sample is above zero the peak is 0.
    const qint16 mixed[] = {-5000, 200, 100};
    widget.setLevels(mixed, 3);
    QCOMPARE(widget.peak(), qint16(200));
    const qint16 negative[] = {-1, -32768, -7};
    widget.setLevels(negative, 3);
    QCOMPARE(widget.peak(), qint16(0));
    std::vector<qint16> long_(150, 10);
    // Index 120 lies past the 100 samples the meter keeps, so the loud one is not seen and the
    // peak stays 10.
    long_[120] = 30000;
    widget.setLevels(long_.data(), int(long_.size()));
    QCOMPARE(widget.peak(), qint16(10));
    QCOMPARE(widget.sampleCount(), 100);
    // A negative count is taken as no samples and clears what was there.
    widget.setLevels(mixed, -4);
    QCOMPARE(widget.sampleCount(), 0);

    // The wizard's audio goes to the meter; 50 % is 16384 and back.
    AudioDetector detector;
    qint16 block[] = {5, 1234, -9};
    // The length is in bytes: 6 for these three samples, and 2 in the next call for the first one
    // alone, which gives 5.
    detector.onAudioFrame(block, int(sizeof(block)));
    QCOMPARE(detector.levelWidget()->peak(), qint16(1234));
    detector.onAudioFrame(block, 2); // one sample
    QCOMPARE(detector.levelWidget()->peak(), qint16(5));
    // Nothing is compared afterwards: the call just has to return without reading from the null
    // pointer, whatever the length says.
    detector.onAudioFrame(nullptr, 100);
    auto *slider = detector.settingsDialog()->findChild<QSlider *>();
    slider->setValue(50);
    QCOMPARE(detector.levelWidget()->getThreshold(), 50);
    QCOMPARE(detector.getSettings(), (QJsonObject{{"MaxPermissibleSound", 16384}}));
    // Moved away first, so that the 50 below can come from the loaded value and not from the
    // earlier setting.
    slider->setValue(0);
    detector.setSettingsAfterLoad({{"MaxPermissibleSound", 16384}});
    QCOMPARE(slider->value(), 50);
    detector.setSettingsAfterLoad({});
    QCOMPARE(slider->value(), 50);
}

void TestStatusDetectors::levelMeterPaint()
{
    AudioDetectorSettingsWidget widget;
    // At 100 rows high a row equals one per cent of the height, which keeps the expected positions
    // easy to reckon.
    widget.resize(200, 100);
    widget.setThreshold(80); // c = 40: red at 10 and 90
    // 8192 of 32768 is a quarter, and half of that on either side of the middle is 12.5 rows: 50 -
    // 12.5 and 50 + 12.5, cut to 37 and 62.
    std::vector<qint16> block(10, 8192); // l = 12.5: blue at 37 and 62, and the middle 50
    widget.setLevels(block.data(), int(block.size()));
    const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    using brenvik::test::runs;
    const QRgb red = qRgb(0xff, 0, 0);
    const QRgb blue = qRgb(0x24, 0x6b, 0xce);
    // `runs` gives the first and last row of each stretch of the colour in column 100. Lines are
    // two pixels thick and end on their nominal row, so the one at 10 covers 9 and 10.
    QCOMPARE(runs(picture, 100, red), (QVector<QPair<int, int>>{{9, 10}, {89, 90}}));
    QCOMPARE(runs(picture, 100, blue), (QVector<QPair<int, int>>{{36, 37}, {49, 50}, {61, 62}}));
    QCOMPARE(picture.pixel(100, 20), qRgb(255, 255, 255));
    QCOMPARE(picture.pixel(0, 20), qRgb(0xcc, 0xcc, 0xcc));

    // A full threshold keeps the upper red line at 1.
    widget.setThreshold(100);
    const QImage full = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // At 100 the distance from the middle is 50, which would put the line at 0 and half outside
    // the widget; held at 1, it covers rows 0 and 1.
    QCOMPARE(runs(full, 100, red).first().first, 0);
}

void TestStatusDetectors::wizardDialogs()
{
    // The picture's width has to turn up as "Image.width" in the JSON that saving returns, so the
    // label needs a pixmap before init is called.
    QLabel video;
    QPixmap picture(320, 240);
    picture.fill(Qt::gray);
    video.setPixmap(picture);

    // Save and cancel of the three dialogs with those buttons.
    const QList<std::function<VideoAnalyticsDetector *()>> makers{[] { return new FireDetector; },
                                                                  [] { return new SabotageDetector; },
                                                                  [] { return new AbandonedObjectsDetector; }};
    for (const auto &make : makers) {
        for (const char *button : {"Сохранить", "Отмена"}) {
            std::unique_ptr<VideoAnalyticsDetector> d(make());
            QSignalSpy finished(d.get(), &VideoAnalyticsDetector::settingsWizardFinished);
            // Queued before init, because init does not return until the dialog is closed. The
            // timer fires in the dialog's own event loop and presses the button there. The
            // captured references hold, since init is still running in this scope, and with the
            // detector as context the call lapses if it is destroyed.
            QTimer::singleShot(0, d.get(), [&] {
                for (QPushButton *b : QApplication::activeModalWidget()->findChildren<QPushButton *>())
                    if (b->text() == QString::fromUtf8(button))
                        b->click();
            });
            d->init(3, &video, QString());
            // One signal for either button: cancelling reports as well, with an empty text in
            // place of the settings.
            QCOMPARE(finished.count(), 1);
            const QString json = finished.at(0).at(0).toString();
            if (QByteArray(button) == "Отмена")
                QCOMPARE(json, QString());
            else
                QVERIFY2(json.contains("\"Image.width\":320"), qPrintable(json));
        }
        // Without a camera or a label no dialog opens.
        std::unique_ptr<VideoAnalyticsDetector> d(make());
        // No timer is set for these two calls. If a dialog did open, nobody would press its button
        // and the test would hang here.
        d->init(0, &video, QString());
        d->init(3, nullptr, QString());
    }
}

// Creates a QApplication, which the widgets, dialogs and pixmaps used here require.
QTEST_MAIN(TestStatusDetectors)
#include "tst_statusdetectors.moc"
