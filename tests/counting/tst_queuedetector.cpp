/*
 * Drives QueueDetector both ways it gets a queue: from events, shown on the panel, and from local
 * measuring of frames against an empty background picture. Measuring tests write that picture to
 * the scratch directory, load it with setSettingsAfterLoad(), then pass in frames whose bright box
 * has a known pixel area, so the number of people follows by division. The time comes from
 * clockMs, set before a measurement. Settings, clock and platform hooks outlive a detector, so
 * init() and cleanup() reset them around each test row.
 */
#include "counting/countingdetectors.h"
#include "counting/queuedetector.h"
#include "analytics/detectorregistry.h"
#include "platform/cvdebugwindows.h"
#include "platform/messagebox.h"
#include "platform/settingsstores.h"
#include "service/settings.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

using namespace counting;
using analytics::VideoAnalyticsDetector;

namespace {

const cv::Vec3b yellow(255, 255, 0);
const cv::Vec3b grey(7, 7, 7);

// In milliseconds. It sits outside testClock() so that tests can move the time between two
// measurements.
qint64 clockMs = 0;
qint64 testClock()
{
    return clockMs;
}

QJsonArray pairs(std::initializer_list<std::pair<int, int>> points)
{
    QJsonArray a;
    for (const auto &[x, y] : points)
        a.append(QJsonArray{x, y});
    return a;
}

QString writeBackground(const QString &name)
{
    const QString path = brenvik::test::scratchDir() + "/" + name;
    // The same 320 x 240 as the frames of frameWithBox(); Mat takes rows before columns. All
    // black, so the bright box is what differs.
    cv::imwrite(path.toStdString(), cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0)));
    return path;
}

// A running local detector over the whole frame whose person covers 4608
// pixels (half the 240 rows high, no perspective).
std::unique_ptr<QueueDetector> localDetector(const QString &background)
{
    auto d = std::make_unique<QueueDetector>();
    // start() comes first, because loading the settings compares its camera id with the stored
    // debug camera. The heights are parts of the frame height, 0.5 * 240 = 120 rows, and equal
    // ones keep the person size the same everywhere.
    d->start(7);
    d->setSettingsAfterLoad({{"BgFilePath", background}, {"FurthestHeight", 0.5}, {"NearestHeight", 0.5}});
    return d;
}

cv::Mat frameWithBox(int w, int h)
{
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(0));
    // The box must fit whole into 320 x 240 from (20, 20), since a cut one would lose pixels and
    // so people.
    cv::rectangle(frame, cv::Rect(20, 20, w, h), cv::Scalar::all(220), cv::FILLED);
    return frame;
}

// Measures a frame whose box stands for `people` people (see localDetector).
void measurePeople(QueueDetector &d, int people, qint64 second)
{
    clockMs = second * 1000;
    // The areas are multiples of 4608: 96 * 96 = 9216 is 2, 96 * 144 = 13824 is 3, 128 * 144 =
    // 18432 is 4. Another number of people makes at() throw.
    const std::map<int, std::pair<int, int>> boxes = {{2, {96, 96}}, {3, {96, 144}}, {4, {128, 144}}};
    cv::Mat frame = frameWithBox(boxes.at(people).first, boxes.at(people).second);
    unsigned int count = 0;
    d.measureQueue(frame, count, true);
    QCOMPARE(int(d.peopleCounter()), people);
}

} // namespace

