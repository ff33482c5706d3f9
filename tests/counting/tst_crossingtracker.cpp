/*
 * Feeds drawn grey frames, or hand-made blob centres and boxes, to a CrossingTracker and checks
 * its records, tracks and blob state. The clip tests send an empty frame as background, then a
 * bright box that moves 5 px a frame, and collect the records that carry an event. The step tests
 * call updateTracks() directly, so distances and ages are exact and no image is involved. A
 * tracker keeps background, tracks and ids between calls, so separate runs use separate trackers.
 */
#include "counting/crossingtracker.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <map>
#include <set>

using namespace counting;

Q_DECLARE_METATYPE(cv::Point)
Q_DECLARE_METATYPE(cv::Rect)
Q_DECLARE_METATYPE(cv::Size)

namespace {

const cv::Size clipSize(320, 240);

// A grey frame: dark background, optionally one bright box.
cv::Mat greyFrame(const cv::Rect &box = cv::Rect(), cv::Size size = clipSize)
{
    cv::Mat frame(size, CV_8UC1, cv::Scalar(30));
    // The default Rect has area 0 and leaves plain background. A filled rectangle covers exactly
    // the Rect given.
    if (box.area() > 0)
        cv::rectangle(frame, box, cv::Scalar(220), cv::FILLED);
    return frame;
}

struct StepEvent
{
    int step;
    std::uint64_t id;
    int event;
    int centreY;
    // Taken from the last record of the same id, or -1 when the event came with the first one.
    int previousCentreY;
};

// Runs a 20 x 40 box 5 px a frame through the y positions given, after one
// empty frame for the background; returns every record with an event and
// the ids seen.
std::vector<StepEvent> runClip(CrossingTracker &tracker, const std::vector<int> &topRows,
                               std::set<std::uint64_t> *ids = nullptr)
{
    std::vector<StepEvent> events;
    std::vector<TrackRecord> out;
    cv::Mat frame = greyFrame();
    tracker.process(frame, out);
    std::map<std::uint64_t, int> lastY;
    for (size_t step = 0; step < topRows.size(); ++step) {
        cv::Mat f = greyFrame(cv::Rect(150, topRows[step], 20, 40));
        tracker.process(f, out);
        for (const TrackRecord &r : out) {
            if (ids)
                ids->insert(r.id);
            if (r.event != 0)
                events.push_back({int(step), r.id, r.event, r.centre.y, lastY.count(r.id) ? lastY[r.id] : -1});
            lastY[r.id] = r.centre.y;
        }
    }
    return events;
}

// Both ends are included when `step` divides the span: rows(20, 180, 5) gives 33 values. The sign
// of `step` picks the end test, so it must lead from `from` towards `to` and not be 0.
std::vector<int> rows(int from, int to, int step)
{
    std::vector<int> result;
    for (int y = from; step > 0 ? y <= to : y >= to; y += step)
        result.push_back(y);
    return result;
}

// Lines drawn right to left: below them is the positive side.
void setHorizontalLines(CrossingTracker &tracker)
{
    tracker.setDetectionLines({320, 100}, {0, 100}, {320, 140}, {0, 140});
}

} // namespace

class TestCrossingTracker : public QObject
{
    Q_OBJECT

private slots:
    void sideOfLine_data()
    {
        QTest::addColumn<cv::Point>("p");
        QTest::addColumn<int>("side");
        // Line (0, 0) -> (100, 0): y grows downwards, the positive side is above.
        QTest::newRow("above") << cv::Point(50, -1) << 1;
        QTest::newRow("below") << cv::Point(50, 1) << -1;
        QTest::newRow("on the line") << cv::Point(50, 0) << -1;
        // The segment ends at x = 100, but the side is taken from the endless line through it.
        QTest::newRow("on its extension") << cv::Point(500, 0) << -1;
    }
    void sideOfLine()
    {
        QFETCH(cv::Point, p);
        QFETCH(int, side);
        QCOMPARE(CrossingTracker::sideOfLine({0, 0}, {100, 0}, p), side);
    }

