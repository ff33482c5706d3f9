/*
 * Tests the detectors that draw outlines on video frames, and the wizard of FaceDetector that asks
 * for a minimum object size. Events go in through addEvent and wait in a queue; drawOnFrame takes
 * them up and paints the outline on a small frame whose surroundings are watched for stray writes.
 * The same outline checks run for five algorithms, made by name through the registry. Hold times
 * are tested against a fake clock that moves only when a test changes it. The wizard runs without
 * a user: a hook answers the message box, and mouse presses are called directly.
 */
#include "analytics/detectorregistry.h"
#include "analytics/facedetector.h"
#include "support/canaryframe.h"
#include "analytics/detectorevents.h"
#include "platform/messagebox.h"
#include "support/testenvironment.h"

#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <algorithm>
#include <memory>

using analytics::FaceDetector;
using analytics::VideoAnalyticsDetector;
using brenvik::test::CanaryFrame;
using brenvik::test::rectEvent;

namespace {

// OpenCV stores blue, green, red. Red and blue are both 0 here, so the value reads the same in
// either order.
const cv::Vec3b green(0, 200, 0);
const cv::Vec3b black(0, 0, 0);

// setClock takes a plain function, which cannot capture anything, so the time it returns lives in
// a global.
qint64 fakeNow = 0;
qint64 fakeClock()
{
    return fakeNow;
}

std::unique_ptr<VideoAnalyticsDetector> detectorFor(const QString &algorithm)
{
    return std::unique_ptr<VideoAnalyticsDetector>(analytics::createDetector(algorithm));
}

const QStringList outlineAlgorithms{"FaceDetection", "FaceRecognition", "FaceRecognitionWithDemographics",
                                    "PlateDetection", "PlateDetectionSlow"};

} // namespace

class TestFaceDetector : public QObject
{
    Q_OBJECT

private slots:
    // The clock and the message box hook are shared by the process. One hook captures a local
    // variable by reference, so it must not stay beyond its test.
    void cleanup()
    {
        VideoAnalyticsDetector::setClock(nullptr);
        brenvik::platform::setMessageBoxHook({});
    }

