// The queue occupancy and zone motion estimators on uniform and generated
// frames, and their debug windows through the window layer's recording fake.
#include "counting/planes.h"
#include "counting/queueoccupancyestimator.h"
#include "counting/zonemotionestimator.h"
#include "platform/cvdebugwindows.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <deque>

using namespace counting;
using brenvik::platform::RecordingCvDebugWindows;

namespace {

// With equal channels, the grey, the value and the single colour planes all hold the same number,
// and blurring a flat picture leaves it as it is. Differences between two such frames are
// therefore exact.
cv::Mat uniform(int value, cv::Size size = cv::Size(100, 100))
{
    return cv::Mat(size, CV_8UC3, cv::Scalar::all(value));
}

// fillConvexPoly draws the border as well, so both ends count: rows 10 to 19 across columns 0 to
// 99 make 1000 pixels.
std::vector<cv::Point> rectZone(int x0, int y0, int x1, int y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Rejects NaN as well as both infinities, and is true for an empty list.
bool allFinite(const std::vector<double> &values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The zone motion steps with fresh buffers for every frame: what the
// estimator gives, whatever it keeps between frames.
class FreshZoneMotion
{
public:
    FreshZoneMotion(std::vector<std::vector<cv::Point>> zones, int historyLength, unsigned mode)
        : zones_(std::move(zones)), historyLength_(historyLength), mode_(mode)
    {
    }

    // false for a priming frame.
    bool process(const cv::Mat &frame, std::vector<double> &activities)
    {
        // The kernel size 5 has to match the one given to the estimator under comparison, or the
        // two would differ at blurred edges.
        const std::vector<cv::Mat> planes = blurredPlanes(frame, 5, mode_, true);
        // The order of the tests protects front(): previous_ is known not to be empty, and equal
        // sizes then mean planes is not empty either.
        const bool matches = !previous_.empty() && planes.size() == previous_.size()
                             && planes.front().size() == previous_.front().size()
                             && planes.front().type() == previous_.front().type();
        // A first frame, or one with another size, type or number of planes, only becomes the new
        // base. The history goes with it, since masks of different sizes cannot be combined, and
        // activities stays untouched.
        if (!matches) {
            previous_ = planes;
            history_.clear();
            return false;
        }
        // A pixel counts as changed when at least one plane differs by more than the threshold;
        // CMP_GT leaves out a difference of exactly 20.
        cv::Mat change = cv::Mat::zeros(frame.size(), CV_8UC1);
        for (size_t i = 0; i < planes.size(); ++i) {
            cv::Mat difference, over;
            cv::absdiff(planes[i], previous_[i], difference);
            cv::compare(difference, Threshold, over, cv::CMP_GT);
            change |= over;
        }
        // The new change is added before the oldest is dropped, so the current step is always part
        // of the result. Without the lower bound of 1, a history of 0 would throw away the change
        // just made.
        history_.push_back(change);
        if (int(history_.size()) > std::max(1, historyLength_))
            history_.pop_front();
        // A pixel that changed in several kept steps still counts once, so an activity cannot
        // exceed 1.
        cv::Mat combined = cv::Mat::zeros(frame.size(), CV_8UC1);
        for (const cv::Mat &older : history_)
            combined |= older;
        activities.clear();
        for (const auto &zone : zones_) {
            cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8UC1);
            cv::fillConvexPoly(mask, zone, cv::Scalar(255));
            const int area = cv::countNonZero(mask);
            // The share of the zone's pixels that changed: 2500 of 10000 give 0.25. A zone wholly
            // outside the frame has area 0 and reads 0.0 instead of dividing by zero.
            activities.push_back(area > 0 ? double(cv::countNonZero(combined & mask)) / area : 0.0);
        }
        // Each frame is compared with the one just before it, not with a fixed background, so
        // something that stops moving fades out once the history has passed.
        previous_ = planes;
        return true;
    }

    // Public because the test sets the estimator under comparison to the same value.
    static constexpr int Threshold = 20;

private:
    std::vector<std::vector<cv::Point>> zones_;
    int historyLength_;
    unsigned mode_;
    // Empty until the first frame, which is what makes that frame a priming one.
    std::vector<cv::Mat> previous_;
    // The oldest change is at the front, the current one at the back.
    std::deque<cv::Mat> history_;
};

} // namespace

class TestZoneEstimators : public QObject
{
    Q_OBJECT

private slots:
    // The recording fakes live on the stack of a test, so the pointer to them is dropped here even
    // when a check ended that test early.
    void cleanup() { brenvik::platform::setCvDebugWindows(nullptr); }