    // Down across both lines: one "in" at the step the second is crossed;
    // up again: one "out"; the id never changes.
    void countsBothDirections()
    {
        CrossingTracker tracker;
        setHorizontalLines(tracker);
        std::set<std::uint64_t> ids;
        const std::vector<StepEvent> down = runClip(tracker, rows(20, 180, 5), &ids);
        QCOMPARE(down.size(), size_t(1));
        QCOMPARE(down[0].event, 1);
        QCOMPARE(ids.size(), size_t(1));
        // Seen at the step whose centre first lies below line 2.
        QVERIFY(down[0].previousCentreY <= 140);
        // The drawn box goes from centre 140 to 145 at the step with top row 125.
        QVERIFY(down[0].centreY > 140);

        CrossingTracker reverse;
        setHorizontalLines(reverse);
        const std::vector<StepEvent> up = runClip(reverse, rows(180, 20, -5));
        QCOMPARE(up.size(), size_t(1));
        QCOMPARE(up[0].event, 2);
        QVERIFY(up[0].previousCentreY > 100);
        QVERIFY(up[0].centreY <= 100);
    }

    void forthAndBackOverOneLineCountsNothing()
    {
        CrossingTracker tracker;
        setHorizontalLines(tracker);
        std::vector<int> path = rows(40, 100, 5); // centre 60 -> 120: over line 1 only
        const std::vector<int> back = rows(95, 40, -5);
        path.insert(path.end(), back.begin(), back.end());
        QVERIFY(runClip(tracker, path).empty());
        QCOMPARE(tracker.trackList().size(), size_t(1));
        QCOMPARE(tracker.trackList().front()->crossCount, 0);
    }

    // Width and height at least the minimum; (0, 0) takes every blob.
    void minimumSize_data()
    {
        QTest::addColumn<cv::Size>("minimum");
        QTest::addColumn<int>("blobs");
        QTest::newRow("exact") << cv::Size(5, 4) << 1;
        QTest::newRow("one wider") << cv::Size(6, 4) << 0;
        QTest::newRow("one higher") << cv::Size(5, 5) << 0;
        QTest::newRow("none") << cv::Size(0, 0) << 1;
    }
    void minimumSize()
    {
        QFETCH(cv::Size, minimum);
        QFETCH(int, blobs);
        CrossingTracker tracker;
        tracker.setMinObjectSize(minimum);
        std::vector<TrackRecord> out;
        cv::Mat empty = greyFrame();
        tracker.process(empty, out);
        cv::Mat frame = greyFrame(cv::Rect(10, 20, 5, 4));
        tracker.process(frame, out);
        QCOMPARE(int(tracker.blobState().rects.size()), blobs);
        if (blobs) {
            QCOMPARE(tracker.blobState().rects[0], cv::Rect(10, 20, 5, 4));
            // 12.5 rounds to even.
            QCOMPARE(tracker.blobState().centres[0], cv::Point2f(12, 22));
        }
    }

    void firstStepMakesOneTrackPerBlob()
    {
        CrossingTracker tracker;
        tracker.updateTracks({{10, 10}, {100, 10}, {200, 10}}, {{5, 5, 10, 10}, {95, 5, 10, 10}, {195, 5, 10, 10}});
        const auto &tracks = tracker.trackList();
        QCOMPARE(tracks.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) {
            QCOMPARE(tracks[i]->id, std::uint64_t(i));
            QCOMPARE(tracks[i]->skippedFrames, std::uint64_t(0));
            QCOMPARE(tracks[i]->event, 0);
        }
        QCOMPARE(tracks[1]->centre, cv::Point2f(100, 10));
    }

