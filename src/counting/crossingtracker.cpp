/*
 * Turns 8-bit frames into tracks of moving blobs and marks the step in which a track has crossed
 * both counting lines the same way. process() runs the background model, cuts its mask into blobs
 * and passes them to updateTracks(), which matches them to tracks, drops lost tracks, starts new
 * ones, moves the filters and then looks for crossings. The model and the last blobs live in
 * `blobs`, which a new frame size or type rebuilds. Crossings are looked for once
 * setDetectionLines() has been called.
 */
#include "counting/crossingtracker.h"

#include "counting/assignmentsolver.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace counting {

Track::Track(std::uint64_t id, cv::Point2f centre, const cv::Rect& box, float dt, float accelNoiseMag)
    : id(id)
    , centre(centre)
    , box(box)
    , kalman(centre, dt, accelNoiseMag)
{
}

CrossingTracker::CrossingTracker() = default;

CrossingTracker::~CrossingTracker()
{
    blobs = BlobDetector();
    tracks.clear();
}

void CrossingTracker::setMinObjectSize(cv::Size size)
{
    blobs.minObjectSize = size;
}

// Side 0 means "not known yet": the next step then records a side without counting a crossing, so
// moving a line under a standing object gives none. On the first call the sides are still 0, as
// updateTracks() returns before setting them.
void CrossingTracker::setDetectionLines(cv::Point l1a, cv::Point l1b, cv::Point l2a, cv::Point l2b)
{
    line1A = l1a;
    line1B = l1b;
    line2A = l2a;
    line2B = l2b;
    if (linesSet) {
        for (auto& track : tracks) {
            track->lineSide1 = 0;
            track->lineSide2 = 0;
            track->event = 0;
        }
    } else {
        linesSet = true;
    }
}

// Uses the sign of a cross product. With a=(0,0) and b=(10,0), the point (5,3) gives -30 and so
// -1, (5,-3) gives 30 and so +1; a point on the line gives 0, which counts as -1.
int CrossingTracker::sideOfLine(cv::Point a, cv::Point b, cv::Point p)
{
    // In 64 bits: frame coordinates cannot overflow the products.
    const std::int64_t cross = std::int64_t(b.y - a.y) * (p.x - a.x) - std::int64_t(b.x - a.x) * (p.y - a.y);
    return cross < 1 ? -1 : 1;
}

void CrossingTracker::startModel(const cv::Mat& frame)
{
    blobs.subtractor = std::make_unique<VibeSubtractor>(frame.channels());
    blobs.subtractor->init(frame);
    blobs.modelSize = frame.size();
    blobs.modelType = frame.type();
    blobs.initialised = true;
}

void CrossingTracker::findBlobs()
{
    blobs.rects.clear();
    blobs.centres.clear();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(blobs.foregroundMask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& contour : contours) {
        const cv::Rect r = cv::boundingRect(contour);
        if (r.width < blobs.minObjectSize.width || r.height < blobs.minObjectSize.height)
            continue;
        blobs.rects.push_back(r);
        // Rect and centre are pushed together so that one index means one blob in both lists. For
        // x=10 and width=6 the centre is 26 * 0.5 = 13.
        blobs.centres.emplace_back(float(cvRound((2 * r.x + r.width) * 0.5)),
                                   float(cvRound((2 * r.y + r.height) * 0.5)));
    }
}

// `out` is emptied first, so each early return leaves no records. An empty or non-8-bit frame does
// not touch the tracks or their skip counts.
void CrossingTracker::process(cv::Mat& frame, std::vector<TrackRecord>& out)
{
    out.clear();
    if (frame.empty() || frame.depth() != CV_8U)
        return;
    try {
        if (!blobs.initialised || frame.size() != blobs.modelSize || frame.type() != blobs.modelType) {
            const bool restart = blobs.initialised;
            // The minimum size is a setting, not model state, so it has to survive the replacement
            // of the detector.
            const cv::Size minSize = blobs.minObjectSize;
            blobs = BlobDetector();
            blobs.minObjectSize = minSize;
            startModel(frame);
            if (restart) {
                // Positions of the old picture mean nothing in this one.
                tracks.clear();
                return;
            }
        }
        blobs.subtractor->apply(frame, blobs.foregroundMask);
        findBlobs();
    } catch (const cv::Exception&) {
        // The next frame then builds a new model as if it were the first, and the tracks start
        // over with it.
        blobs.initialised = false;
        tracks.clear();
        return;
    }
    updateTracks(blobs.centres, blobs.rects);

    out.reserve(tracks.size());
    for (const auto& track : tracks)
        out.push_back(recordOf(*track));
}