    void registryRows_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("className");
        QTest::newRow("8") << "FaceDetection" << 8 << "analytics::FaceDetector";
        QTest::newRow("10") << "PlateDetection" << 10 << "analytics::PlateRecognizer";
        QTest::newRow("11") << "PlateDetectionSlow" << 11 << "analytics::PlateRecognizerSlow";
        QTest::newRow("12") << "FaceRecognition" << 12 << "analytics::FaceRecognizer";
        QTest::newRow("13") << "FaceRecognitionWithDemographics" << 13
                            << "analytics::FaceRecognizerWithDemographics";
    }
    void registryRows()
    {
        QFETCH(QString, algorithm);
        const auto detector = detectorFor(algorithm);
        QVERIFY(detector);
        QTEST(int(detector->type()), "type");
        // className() gives the most derived class that has Q_OBJECT. A subclass without the macro
        // would report its base's name and fail here.
        QTEST(QString(detector->metaObject()->className()), "className");
    }

    // A 3-px outline: its colour on the line and one pixel either side, not two
    // away, nor inside; whatever it draws stays in the frame.
    void outlineOnCanaryWindow_data()
    {
        QTest::addColumn<QString>("algorithm");
        for (const QString &a : outlineAlgorithms)
            QTest::newRow(qPrintable(a)) << a;
    }
    void outlineOnCanaryWindow()
    {
        QFETCH(QString, algorithm);
        const auto detector = detectorFor(algorithm);
        CanaryFrame f(200, 100);
        // The rectangle is x, y, width and height in percent of the frame: 25% of 200 is 50, 25%
        // of 100 is 25, and the far corner is at 75%, that is (150, 75). The 1920 x 1080 passed to
        // drawOnFrame does not alter these positions.
        detector->addEvent(rectEvent(algorithm, QJsonArray{25, 25, 50, 50}));
        detector->drawOnFrame(f.frame, 0, 1920, 1080, 0);
        // (50, 25)-(150, 75)
        for (int d : {-1, 0, 1}) {
            // With `d` on both axes this walks diagonally through the corner, (49, 24) to (51,
            // 26), so the corner has to be filled too.
            QCOMPARE(f.at(50 + d, 25 + d), green);
            QCOMPARE(f.at(50 + d, 50), green);
            QCOMPARE(f.at(100, 75 + d), green);
            QCOMPARE(f.at(150 + d, 75 + d), green);
        }
        for (int d : {-2, 2}) {
            QCOMPARE(f.at(50 + d, 50), black);
            QCOMPARE(f.at(100, 75 + d), black);
        }
        QCOMPARE(f.at(100, 50), black);
        QCOMPARE(f.outsideWritten(), QString());

        // The whole picture: its border rows and columns, nothing outside.
        f.clear();
        // 100% of the width is column 200, one past the last. The outline must still show on
        // column 199 and row 99.
        detector->addEvent(rectEvent(algorithm, QJsonArray{0, 0, 100, 100}));
        detector->drawOnFrame(f.frame, 0, 1920, 1080, 0);
        QCOMPARE(f.at(0, 0), green);
        QCOMPARE(f.at(199, 99), green);
        QCOMPARE(f.at(100, 0), green);
        QCOMPARE(f.at(199, 50), green);
        QCOMPARE(f.at(100, 50), black);
        QCOMPARE(f.outsideWritten(), QString());
    }

    // What the service may send in place of a rectangle.
    void badRectangles_data()
    {
        QTest::addColumn<QJsonValue>("rect");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<QPoint>("greenAt"); // a pixel of the outline when drawn
        QTest::newRow("three elements") << QJsonValue(QJsonArray{10, 10, 50}) << false << QPoint();
        QTest::newRow("five elements") << QJsonValue(QJsonArray{10, 10, 50, 50, 1}) << false << QPoint();
        QTest::newRow("not an array") << QJsonValue("10,10,50,50") << false << QPoint();
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false << QPoint();
        // The two texts count as 0, so the rectangle runs from (0, 0) to (100, 50) and its left
        // edge passes (0, 25).
        QTest::newRow("texts read 0") << QJsonValue(QJsonArray{"a", "b", 50, 50}) << true << QPoint(0, 25);
        // The corner is at (100, 50) and the size runs far off the frame, so only the left and top
        // edges can be seen. (100, 75) lies on the left one.
        QTest::newRow("huge") << QJsonValue(QJsonArray{50, 50, 1e300, 1e300}) << true << QPoint(100, 75);
        // Start and size nearly cancel out: -1e12 + 1e12 + 50 = 50%, which puts the lower right
        // corner at (100, 50). Row 49 is within the 3 px line around it.
        QTest::newRow("negative") << QJsonValue(QJsonArray{-1e12, -1e12, 1e12 + 50, 1e12 + 50}) << true
                                  << QPoint(100, 49);
    }
    void badRectangles()
    {
        QFETCH(QJsonValue, rect);
        QFETCH(bool, drawn);
        QFETCH(QPoint, greenAt);
        // Each algorithm gets a new detector and a new frame, so an outline held from one cannot
        // hide a missing one in the next.
        for (const QString &algorithm : outlineAlgorithms) {
            const auto detector = detectorFor(algorithm);
            CanaryFrame f(200, 100);
            detector->addEvent(rectEvent(algorithm, rect));
            detector->drawOnFrame(f.frame, 0, 1920, 1080, 0);
            QCOMPARE(f.outsideWritten(), QString());
            // countNonZero accepts a single channel only, so reshape(1) views the three colour
            // channels as one before counting.
            if (drawn)
                QCOMPARE(f.at(greenAt.x(), greenAt.y()), green);
            else
                QCOMPARE(cv::countNonZero(f.frame.reshape(1)), 0);
        }
    }

    // Every outline detector at feed paces of 40, 200 and 500 ms, a frame
    // every 20 ms: the outline is on every frame while results come; after
    // the last one it stays until twice the pace (at least MinHoldMs) has passed
    // on the wall clock and on the frames' clock (a decoder that falls
    // behind keeps it), on the wall clock alone for frames without a time;
    // it is drawn once more on the frame that finds the hold passed; the
    // chain passes on.
    void outlineHeldAtTheFeedsPace_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<int>("paceMs");
        QTest::addColumn<bool>("frameTimes");
        for (const QString &a : outlineAlgorithms) {
            for (int pace : {40, 200, 500})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 ms").arg(a).arg(pace))) << a << pace << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, 200 ms, frames without a time").arg(a))) << a << 200 << false;
        }
    }
    void outlineHeldAtTheFeedsPace()
    {
        QFETCH(QString, algorithm);
        QFETCH(int, paceMs);
        QFETCH(bool, frameTimes);
        constexpr int FrameMs = 20;
        // Set before the detector is made, so that all its readings come from the fake clock.
        VideoAnalyticsDetector::setClock(&fakeClock);
        fakeNow = 1000;
        const auto detector = detectorFor(algorithm);
        CanaryFrame f(200, 100);
        const QJsonObject result = rectEvent(algorithm, QJsonArray{10, 10, 20, 20});
        // A frame of the stream at `t` ms, drawn.
        const auto outlined = [&](qint64 t) {
            f.clear();
            // NaN stands for a frame without a time, for which the wall clock alone decides.
            detector->drawOnFrame(f.frame, 0, 640, 360, frameTimes ? double(t) : qQNaN());
            // (20, 10) is the upper left corner of the outline, 10% of 200 and 10% of 100.
            return f.at(20, 10) == green;
        };
        qint64 lastResult = 0;
        for (qint64 t = 0; t < 20 * paceMs; t += FrameMs) {
            fakeNow = 1000 + t;
            // The paces are multiples of the 20 ms frame step, so a frame falls exactly on each
            // result. Twenty results are sent, the last at 19 times the pace.
            if (t % paceMs == 0) {
                detector->addEvent(result);
                lastResult = t;
            }
            QVERIFY2(outlined(t), qPrintable(QStringLiteral("at %1 ms").arg(t)));
        }
        const qint64 hold = std::max<qint64>(2 * paceMs, VideoAnalyticsDetector::MinHoldMs);
        QCOMPARE(detector->holdMs(), hold);
        // The last result was first drawn when it came.
        if (frameTimes) {
            // The wall clock is ten holds past the last result but the frame time only one. Both
            // must have passed before the outline goes.
            fakeNow = 1000 + lastResult + 10 * hold; // the decoder behind
            QVERIFY(outlined(lastResult + hold));
        }
        // The limit itself still belongs to the hold. At a pace of 200 ms the last result comes at
        // 3800 and the hold is 400, so 4200 is drawn, 4201 is drawn as the frame that finds the
        // hold over, and 4202 is blank.
        fakeNow = 1000 + lastResult + hold;
        QVERIFY(outlined(lastResult + hold));
        fakeNow = 1000 + lastResult + hold + 1;
        QVERIFY(outlined(lastResult + hold + 1)); // once more
        QVERIFY(!outlined(lastResult + hold + 2));
        // The second argument is a running value that each detector passes on, and with nothing to
        // draw it returns unchanged.
        QCOMPARE(detector->drawOnFrame(f.frame, 7, 640, 360, 0), 7);
    }

    // One result in a while: a pause does not stretch the hold, one late
    // result does not make it; the pace is unknown until two results came.
    void holdFollowsTheUsualGap()
    {
        VideoAnalyticsDetector::setClock(&fakeClock);
        FaceDetector detector;
        fakeNow = 1000;
        detector.addEvent(QJsonObject());
        // A single event gives no gap to measure, so the default applies.
        QCOMPARE(detector.holdMs(), VideoAnalyticsDetector::DefaultHoldMs);
        // Five of the seven gaps are 200, so the hold is 2 x 200 = 400. An average would be about
        // 8715 because of the one gap of 60000.
        for (int gap : {200, 200, 60000, 200, 200, 3, 200}) {
            fakeNow += gap;
            detector.addEvent(QJsonObject());
        }
        QCOMPARE(detector.holdMs(), 400);
        // Eight gaps of 5000 now outnumber the seven before them. Twice 5000 is 10000, which is
        // half of the upper limit.
        for (int i = 0; i < 8; ++i) {
            fakeNow += 5000;
            detector.addEvent(QJsonObject());
        }
        QCOMPARE(detector.holdMs(), VideoAnalyticsDetector::MaxHoldMs / 2);
        // Added before the loop, this makes the first gap of the round 130000. The middle of all
        // 23 gaps so far would still be 5000, so reaching the upper limit needs the recent gaps to
        // count over the old ones.
        fakeNow += 100000;
        for (int i = 0; i < 8; ++i) {
            fakeNow += 30000;
            detector.addEvent(QJsonObject());
        }
        QCOMPARE(detector.holdMs(), VideoAnalyticsDetector::MaxHoldMs);
    }

    void queuedEventsOnConsecutiveFrames()
    {
        VideoAnalyticsDetector::setClock(&fakeClock);
        fakeNow = 5000;
        FaceDetector detector;
        // Times far ahead of the frames: the pop rule does not look at them.
        detector.addEvent(rectEvent("FaceDetection", QJsonArray{10, 10, 20, 20}, 9e9));
        detector.addEvent(rectEvent("FaceDetection", QJsonArray{60, 10, 20, 20}, 8e9));
        CanaryFrame f(200, 100);
        // Each draw takes one event, in the order they were added: the first outline starts at 10%
        // of 200 = 20, the second at 60% = 120.
        detector.drawOnFrame(f.frame, 0, 640, 360, 1);
        QCOMPARE(f.at(20, 10), green);
        QCOMPARE(f.at(120, 10), black);
        // Without this the first outline would still be in the pixels and the check for black at
        // (20, 10) would fail.
        f.clear();
        detector.drawOnFrame(f.frame, 0, 640, 360, 2);
        QCOMPARE(f.at(20, 10), black);
        QCOMPARE(f.at(120, 10), green);
        QCOMPARE(detector.queuedEventCount(), 0);
    }

    void minimumSizeWizard()
    {
        QString asked;
        // The hook replaces the real box, which would wait for a click. It returns Ok for either
        // answer; the choice travels in `clickedAction`, an index into the action buttons.
        brenvik::platform::setMessageBoxHook([&](QWidget *, const brenvik::platform::MessageBoxRequest &r) {
            asked = r.title + "|" + r.text + "|" + r.actionButtons.join(",");
            *r.clickedAction = 0; // "Продолжить"
            return QMessageBox::Ok;
        });
        QImage picture(400, 200, QImage::Format_RGB888);
        picture.fill(Qt::white);
        QLabel label;
        // Label and picture have the same size, so the mouse positions below are picture pixels
        // too.
        label.resize(400, 200);
        label.setPixmap(QPixmap::fromImage(picture));
        FaceDetector detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        // With empty settings init() asks at once, and after the first button the detector is left
        // in setup mode waiting for two presses.
        detector.init(5, &label, QString());
        QCOMPARE(asked, QString("Детектор лиц|C помощью нажатий левой кнопки мыши укажите минимальный "
                                "размер объекта|Продолжить,Отмена"));
        QVERIFY(detector.isInSetupMode());

        detector.mousePress(nullptr, 100, 50);
        QImage shown = label.pixmap(Qt::ReturnByValue).toImage();
        // 4 px to the right of the press at (100, 50), so on the circle drawn around it.
        QCOMPARE(shown.pixelColor(104, 50), QColor(0, 0, 255)); // the circle at A, blue
        detector.mouseMove(nullptr, 60, 80);
        QCOMPARE(finished.count(), 0);
        // The second corner lies to the left of the first and below it, so the size has to come
        // from absolute differences: 60 of 400 px is 15% wide and 40 of 200 px is 20% high.
        detector.mousePress(nullptr, 40, 90);
        QCOMPARE(finished.count(), 1);
        const QJsonObject settings = QJsonDocument::fromJson(finished.at(0).at(0).toString().toUtf8()).object();
        QCOMPARE(settings.value("MinObjectSize.width").toInt(), 15);
        QCOMPARE(settings.value("MinObjectSize.height").toInt(), 20);
        QCOMPARE(settings.value("Image.width").toInt(), 400);
        QVERIFY(!detector.isInSetupMode());
        shown = label.pixmap(Qt::ReturnByValue).toImage();
        // The rectangle spans (40, 50) to (100, 90), and (70, 50) is on its upper edge.
        QCOMPARE(shown.pixelColor(70, 50), QColor(0, 0, 255)); // the rectangle A-B
        detector.mousePress(nullptr, 300, 150); // after the wizard: nothing
        QCOMPARE(finished.count(), 1);
    }

    void wizardCancelled()
    {
        brenvik::platform::setMessageBoxHook([](QWidget *, const brenvik::platform::MessageBoxRequest &r) {
            *r.clickedAction = 1; // "Отмена"
            return QMessageBox::Ok;
        });
        QLabel label;
        QImage picture(100, 100, QImage::Format_RGB888);
        picture.fill(Qt::white);
        label.setPixmap(QPixmap::fromImage(picture));
        FaceDetector detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        // The answer comes inside init(), so the finished signal with an empty text has already
        // been sent when the call returns.
        detector.init(5, &label, QString());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QString());
        QVERIFY(!detector.isInSetupMode());

        // Closing the dialog ends the wizard; the dialog goes after its signal.
        brenvik::platform::setMessageBoxHook([](QWidget *, const brenvik::platform::MessageBoxRequest &r) {
            *r.clickedAction = 0;
            return QMessageBox::Ok;
        });
        // The same detector can start the wizard again after a cancel.
        detector.init(5, &label, QString());
        // QPointer turns null when the dialog is deleted, which lets the last check see the
        // deletion without touching freed memory.
        QPointer<QDialog> dialog = detector.settingsDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->size(), QSize(200, 100));
        dialog->reject();
        QCOMPARE(finished.count(), 2);
        QVERIFY(!detector.isInSetupMode());
        // The dialog still exists while its own signal is being handled and goes later from the
        // event loop, so this has to wait.
        QTRY_VERIFY(!dialog);
    }
};

BRENVIK_TEST_MAIN(TestFaceDetector)
#include "tst_facedetector.moc"