    void distanceGate_data()
    {
        QTest::addColumn<float>("distance");
        QTest::addColumn<int>("tracks");
        QTest::addColumn<int>("skipped");
        QTest::newRow("110.0 kept") << 110.0f << 1 << 0;
        // The limit of 110 px itself is still accepted. At 110.5 the blob starts a second track
        // and the first one counts a skipped step.
        QTest::newRow("110.5 refused") << 110.5f << 2 << 1;
    }
    void distanceGate()
    {
        QFETCH(float, distance);
        QFETCH(int, tracks);
        QFETCH(int, skipped);
        CrossingTracker tracker;
        tracker.updateTracks({{0, 0}}, {{-5, -5, 10, 10}});
        // The box is the same in both rows and lies near the first one, so the result turns on the
        // centres alone.
        tracker.updateTracks({{distance, 0}}, {{0, 0, 10, 10}});
        QCOMPARE(int(tracker.trackList().size()), tracks);
        // The older track stays at the front when a new one is added.
        QCOMPARE(int(tracker.trackList().front()->skippedFrames), skipped);
    }

    void trackOutlivesTenBloblessSteps()
    {
        CrossingTracker tracker;
        tracker.updateTracks({{50, 50}}, {{45, 45, 10, 10}});
        for (int step = 1; step <= 10; ++step)
            tracker.updateTracks({}, {});
        QCOMPARE(tracker.trackList().size(), size_t(1));
        QCOMPARE(tracker.trackList().front()->box, cv::Rect(45, 45, 10, 10));
        // The eleventh step without a blob exceeds the limit and removes the track.
        tracker.updateTracks({}, {});
        QVERIFY(tracker.trackList().empty());
    }

    void recordBoxCentredOnFilteredCentre()
    {
        Track track(7, {100.7f, 50.2f}, {0, 0, 9, 6}, 0.2f, 0.5f);
        const TrackRecord record = CrossingTracker::recordOf(track);
        // 100.7 - 4.5 = 96.2 gives 96, and 50.2 - 3 = 47.2 gives 47. Taking the integer half, 9 /
        // 2 = 4, from the rounded centre 101 would give 97 instead.
        QCOMPARE(record.box, cv::Rect(96, 47, 9, 6));
        QCOMPARE(record.centre, cv::Point(101, 50));
        QCOMPARE(record.id, std::uint64_t(7));
    }

    // Lines set again: sides and events forgotten, half-counted crossings kept.
    void secondLinesKeepHalfCounts()
    {
        CrossingTracker tracker;
        setHorizontalLines(tracker);
        runClip(tracker, rows(40, 100, 5)); // over line 1 only
        QCOMPARE(tracker.trackList().front()->crossCount, 1);
        tracker.setDetectionLines({320, 200}, {0, 200}, {320, 220}, {0, 220});
        // 0 is neither of the values sideOfLine() returns here, so it marks a side not yet known.
        QCOMPARE(tracker.trackList().front()->lineSide1, 0);
        QCOMPARE(tracker.trackList().front()->crossCount, 1);
    }

    // Another size or channel count: no records, no exception, a new model.
    void frameOfAnotherShape()
    {
        CrossingTracker tracker;
        setHorizontalLines(tracker);
        runClip(tracker, rows(20, 60, 5));
        QVERIFY(!tracker.trackList().empty());
        // Starts with one record, so an empty result shows that process() clears it.
        std::vector<TrackRecord> out{TrackRecord{}};

        cv::Mat smaller = greyFrame(cv::Rect(), cv::Size(160, 120));
        tracker.process(smaller, out);
        QVERIFY(out.empty());
        QVERIFY(tracker.trackList().empty());
        QCOMPARE(tracker.blobState().modelSize, cv::Size(160, 120));

        cv::Mat moved = greyFrame(cv::Rect(10, 60, 20, 40), cv::Size(160, 120));
        tracker.process(moved, out);
        QCOMPARE(out.size(), size_t(1)); // the new model works at once

        // `out` still holds the record of the step before, so the check shows that a change of
        // channels alone, at the same size, empties it.
        cv::Mat colour(120, 160, CV_8UC3, cv::Scalar::all(30));
        tracker.process(colour, out);
        QVERIFY(out.empty());
        cv::Mat deep(120, 160, CV_16UC1, cv::Scalar::all(30));
        tracker.process(deep, out);
        QVERIFY(out.empty());
        cv::Mat none;
        tracker.process(none, out);
        QVERIFY(out.empty());
    }
};

QTEST_GUILESS_MAIN(TestCrossingTracker)
#include "tst_crossingtracker.moc"