    // Rows 10 to 19, ratio 0.5: 1.0 down to 0.55, 0.5 on row 20; 775 in all.
    void perspectiveWeights()
    {
        QueueOccupancyEstimator e;
        // The ratio is 100 / 200. Weights fall by 0.05 a row, so ten rows sum to (1.0 + 0.55) * 10
        // / 2 = 7.75, and 100 columns make 775.
        QCOMPARE(e.setArea(uniform(0), rectZone(0, 10, 99, 19), 100, 200), 775);
        QCOMPARE(e.ratio(), 0.5);
        QCOMPARE(e.weights()[10], 1.0);
        QVERIFY(std::abs(e.weights()[19] - 0.55) < 1e-9);
        // The slope ends one row below the zone's last row, so row 20 still has a weight though no
        // pixel of the zone lies there.
        QVERIFY(std::abs(e.weights()[20] - 0.5) < 1e-9);
        QCOMPARE(e.weights()[9], 0.0);
        QCOMPARE(e.weights()[21], 0.0);
        // The whole zone changed: the whole weighted area counts.
        unsigned int count = 0;
        e.process(uniform(200), count);
        QCOMPARE(count, 775u);
    }

    // Left open: finite weights where the slope or the ratio would divide by 0.
    void degenerateZonesStayFinite_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<unsigned>("nearest");
        QTest::addColumn<int>("area");
        // One row of 100 pixels at weight 1 gives 100. In the second row a ratio of 1 keeps the
        // weights flat, so 90 rows of 100 pixels give 9000.
        QTest::newRow("only the last row") << 99 << 200u << 100;
        QTest::newRow("nearest 0: ratio 1") << 10 << 0u << 9000;
    }
    void degenerateZonesStayFinite()
    {
        QFETCH(int, top);
        QFETCH(unsigned, nearest);
        QFETCH(int, area);
        QueueOccupancyEstimator e;
        QCOMPARE(e.setArea(uniform(0), rectZone(0, top, 99, 99), 100, nearest), area);
        QVERIFY(allFinite(e.weights()));
        // Starts at 1 so that the 0 below must have been written by process.
        unsigned int count = 1;
        e.process(uniform(0), count);
        QCOMPARE(count, 0u);
    }

    // Uniform frames pass the blur unchanged: a difference of exactly the
    // threshold is no change, one more is.
    void thresholdIsStrict_data()
    {
        QTest::addColumn<int>("difference");
        QTest::addColumn<bool>("counted");
        QTest::newRow("50") << 50 << false;
        QTest::newRow("51") << 51 << true;
    }
    void thresholdIsStrict()
    {
        QFETCH(int, difference);
        QFETCH(bool, counted);
        QueueOccupancyEstimator e;
        // Threshold 50, kernel 15, mode 1. Equal distances in setArea give ratio 1, so the area is
        // the plain pixel count, 50 rows of 100.
        e.set(50, 15, 1);
        const int area = e.setArea(uniform(100), rectZone(0, 0, 99, 49), 100, 100);
        QCOMPARE(area, 5000);
        unsigned int count = 0;
        e.process(uniform(100 + difference), count);
        QCOMPARE(count, counted ? 5000u : 0u);

        ZoneMotionEstimator z;
        z.set(50, 5, 0);
        z.reset({rectZone(0, 0, 99, 99)}, 15);
        std::vector<double> activities;
        // The first frame after reset only primes; the second one is measured against it.
        z.process(uniform(100), activities);
        z.process(uniform(100 + difference), activities);
        QCOMPARE(activities, std::vector<double>{counted ? 1.0 : 0.0});
    }