class TestQueueDetector : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A debug camera id left by one test would switch debug on in another that uses the same
        // camera.
        brenvik::test::clearSettings();
        VideoAnalyticsDetector::setClock(&testClock);
        clockMs = 100000;
    }
    void cleanup()
    {
        VideoAnalyticsDetector::setClock(nullptr);
        // The recorder and the caption that the hooks refer to are locals of a test and are gone
        // by now, so no hook may outlive it.
        brenvik::platform::setCvDebugWindows(nullptr);
        brenvik::platform::setMessageBoxHook(nullptr);
        brenvik::platform::setFileDialogHook(nullptr);
    }

    void registryMakesIt()
    {
        installCountingDetectors();
        std::unique_ptr<VideoAnalyticsDetector> d(analytics::createDetector("QueueDetection"));
        QVERIFY(dynamic_cast<QueueDetector *>(d.get()));
        QCOMPARE(d->type(), 2);
    }

    void drawsTheZone()
    {
        QueueDetector d;
        // Percentages of the frame: 10 and 90 of 640 give x 64 and 576, 20 and 80 of 480 give y 96
        // and 384.
        d.setExtraData({{"Points2", pairs({{10, 20}, {90, 20}, {90, 80}, {10, 80}})}});
        cv::Mat canary(480 + 40, 640 + 40, CV_8UC3, cv::Scalar::all(7));
        // A view into the larger canvas, not a copy: drawing past an edge of the frame lands in
        // the 20 px border, where the last check finds it.
        cv::Mat frame = canary(cv::Rect(20, 20, 640, 480));
        QCOMPARE(d.drawOnFrame(frame, 33, 640, 480, 0), 33);
        // The four corners, then the middles of the four sides; (64, 240) lies on the side that
        // joins the last point to the first.
        for (const cv::Point &p : {cv::Point(64, 96), cv::Point(576, 96), cv::Point(576, 384), cv::Point(64, 384),
                                   cv::Point(320, 96), cv::Point(576, 240), cv::Point(320, 384), cv::Point(64, 240)})
            QCOMPARE(frame.at<cv::Vec3b>(p), yellow);
        // Row 240, column 320 is the centre: the zone is an outline, not filled.
        QCOMPARE(frame.at<cv::Vec3b>(240, 320), grey);
        cv::Mat inner = canary.clone();
        inner(cv::Rect(20, 20, 640, 480)).setTo(cv::Scalar::all(7));
        // countNonZero() takes a single channel, so reshape(1) lays the three side by side. With
        // the frame area painted over, a value other than 7 can come only from the border.
        QCOMPARE(cv::countNonZero(inner.reshape(1) != 7), 0);
    }

    void zonesOverPoints2_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QJsonArray>("zone");
        const QJsonArray points2 = pairs({{10, 20}, {90, 20}, {90, 80}});
        const QJsonArray coordinates = pairs({{1, 2}, {3, 4}, {5, 6}});
        QTest::newRow("Zones wins") << QJsonObject{{"Points2", points2},
                                                   {"Zones", QJsonArray{QJsonObject{{"Coordinates", coordinates}}}}}
                                    << coordinates;
        // `Points2` is used when the list is empty, and also when its entry has no `Coordinates`.
        QTest::newRow("empty Zones") << QJsonObject{{"Points2", points2}, {"Zones", QJsonArray{}}} << points2;
        QTest::newRow("Zones without Coordinates")
            << QJsonObject{{"Points2", points2}, {"Zones", QJsonArray{QJsonObject{{"ID", 1}}}}} << points2;
        QTest::newRow("none") << QJsonObject{} << QJsonArray{};
    }
    void zonesOverPoints2()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QJsonArray, zone);
        QueueDetector d;
        d.setExtraData(settings);
        QCOMPARE(d.zone(), zone);
        cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(0));
        d.drawOnFrame(frame, 0, 64, 48, 0); // a pair with missing or odd elements draws at 0
    }

    void panelShowsQueue()
    {
        QWidget tile;
        QueueDetector d;
        d.createInfoWidget(&tile);
        QCOMPARE(d.infoWidget()->size(), QSize(200, 50));
        QCOMPARE(d.queueLabel()->text(), QStringLiteral("Очередь: ?"));
        struct Step
        {
            QJsonArray events;
            QString text;
            bool red;
        };
        // One detector runs through all the steps, so each starts from the state the one before
        // left. Red needs the exact status QUEUE together with a QueueLength. A length that is not
        // a whole number, such as 2.5 or the text "9", reads as 0. Of two events in one step the
        // last is shown.
        const std::vector<Step> steps = {
            {{QJsonObject{{"QueueLength", 4}, {"StatusText", "QUEUE"}}}, "Очередь: 4", true},
            {{QJsonObject{{"QueueLength", 1}, {"StatusText", "NORMAL"}}}, "Очередь: 1", false},
            {{QJsonObject{{"QueueLength", 2}, {"StatusText", "queue"}}}, "Очередь: 2", false},
            {{QJsonObject{{"QueueLength", 2.5}, {"StatusText", "QUEUE"}}}, "Очередь: 0", true},
            {{QJsonObject{{"QueueLength", "9"}}}, "Очередь: 0", false},
            {{}, "Очередь: 0", false}, // empty: unchanged
            {{QJsonObject{{"StatusText", "QUEUE"}}}, "Очередь: 0", false},
            {{QJsonObject{{"QueueLength", 3}}, QJsonObject{{"QueueLength", 6}, {"StatusText", "QUEUE"}}},
             "Очередь: 6", true},
        };
        double pts = 0;
        for (const Step &step : steps) {
            pts += 1000;
            // Events are stamped in milliseconds and frames timed in seconds: the first step sends
            // PTS 1000 and draws at 1. The label is compared only after the event is added, a
            // frame drawn at its time and the panel updated.
            d.addEvent({{"QueueDetectionEvents", step.events}, {"PTS", pts}});
            cv::Mat frame(48, 64, CV_8UC3);
            d.drawOnFrame(frame, 0, 64, 48, pts / 1000);
            d.updateInfoWidget();
            QCOMPARE(d.queueLabel()->text(), step.text);
            QCOMPARE(d.queueLabel()->styleSheet().contains("#ff0000"), step.red);
        }
    }

    void figures_data()
    {
        QTest::addColumn<unsigned>("count");
        QTest::addColumn<double>("zoneArea");
        QTest::addColumn<double>("personArea");
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("people");
        QTest::newRow("500 / 2000 / 180") << 500u << 2000.0 << 180.0 << 25.0 << 3;
        // An area of 0 gives 0 instead of a division by it.
        QTest::newRow("areas 0") << 500u << 0.0 << 0.0 << 0.0 << 0;
        // 5 / 1000 is 0.5 %, rounded to 1, and 5 / 2 = 2.5 people are rounded to 3; rounding to
        // even would give 0 and 2.
        QTest::newRow("half up") << 5u << 1000.0 << 2.0 << 1.0 << 3;
    }
    void figures()
    {
        QFETCH(unsigned, count);
        QFETCH(double, zoneArea);
        QFETCH(double, personArea);
        QFETCH(double, percent);
        QFETCH(int, people);
        QCOMPARE(QueueDetector::percentOf(count, zoneArea), percent);
        QCOMPARE(QueueDetector::peopleOf(count, personArea), people);
    }

    // One count per second; a second measured again replaces its count.
    void averageOverSixtySeconds()
    {
        const QString background = writeBackground("empty.png");
        auto d = localDetector(background);
        measurePeople(*d, 2, 100);
        QVERIFY(d->isMeasureReady());
        measurePeople(*d, 4, 101);
        measurePeople(*d, 3, 102);
        QCOMPARE(d->avgPeopleCounter(), 3.0);
        // Second 101 is exactly 60 back and still counts, 100 is 61 back and does not: (4 + 3 + 3)
        // / 3.
        measurePeople(*d, 3, 161); // second 100 is past the 60
        QCOMPARE(d->avgPeopleCounter(), 10.0 / 3);

        auto again = localDetector(background);
        for (int i = 0; i < 3; ++i)
            measurePeople(*again, 2, 100);
        QCOMPARE(again->avgPeopleCounter(), 2.0);
        // The box covers 9216 of the frame's 76800 pixels, about 12 %.
        QVERIFY(again->percentage() > 0 && again->percentage() < 100);
    }

    // Pictures whose head tells a size past the bound are not decoded; others are.
    void backgroundPictureSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("640x360") << QSize(640, 360) << true;
        QTest::newRow("1920x1080") << QSize(1920, 1080) << true;
        QTest::newRow("9000x9000") << QSize(9000, 9000) << false;
        // Only 160000 pixels, yet refused: one long side is enough, whatever the area.
        QTest::newRow("20000 wide") << QSize(20000, 8) << false;
    }
    void backgroundPictureSizes()
    {
        QFETCH(QSize, size);
        QFETCH(bool, read);
        // One bit per pixel keeps the test's own picture small.
        QImage picture(size, QImage::Format_Mono);
        picture.fill(0);
        const QString path = brenvik::test::scratchDir() + "/sized.png";
        QVERIFY(picture.save(path));
        const cv::Mat mat = readPictureFile(path);
        QCOMPARE(!mat.empty(), read);
        if (read)
            QCOMPARE(mat.cols, size.width());
    }

    void frameComesBackAsRgb()
    {
        auto d = localDetector(writeBackground("empty.png"));
        cv::Mat frame = frameWithBox(10, 10);
        // Lies outside the box, so it shows the conversion alone: blue in BGR, (255, 0, 0),
        // becomes blue in RGB, (0, 0, 255), in the same Mat.
        frame.at<cv::Vec3b>(230, 300) = cv::Vec3b(255, 0, 0);
        unsigned int count = 0;
        d->measureQueue(frame, count, false);
        QCOMPARE(frame.at<cv::Vec3b>(230, 300), cv::Vec3b(0, 0, 255));
        QCOMPARE(d->peopleCounter(), 0.0);
    }

    void unreadableBackground_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        // Written only to have bytes to cut: half a PNG starts with a valid signature but its data
        // is incomplete.
        QFile png(writeBackground("source.png"));
        png.open(QIODevice::ReadOnly);
        const QByteArray bytes = png.readAll();
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("truncated") << bytes.left(bytes.size() / 2) << true;
        QTest::newRow("text") << QByteArray("not a picture\n") << true;
    }
    void unreadableBackground()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        const QString path = brenvik::test::scratchDir() + "/фон плохой.png";
        // The rows share this path, so the file of an earlier row must go, or "missing" would find
        // it.
        QFile::remove(path);
        if (exists) {
            // Leaving the block closes the file, so its content is written out before the detector
            // reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        auto d = localDetector(path);
        cv::Mat frame = frameWithBox(100, 100);
        frame.at<cv::Vec3b>(230, 300) = cv::Vec3b(255, 0, 0);
        unsigned int count = 0;
        d->measureQueue(frame, count, true);
        QVERIFY(!d->isMeasureReady());
        // Without a usable background nothing is measured, but the frame must still come back as
        // RGB.
        QCOMPARE(frame.at<cv::Vec3b>(230, 300), cv::Vec3b(0, 0, 255));
        QCOMPARE(d->percentage(), 0.0);
    }

    void unicodeBackgroundPath()
    {
        const QString path = writeBackground("пустой зал.png");
        auto d = localDetector(path);
        unsigned int count = 0;
        cv::Mat frame = frameWithBox(96, 96);
        d->measureQueue(frame, count, true);
        QVERIFY(d->isMeasureReady());
        // 9216 / 4608 = 2, so the picture was really loaded and compared.
        QCOMPARE(d->peopleCounter(), 2.0);
    }

    void debugSwitch()
    {
        brenvik::platform::RecordingCvDebugWindows windows;
        brenvik::platform::setCvDebugWindows(&windows);
        QueueDetector d;
        d.start(5);
        d.setDebug(true);
        QVERIFY(d.isDebug());
        QCOMPARE(windows.calls(), QStringList({"namedWindow Diff", "namedWindow Diff Threshold", "namedWindow Mask"}));
        QCOMPARE(getSettingString("LastQueueDetectorDebugCameraID"), QStringLiteral("5"));
        windows.clearCalls();
        d.setDebug(false);
        QVERIFY(windows.calls().isEmpty()); // not closed
        // Switching off stores 0 and keeps the key.
        QCOMPARE(getSettingString("LastQueueDetectorDebugCameraID"), QStringLiteral("0"));
    }

    void storedDebugCamera_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("camera");
        QTest::addColumn<bool>("on");
        QTest::newRow("same") << "5" << 5 << true;
        QTest::newRow("other") << "6" << 5 << false;
        QTest::newRow("not a number, camera 5") << "abc" << 5 << false;
        // Text that is not a number reads as 0, and so does an absent key, which then matches
        // camera 0.
        QTest::newRow("not a number, camera 0") << "abc" << 0 << true;
        QTest::newRow("absent, camera 0") << QString() << 0 << true;
    }
    void storedDebugCamera()
    {
        QFETCH(QString, stored);
        QFETCH(int, camera);
        QFETCH(bool, on);
        brenvik::platform::RecordingCvDebugWindows windows;
        brenvik::platform::setCvDebugWindows(&windows);
        if (!stored.isNull())
            setSettingString("LastQueueDetectorDebugCameraID", stored);
        QueueDetector d;
        d.start(camera);
        d.setSettingsAfterLoad({});
        QCOMPARE(d.isDebug(), on);
        QCOMPARE(windows.calls().size(), on ? 3 : 0);
        // Switching on writes the camera's own number back, so a stored "abc" becomes "0".
        if (on)
            QCOMPARE(getSettingString("LastQueueDetectorDebugCameraID"), QString::number(camera));
    }

    // Zone (right click closes it), the two heights, the background file.
    void wizard()
    {
        // Both hooks answer at once; a real modal dialog would wait for a user and block the test.
        brenvik::platform::setMessageBoxHook([](QWidget *, const brenvik::platform::MessageBoxRequest &r) {
            *r.clickedAction = 0;
            return QMessageBox::Ok;
        });
        QString caption;
        brenvik::platform::setFileDialogHook([&caption](QWidget *, const brenvik::platform::FileDialogRequest &r) {
            caption = r.caption + "|" + r.filter;
            return QStringLiteral("/srv/фон.png");
        });
        QLabel video;
        QPixmap picture(400, 300);
        picture.fill(Qt::black);
        video.setPixmap(picture);
        QueueDetector d;
        QSignalSpy finished(&d, &VideoAnalyticsDetector::settingsWizardFinished);
        d.init(3, &video, QString());
        QVERIFY(d.isInSetupMode());
        QMouseEvent left(QEvent::MouseButtonPress, QPointF(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent right(QEvent::MouseButtonPress, QPointF(), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        // 100 / 400 = 0.25 and 150 / 300 = 0.5, kept in Points as fractions and in Points2 as
        // percentages, 25 and 50. Neither the mouse move nor the right click at (0, 0) adds a
        // point.
        d.mousePress(&left, 100, 150);
        d.mouseMove(nullptr, 200, 200);
        d.mousePress(&right, 0, 0);
        QVERIFY(d.wheelAllowed(nullptr, cv::Mat(300, 400, CV_8UC3)));
        // Two clicks mark a height, here rows 60 and 90: 30 / 300 = 0.1, or 10 %. The move between
        // them does not affect the result.
        d.mousePress(&left, 10, 60);
        d.mouseMove(nullptr, 10, 80);
        d.mousePress(&left, 10, 90);
        d.mousePress(&left, 20, 100);
        QVERIFY(finished.isEmpty());
        // Completes the second height, 60 / 300 = 0.2 or 20 %, and with it the wizard; the signal
        // carries the settings as JSON text.
        d.mousePress(&left, 20, 160);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(caption, QStringLiteral("Открыть файл фонового изображения|*.png *.jpg"));
        const QJsonObject s = QJsonDocument::fromJson(finished.at(0).at(0).toString().toUtf8()).object();
        QCOMPARE(s.value("Points").toArray(), (QJsonArray{QJsonObject{{"x", 0.25}, {"y", 0.5}}}));
        QCOMPARE(s.value("Points2").toArray(), pairs({{25, 50}}));
        QCOMPARE(s.value("FurthestHeight").toDouble(), 0.1);
        QCOMPARE(s.value("FurthestHeight2").toInt(), 10);
        QCOMPARE(s.value("NearestHeight2").toInt(), 20);
        QCOMPARE(s.value("BgFilePath").toString(), QStringLiteral("/srv/фон.png"));
    }
};

BRENVIK_TEST_MAIN(TestQueueDetector)
#include "tst_queuedetector.moc"
