/*
 * Tests the drawing of tracks and detection lines by reading single pixels back from a small
 * frame, and the interactive picking and pausing by feeding scripted keys and clicks to a
 * recording window layer. Drawing tests build a CanaryFrame, draw into its inner view and compare
 * pixels with the uniform background. Window tests install a local layer through
 * setCvDebugWindows, which is shared by the whole process, so cleanup() removes it between tests.
 * The last two tests use the real layer, and the final one relies on its predecessor having
 * switched that layer off.
 */
#include "counting/trackdrawing.h"
#include "platform/cvdebugwindows.h"

#include <QTest>

#include <opencv2/highgui.hpp>

#include <thread>

using namespace counting;
using brenvik::platform::CvDebugWindows;
using brenvik::platform::RecordingCvDebugWindows;

Q_DECLARE_METATYPE(cv::Point)

namespace {

// Must equal the fill value in CanaryFrame. As it is not zero, black drawing counts as a change
// too.
const cv::Vec3b background(7, 7, 7);

// A 320 x 240 frame inside a larger canary matrix: drawing must stay inside it.
struct CanaryFrame
{
    // The view shares the canary's pixels, 20 in from each side, so a write that strays past its
    // edge lands in the border, where borderUntouched() finds it.
    CanaryFrame()
        : canary(240 + 40, 320 + 40, CV_8UC3, cv::Scalar(7, 7, 7))
        , frame(canary(cv::Rect(20, 20, 320, 240)))
    {
    }
    bool borderUntouched() const
    {
        for (int y = 0; y < canary.rows; ++y) {
            for (int x = 0; x < canary.cols; ++x) {
                // In canary coordinates the view spans x 20 to 339 and y 20 to 259; a stray write
                // at (-1, 0) of the view shows up here as (19, 20).
                const bool inside = x >= 20 && x < 340 && y >= 20 && y < 260;
                if (!inside && canary.at<cv::Vec3b>(y, x) != background)
                    return false;
            }
        }
        return true;
    }
    // Takes x before y, in view coordinates, whereas cv::Mat::at takes the row first.
    cv::Vec3b at(int x, int y) const { return frame.at<cv::Vec3b>(y, x); }
    int changedPixels() const
    {
        int n = 0;
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x)
                n += frame.at<cv::Vec3b>(y, x) != background;
        return n;
    }

    // Declared before frame because members are initialised in declaration order and frame is cut
    // out of canary.
    cv::Mat canary;
    cv::Mat frame;
};

cv::Vec3b colour(const cv::Scalar &s)
{
    return cv::Vec3b(uchar(s[0]), uchar(s[1]), uchar(s[2]));
}

const cv::Vec3b blue(0, 0, 255);

} // namespace