    void valueModeIgnoresChannelOrder()
    {
        cv::Mat background = uniform(0);
        // The largest channel is 200 whichever way round they stand, so the value plane is the
        // same for both frames. A grey plane would differ, because it weights red and blue
        // unequally.
        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(200, 40, 90));
        cv::Mat swapped;
        cv::cvtColor(frame, swapped, cv::COLOR_BGR2RGB);
        QueueOccupancyEstimator e;
        e.setArea(background, rectZone(10, 10, 89, 89), 300, 600);
        unsigned int straight = 0, reversed = 0;
        e.process(frame, straight);
        e.process(swapped, reversed);
        // Keeps the comparison from passing on two zeros.
        QVERIFY(straight > 0);
        QCOMPARE(reversed, straight);
    }

    // The buffers kept from frame to frame: every frame counts as it does on a
    // fresh estimator, in each mode, also after a frame of another size.
    void keptBuffersCountAsFresh_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("grey") << 0;
        QTest::newRow("value") << 1;
        QTest::newRow("colour planes") << 2;
    }
    void keptBuffersCountAsFresh()
    {
        QFETCH(int, mode);
        // A fixed seed for each mode makes the noise, and so a failure, repeatable.
        cv::RNG rng(57 + mode);
        cv::Mat background(120, 160, CV_8UC3);
        rng.fill(background, cv::RNG::UNIFORM, 0, 256);
        const auto zone = rectZone(20, 10, 139, 109);
        QueueOccupancyEstimator kept;
        kept.set(40, 5, static_cast<unsigned char>(mode));
        kept.setArea(background, zone, 300, 600);
        for (int i = 0; i < 6; ++i) {
            cv::Mat frame = background.clone();
            cv::rectangle(frame, cv::Rect(10 * i, 20, 40 + 10 * i, 60), cv::Scalar(rng.uniform(0, 256), 30, 220),
                          cv::FILLED);
            // The round after this one is back at full size, which shows that buffers left by the
            // small frame do no harm.
            if (i == 3)
                frame = uniform(90, cv::Size(80, 60)); // another size: counts nothing
            QueueOccupancyEstimator fresh;
            fresh.set(40, 5, static_cast<unsigned char>(mode));
            fresh.setArea(background, zone, 300, 600);
            // Both start at 1, so a process that wrote nothing would fail the check for the
            // odd-sized frame, where the count must be 0.
            unsigned int expected = 1, count = 1;
            fresh.process(frame, expected);
            kept.process(frame, count);
            QCOMPARE(count, expected);
            QCOMPARE(count > 0, i != 3);
        }
    }

    void occupancyBadInput()
    {
        QueueOccupancyEstimator e;
        // The area depends on the zone and the weights alone, so it is still 10000 in a mode that
        // yields no planes; only the count falls to 0.
        e.set(50, 15, 7); // no plane
        QCOMPARE(e.setArea(uniform(0), rectZone(0, 0, 99, 99), 1, 1), 10000);
        unsigned int count = 5;
        e.process(uniform(255), count);
        QCOMPARE(count, 0u);
        e.set(50, 15, 1);
        // Called again after the mode change, so that the background is prepared in the mode the
        // following frames use.
        e.setArea(uniform(0), rectZone(0, 0, 99, 99), 1, 1);
        e.process(uniform(255, cv::Size(50, 50)), count); // another size
        QCOMPARE(count, 0u);
        e.process(cv::Mat(100, 100, CV_8UC1, cv::Scalar(255)), count); // one channel
        QCOMPARE(count, 0u);
        e.set(50, 4, 1); // an even kernel: OpenCV refuses it
        // The failed blur shows as area 0, not as an exception, and later frames count 0 until a
        // usable setup is given.
        QCOMPARE(e.setArea(uniform(0), rectZone(0, 0, 99, 99), 1, 1), 0);
        e.process(uniform(255), count);
        QCOMPARE(count, 0u);
        QCOMPARE(e.setArea(cv::Mat(), rectZone(0, 0, 9, 9), 1, 1), 0);
    }

    void occupancyDebugWindows()
    {
        RecordingCvDebugWindows windows;
        brenvik::platform::setCvDebugWindows(&windows);
        QueueOccupancyEstimator e;
        // Only the top left quarter is zone, while the whole picture changes below. The mask view
        // can then tell counted change from the rest.
        e.setArea(uniform(0), rectZone(0, 0, 49, 49), 1, 1);
        unsigned int count = 0;
        e.process(uniform(200), count);
        QVERIFY(windows.calls().isEmpty());
        e.setDebug(true);
        e.process(uniform(200), count);
        // The windows are created on the first frame processed with debugging on, and then filled.
        QCOMPARE(windows.calls(), QStringList({"namedWindow Diff 0", "namedWindow Diff Threshold", "namedWindow Mask",
                                               "imshow Mask 100x100", "imshow Diff 0 100x100",
                                               "imshow Diff Threshold 100x100"}));
        const cv::Mat mask = windows.shown("Mask");
        QCOMPARE(mask.at<cv::Vec3b>(80, 80), cv::Vec3b(0, 255, 0)); // outside the change: green
        // Inside the zone the change lets the frame's own pixels through, here 200 in all
        // channels.
        QCOMPARE(mask.at<cv::Vec3b>(20, 20), cv::Vec3b(200, 200, 200));
        windows.clearCalls();
        e.setDebug(false);
        // Switching debugging off does not close anything by itself; the next processed frame
        // does.
        e.process(uniform(200), count);
        QCOMPARE(windows.calls(),
                 QStringList({"destroyWindow Diff 0", "destroyWindow Diff Threshold", "destroyWindow Mask"}));
    }

    void staticSceneIsQuiet()
    {
        ZoneMotionEstimator z;
        z.set(15, 5, 0);
        z.reset({rectZone(0, 0, 49, 49), rectZone(50, 50, 99, 99)}, 15);
        // A value no measurement can give, one entry long for two zones, so any write during
        // priming would show.
        std::vector<double> activities{7};
        z.process(uniform(80), activities);
        QCOMPARE(activities, std::vector<double>{7}); // priming leaves it alone
        for (int i = 0; i < 3; ++i) {
            z.process(uniform(80), activities);
            QCOMPARE(activities, (std::vector<double>{0, 0}));
        }
    }

    // One full change reads 1 for H - 1 further steps, then 0; H 1 and a
    // history below 1 only see the current change.
    void changeStaysInHistory_data()
    {
        QTest::addColumn<int>("history");
        QTest::addColumn<int>("steps");
        QTest::newRow("15") << 15 << 15;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("0 counts as 1") << 0 << 1;
        QTest::newRow("-3 counts as 1") << -3 << 1;
    }
    void changeStaysInHistory()
    {
        QFETCH(int, history);
        QFETCH(int, steps);
        ZoneMotionEstimator z;
        z.set(15, 5, 0);
        z.reset({rectZone(0, 0, 99, 99)}, history);
        std::vector<double> activities;
        // The base frame. The jump to 200 that follows is the only change; the later frames equal
        // each other.
        z.process(uniform(10), activities);
        int ones = 0;
        z.process(uniform(200), activities);
        // With a history of 15, the jump is seen in its own step and 14 more, and the 16th push
        // drops it. The limit of 100 ends the loop if the change never leaves.
        while (activities == std::vector<double>{1.0} && ones < 100) {
            ++ones;
            z.process(uniform(200), activities);
        }
        QCOMPARE(ones, steps);
        QCOMPARE(activities, std::vector<double>{0.0});
        QVERIFY(z.historySize() <= size_t(std::max(1, history)));
    }

    // The buffers kept from frame to frame (two plane sets in turn, the
    // history's oldest change reused): every frame reads as the same steps
    // with fresh buffers give, in each mode and for a one-channel picture
    // (its plane is the blurred picture itself), also around frames of
    // another size, which prime it again.
    void keptBuffersMeasureAsFresh_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("channels");
        QTest::newRow("grey") << 0 << 3;
        QTest::newRow("value") << 1 << 3;
        QTest::newRow("colour planes") << 2 << 3;
        QTest::newRow("one channel") << 0 << 1;
    }
    void keptBuffersMeasureAsFresh()
    {
        QFETCH(int, mode);
        QFETCH(int, channels);
        // The first two zones cover the whole 160 by 120 picture between them, which the sum check
        // below relies on; the triangle adds sloping edges and overlaps both.
        const std::vector<std::vector<cv::Point>> zones{rectZone(0, 0, 79, 119), rectZone(80, 0, 159, 119),
                                                        {{20, 10}, {150, 30}, {100, 110}}};
        const int historyLength = 3;
        ZoneMotionEstimator kept;
        kept.set(FreshZoneMotion::Threshold, 5, std::uint8_t(mode));
        kept.reset(zones, historyLength);
        FreshZoneMotion fresh(zones, historyLength, unsigned(mode));
        cv::RNG rng(57 + mode);
        cv::Mat scene(120, 160, CV_8UC(channels));
        rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
        int measured = 0;
        for (int i = 0; i < 14; ++i) {
            cv::Mat frame = scene.clone();
            // The patch moves 17 right and 11 down each round and wraps round. Its corner reaches
            // at most 119 and 79, so its 30 by 25 pixels stay inside the picture.
            cv::rectangle(frame, cv::Rect((17 * i) % 120, (11 * i) % 80, 30, 25),
                          cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), 220), cv::FILLED);
            if (i == 6 || i == 7) // another size: primes, twice
                frame = cv::Mat(60, 80, CV_8UC(channels), cv::Scalar::all(30 + 90 * (i - 6)));
            // Equal starting values let priming frames be compared too: both sides must leave the
            // -1 alone.
            std::vector<double> expected{-1}, activities{-1};
            const bool counts = fresh.process(frame, expected);
            kept.process(frame, activities);
            QCOMPARE(activities, expected);
            if (counts) {
                ++measured;
                QCOMPARE(activities.size(), zones.size());
                QVERIFY(activities[0] + activities[1] > 0);
            }
        }
        // Frames 0, 6 and 8 prime: the first, the switch to the small size and the switch back.
        // Frame 7 has the size of frame 6 and is measured.
        QCOMPARE(measured, 14 - 3); // primed by the first frame and by each size change
    }

    void colourPlanesMode()
    {
        ZoneMotionEstimator z;
        z.set(15, 5, 2);
        z.reset({rectZone(0, 0, 99, 99)}, 3);
        std::vector<double> activities;
        z.process(cv::Mat(100, 100, CV_8UC3, cv::Scalar(10, 10, 10)), activities);
        // Green rises by 20, over the threshold of 15. In a grey plane the same step would be
        // about 0.587 * 20, roughly 12, and stay unseen.
        z.process(cv::Mat(100, 100, CV_8UC3, cv::Scalar(10, 30, 10)), activities); // green only
        QCOMPARE(activities, std::vector<double>{1.0});

        ZoneMotionEstimator grey; // mode 2 with one channel: the plane itself
        grey.set(15, 5, 2);
        grey.reset({rectZone(0, 0, 99, 49)}, 3);
        grey.process(cv::Mat(100, 100, CV_8UC1, cv::Scalar(0)), activities);
        cv::Mat half(100, 100, CV_8UC1, cv::Scalar(0));
        // Rows 0 to 24 of a zone with rows 0 to 49 change, about one half. The blur carries the
        // edge a little further down, hence a range and not 0.5.
        half(cv::Rect(0, 0, 100, 25)).setTo(255);
        grey.process(half, activities);
        QVERIFY(activities[0] > 0.4 && activities[0] < 0.6);
    }

    // Left open: finite numbers, no exception, priming again on new planes.
    void zoneMotionBadInput()
    {
        ZoneMotionEstimator z;
        z.set(15, 5, 9); // no plane
        z.reset({rectZone(0, 0, 99, 99), {{5, 5}, {5, 5}, {5, 5}}}, 15);
        std::vector<double> activities;
        z.process(uniform(10), activities);
        // Without planes there is nothing to prime, so even the first frame writes a 0 for each
        // zone.
        QCOMPARE(activities, (std::vector<double>{0, 0}));

        z.set(15, 5, 0);
        z.reset({rectZone(0, 0, 99, 99), {{500, 500}, {600, 500}, {600, 600}}}, 15); // outside: area 0
        z.process(uniform(10), activities);
        z.process(uniform(200), activities);
        QCOMPARE(activities, (std::vector<double>{1, 0}));

        z.process(uniform(10, cv::Size(60, 40)), activities); // another size primes again
        // Still the results of the frame before: priming does not clear the caller's list.
        QCOMPARE(activities, (std::vector<double>{1, 0}));
        // The first zone reaches beyond this 60 by 40 frame and is measured on the part inside it.
        z.process(uniform(200, cv::Size(60, 40)), activities);
        QCOMPARE(activities.size(), size_t(2));
        QVERIFY(allFinite(activities));
        z.set(15, 5, 2); // a mode change without reset: three planes now
        // Three planes do not match the single one kept from before, so this frame primes and the
        // next one is measured against it.
        z.process(uniform(200, cv::Size(60, 40)), activities);
        z.process(uniform(10, cv::Size(60, 40)), activities);
        QCOMPARE(activities[0], 1.0);

        z.set(15, 4, 0); // an even kernel
        z.process(uniform(10), activities);
        // A kernel the blur refuses ends in zeros for the zones, overwriting the earlier 1.0.
        QCOMPARE(activities, (std::vector<double>{0, 0}));
    }

    void zoneMotionDebugWindows()
    {
        RecordingCvDebugWindows windows;
        brenvik::platform::setCvDebugWindows(&windows);
        ZoneMotionEstimator z;
        z.set(15, 5, 0);
        z.reset({rectZone(0, 0, 99, 99)}, 15);
        std::vector<double> activities;
        z.setDebug(true);
        z.process(uniform(10), activities); // priming: no windows
        QVERIFY(windows.calls().isEmpty());
        // Nothing moves, yet the windows appear: they depend on a frame being measured, not on a
        // change being found.
        z.process(uniform(10), activities);
        QCOMPARE(windows.calls(), QStringList({"namedWindow Diff Threshold", "namedWindow History",
                                               "imshow History 100x100", "imshow Diff Threshold 100x100"}));
        windows.clearCalls();
        z.setDebug(false);
        z.process(uniform(10), activities);
        QCOMPARE(windows.calls(), QStringList({"destroyWindow Diff Threshold", "destroyWindow History"}));
        windows.clearCalls();
        // The windows went with the previous frame, so a second one without debugging must not try
        // to destroy them again.
        z.process(uniform(10), activities);
        QVERIFY(windows.calls().isEmpty());
    }
};

// Needs no display: the main creates a QCoreApplication, and the debug windows tested here go to
// the recording fake.
QTEST_GUILESS_MAIN(TestZoneEstimators)
#include "tst_zoneestimators.moc"