TrackRecord CrossingTracker::recordOf(const Track& track)
{
    TrackRecord record;
    record.centre = cv::Point(cvRound(track.centre.x), cvRound(track.centre.y));
    record.box = cv::Rect(int(std::trunc(track.centre.x - float(track.box.width / 2))),
                          int(std::trunc(track.centre.y - float(track.box.height / 2))), track.box.width,
                          track.box.height);
    record.id = track.id;
    record.event = track.event;
    return record;
}

void CrossingTracker::updateTracks(const std::vector<cv::Point2f>& centres, const std::vector<cv::Rect>& rects)
{
    const size_t blobCount = std::min(centres.size(), rects.size());
    // Tracks made here still pass through the matching below in the same step, unlike those added
    // after it.
    if (tracks.empty()) {
        for (size_t j = 0; j < blobCount; ++j)
            tracks.push_back(std::make_unique<Track>(nextTrackId++, centres[j], rects[j], dt, accelNoiseMag));
    }

    std::vector<int> assignment;
    const size_t n = tracks.size();
    if (n > 0) {
        std::vector<float> cost(n * blobCount);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < blobCount; ++j) {
                const float dx = tracks[i]->centre.x - centres[j].x;
                const float dy = tracks[i]->centre.y - centres[j].y;
                // Stored column by column, track i and blob j at i + n * j: with 3 tracks, track 1
                // and blob 2 are at 7. The look-up after the solver uses the same order.
                cost[i + n * j] = std::sqrt(dx * dx + dy * dy);
            }
        }
        assignment.assign(n, -1);
        if (blobCount > 0)
            AssignmentSolver::solve(cost, n, blobCount, assignment);
        for (size_t i = 0; i < n; ++i) {
            if (assignment[i] < 0) {
                ++tracks[i]->skippedFrames;
            } else if (cost[i + n * size_t(assignment[i])] > distThreshold) {
                // A match farther than distThreshold pixels is undone, which leaves its blob free
                // to start a track of its own below.
                assignment[i] = -1;
                tracks[i]->skippedFrames = 1;
            }
        }
        for (size_t i = 0; i < tracks.size();) {
            if (tracks[i]->skippedFrames > maxSkippedFrames) {
                // Both lists lose the same index, so assignment[i] still belongs to tracks[i]; i
                // stays put because the next track has moved into its place.
                tracks.erase(tracks.begin() + std::ptrdiff_t(i));
                assignment.erase(assignment.begin() + std::ptrdiff_t(i));
            } else {
                ++i;
            }
        }
    }

    // Taken before new tracks are added: those have no assignment entry, and the filter loop must
    // stop before them.
    const size_t assigned = assignment.size();
    for (size_t j = 0; j < blobCount; ++j) {
        if (std::find(assignment.begin(), assignment.end(), int(j)) == assignment.end())
            tracks.push_back(std::make_unique<Track>(nextTrackId++, centres[j], rects[j], dt, accelNoiseMag));
    }

    for (size_t i = 0; i < assigned; ++i) {
        Track& track = *tracks[i];
        if (assignment[i] >= 0) {
            const size_t j = size_t(assignment[i]);
            track.skippedFrames = 0;
            track.centre = track.kalman.update(centres[j], true);
            track.box = rects[j];
        } else {
            // Without a blob the filter alone moves the centre, and the box keeps the size of the
            // last matched blob.
            track.centre = track.kalman.update(cv::Point2f(0, 0), false);
        }
    }

    if (!linesSet)
        return;
    for (auto& trackPtr : tracks) {
        Track& track = *trackPtr;
        // Cleared in each step, so an event shows in the one step that completed it.
        track.event = 0;
        const cv::Point p(cvRound(track.centre.x), cvRound(track.centre.y));
        const int s1 = sideOfLine(line1A, line1B, p);
        const int s2 = sideOfLine(line2A, line2B, p);
        // Each line adds 1 for minus to plus and takes 1 for the way back. Crossing both forward
        // gives 2 and event 1, in one step or over many; turning back after the first line gives 1
        // - 1 = 0.
        if (track.lineSide1 < 0 && s1 > 0)
            track.crossCount += 1;
        else if (track.lineSide1 > 0 && s1 < 0)
            track.crossCount -= 1;
        if (track.lineSide2 < 0 && s2 > 0)
            track.crossCount += 1;
        else if (track.lineSide2 > 0 && s2 < 0)
            track.crossCount -= 1;
        if (track.crossCount == 2) {
            track.event = 1;
            track.crossCount = 0;
        } else if (track.crossCount == -2) {
            track.event = 2;
            track.crossCount = 0;
        }
        track.lineSide1 = s1;
        track.lineSide2 = s2;
    }
}

} // namespace counting