class TestTrackDrawing : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function, failed ones included, so the next test never
    // meets a pointer to a destroyed local layer.
    void cleanup() { brenvik::platform::setCvDebugWindows(nullptr); }

    void emptyListLeavesFrameIdentical()
    {
        CanaryFrame f;
        // A plain cv::Mat copy would share the pixels and always compare equal.
        const cv::Mat before = f.canary.clone();
        // Path 1 has a segment to draw, but no track in the list refers to it.
        TrajectoryMap paths{{1, {{10, 10}, {100, 100}}}};
        drawTracks(f.frame, {}, paths);
        QCOMPARE(cv::norm(f.canary, before, cv::NORM_INF), 0.0);
    }

    // The box edge takes the palette colour of id mod 10.
    void paletteByIdModTen_data()
    {
        QTest::addColumn<quint64>("id");
        QTest::addColumn<int>("entry");
        QTest::newRow("3") << quint64(3) << 3;
        QTest::newRow("13") << quint64(13) << 3;
        QTest::newRow("23") << quint64(23) << 3;
        // 2^64 - 1 is 18446744073709551615, which ends in 5; a signed remainder would give -1
        // instead.
        QTest::newRow("-1 is 2^64-1") << quint64(std::uint64_t(-1)) << 5;
        QTest::newRow("0") << quint64(0) << 0;
    }
    void paletteByIdModTen()
    {
        QFETCH(quint64, id);
        QFETCH(int, entry);
        CanaryFrame f;
        TrajectoryMap paths;
        drawTracks(f.frame, {{cv::Point(60, 60), cv::Rect(40, 40, 40, 40), id, 0}}, paths);
        // (40, 50) lies on the left edge of the box, away from its corners.
        QCOMPARE(f.at(40, 50), colour(trackPalette[size_t(entry)]));
        QCOMPARE(f.at(63, 60), cv::Vec3b(255, 255, 0)); // the centre ring
        QCOMPARE(f.at(60, 60), background);
        QVERIFY(paths.count(id)); // looked up, added empty
    }

    // n points give n - 1 segments: no closing segment, none for one point.
    void pathSegments()
    {
        CanaryFrame f;
        TrajectoryMap paths{{4, {{100, 100}, {200, 100}, {200, 200}}}, {5, {{10, 200}}}};
        // Both boxes sit at x 295 and beyond, so their edges and rings cannot colour the pixels
        // checked below.
        drawTracks(f.frame,
                   {{cv::Point(300, 10), cv::Rect(295, 5, 10, 10), 4, 0},
                    {cv::Point(300, 230), cv::Rect(295, 225, 10, 10), 5, 0}},
                   paths);
        const cv::Vec3b c4 = colour(trackPalette[4]);
        QCOMPARE(f.at(150, 100), c4);
        QCOMPARE(f.at(200, 150), c4);
        QCOMPARE(f.at(150, 150), background); // (200, 200) back to (100, 100) not drawn
        QCOMPARE(f.at(10, 200), background);  // a path of one point
        QVERIFY(f.borderUntouched());
    }

    void detectionLineMarks()
    {
        CanaryFrame f;
        drawDetectionLine({cv::Point(100, 200), cv::Point(300, 200), true, true}, f.frame);
        QCOMPARE(f.at(150, 200), blue);
        QCOMPARE(f.at(104, 200), blue);  // circle at a
        QCOMPARE(f.at(200, 196), blue);  // circle at the middle
        QCOMPARE(f.at(200, 180), blue);  // mark going up ...
        QCOMPARE(f.at(200, 171), blue);  // ... to (200, 170)
        QCOMPARE(f.at(200, 166), background);
        QCOMPARE(f.at(200, 220), background);
    }

    // Coincident ends: the marks only, no direction (and no division by zero).
    void coincidentEndsDrawNoDirection()
    {
        CanaryFrame f;
        drawDetectionLine({cv::Point(160, 120), cv::Point(160, 120), true, true}, f.frame);
        // The loop below would also pass on an untouched frame, so this makes sure that something
        // was drawn.
        QVERIFY(f.changedPixels() > 0);
        for (int y = 0; y < f.frame.rows; ++y)
            for (int x = 0; x < f.frame.cols; ++x)
                if (f.at(x, y) != background)
                    QVERIFY2(std::abs(x - 160) <= 6 && std::abs(y - 120) <= 6, "mark beyond the end circles");
    }

    void outsideShapesAreClipped()
    {
        CanaryFrame f;
        const int huge = std::numeric_limits<int>::max();
        TrajectoryMap paths{{1, {{-huge, -huge}, {huge, huge}}}, {2, {{-50, 10}, {-10, 400}}}};
        // The first box starts at huge - 5 and is huge wide, so its right edge does not fit in an
        // int.
        drawTracks(f.frame,
                   {{cv::Point(huge, -huge), cv::Rect(huge - 5, huge - 5, huge, huge), 1, 0},
                    {cv::Point(-30, 500), cv::Rect(-100, -100, 50, 50), 2, 0}},
                   paths);
        drawDetectionLine({cv::Point(-huge, 5), cv::Point(huge, 5), true, true}, f.frame);
        drawDetectionLine({cv::Point(-500, -500), cv::Point(-400, -400), true, true}, f.frame);
        QVERIFY(f.borderUntouched());
        QCOMPARE(f.at(160, 5), blue); // the huge line crosses the frame
    }

    void pickDetectionLineThroughWindows()
    {
        RecordingCvDebugWindows windows;
        brenvik::platform::setCvDebugWindows(&windows);
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(0));
        DetectionLine line;

        windows.setEnabled(false);
        QVERIFY(!pickDetectionLine("pick", frame, line));
        QVERIFY(windows.calls().isEmpty());
        windows.setEnabled(true);

        windows.pushKeys({'c', 'q'});
        // The line starts out complete, so 'c' has something to reset. It passes through (2, 3),
        // the pixel read back below as row 3, column 2.
        line = {cv::Point(1, 2), cv::Point(3, 4), true, true};
        frame.setTo(cv::Scalar::all(9));
        QVERIFY(!pickDetectionLine("pick", frame, line)); // 'c' resets, 'q' gives up
        QVERIFY(!line.aSet && !line.bSet);
        QCOMPARE(frame.at<cv::Vec3b>(3, 2), cv::Vec3b(9, 9, 9)); // the drawn line was undone
        const QStringList calls = windows.calls();
        QCOMPARE(calls.first(), QStringLiteral("setMouseCallback pick"));
        QCOMPARE(calls.last(), QStringLiteral("setMouseCallback pick null"));
    }

    void pickWithClicks()
    {
        // A window layer that clicks twice at its first key wait.
        class ClickingWindows : public RecordingCvDebugWindows
        {
        public:
            int waitKey(int delay) override
            {
                if (++waits == 2) {
                    click(cv::EVENT_LBUTTONDOWN, 100, 200);
                    // A mouse move must not set an end; if it did, b would become (5, 5).
                    click(cv::EVENT_MOUSEMOVE, 5, 5);
                    click(cv::EVENT_LBUTTONDOWN, 300, 200);
                    click(cv::EVENT_LBUTTONDOWN, 1, 1); // both set: ignored
                }
                return RecordingCvDebugWindows::waitKey(delay);
            }
            int waits = 0;
        } windows;
        brenvik::platform::setCvDebugWindows(&windows);
        // The first 's' arrives before any click and must not finish an incomplete line. The
        // second wait delivers the clicks and no key, and the third wait's 's' accepts the line,
        // hence three waits.
        windows.pushKeys({'s', CvDebugWindows::NoKey, 's'});
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(0));
        DetectionLine line;
        QVERIFY(pickDetectionLine("pick", frame, line));
        QVERIFY(line.complete());
        QCOMPARE(line.a, cv::Point(100, 200));
        QCOMPARE(line.b, cv::Point(300, 200));
        // Row 170, column 200 is the tip of the mark, 30 above the middle of the line at (200,
        // 200).
        QCOMPARE(frame.at<cv::Vec3b>(170, 200), blue); // drawn with its direction mark
        QCOMPARE(windows.waits, 3);
    }

    void pauseCodeWaitsForItsKeys()
    {
        RecordingCvDebugWindows windows;
        brenvik::platform::setCvDebugWindows(&windows);
        // 'x' and NoKey each lead to another wait; only the third key ends the pause.
        windows.pushKeys({'x', CvDebugWindows::NoKey, 27});
        QCOMPARE(pauseCode(), 27);
        QCOMPARE(windows.calls(), QStringList({"waitKey 0", "waitKey 0", "waitKey 0"}));
        windows.setEnabled(false);
        QCOMPARE(pauseCode(), CvDebugWindows::NoKey);
    }

    // Switched on, the real layer still returns at once to a thread that the
    // GUI thread is waiting for: the window work is only posted.
    void realWindowsNeverBlockTheCaller()
    {
        brenvik::platform::setCvDebugWindowsEnabled(true);
        auto &windows = brenvik::platform::cvDebugWindows();
        // If one of these calls waited for the GUI thread, join() would never return and the test
        // would hang rather than fail.
        std::thread worker([&windows]() {
            windows.namedWindow("posted");
            windows.imshow("posted", cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(0)));
            windows.waitKey(3);
            windows.destroyWindow("posted");
        });
        worker.join(); // the GUI thread runs no events meanwhile
        // Has to come before processEvents(), or the posted work would run with the layer still
        // on.
        brenvik::platform::setCvDebugWindowsEnabled(false);
        QCoreApplication::processEvents(); // the posted work sees the layer off
    }

    // The real layer is off at start: nothing is posted, no key arrives.
    void realWindowsOffByDefault()
    {
        auto &windows = brenvik::platform::cvDebugWindows();
        QVERIFY(!windows.enabled());
        windows.namedWindow("off");
        windows.imshow("off", cv::Mat(10, 10, CV_8UC3));
        // A delay of 0 means waiting without limit in OpenCV, so returning at all shows that the
        // disabled layer does not wait.
        QCOMPARE(windows.waitKey(0), CvDebugWindows::NoKey);
        windows.destroyWindow("off");
    }
};

// Creates a QCoreApplication, which processEvents() needs, without requiring a display.
QTEST_GUILESS_MAIN(TestTrackDrawing)
#include "tst_trackdrawing.moc"
