#pragma once

#include "counting/trackdrawing.h"
#include "counting/trackkalmanfilter.h"
#include "counting/vibesubtractor.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace counting {

// Moving blobs of a grey frame: the background model's foreground, cleaned,
// cut into outer contours of at least the minimum size.
struct BlobDetector
{
    bool initialised = false;
    std::unique_ptr<VibeSubtractor> subtractor;
    cv::Mat foregroundMask;
    cv::Size minObjectSize{0, 0};
    // The blobs of the last frame, index for index.
    std::vector<cv::Rect> rects;
    std::vector<cv::Point2f> centres;
    // Size and type of the frame the model was made from.
    cv::Size modelSize;
    int modelType = -1;
};

// One followed object.
struct Track
{
    Track(std::uint64_t id, cv::Point2f centre, const cv::Rect& box, float dt, float accelNoiseMag);

    std::uint64_t id;
    std::uint64_t skippedFrames = 0;
    cv::Point2f centre;
    cv::Rect box;
    int lineSide1 = 0;
    int lineSide2 = 0;
    int crossCount = 0;
    int event = 0;
    TrackKalmanFilter kalman;
};

// Finds moving objects in grey frames, follows them with one Kalman filter
// each and an optimal assignment of blobs to tracks, and marks the step in
// which an object has crossed both counting lines one way (event 1, "in")
// or the other (event 2, "out"). Not thread-safe.
class CrossingTracker
{
public:
    CrossingTracker();
    ~CrossingTracker();

    CrossingTracker(const CrossingTracker&) = delete;
    CrossingTracker& operator=(const CrossingTracker&) = delete;

    void setMinObjectSize(cv::Size size);
    // Lines run from A to B. Setting them again forgets every track's sides
    // and event (not its half-counted crossings).
    void setDetectionLines(cv::Point line1A, cv::Point line1B, cv::Point line2A, cv::Point line2B);
    // One step on an 8-bit frame; `out` gets one record per track. A frame of
    // another size or type than the first gives no records: the tracks are
    // dropped and a new background model is made from it.
    void process(cv::Mat& frame, std::vector<TrackRecord>& out);

    // The output record of a track: its rounded centre and its box centred there.
    static TrackRecord recordOf(const Track& track);
    // -1 when the point lies on the line or on its negative side, else +1.
    static int sideOfLine(cv::Point a, cv::Point b, cv::Point p);

    const std::vector<std::unique_ptr<Track>>& trackList() const { return tracks; }
    const BlobDetector& blobState() const { return blobs; }
    float distanceThreshold() const { return distThreshold; }
    std::uint64_t maximumSkippedFrames() const { return maxSkippedFrames; }

    // One assignment step on the given blobs (the part of process after the
    // blob extraction).
    void updateTracks(const std::vector<cv::Point2f>& centres, const std::vector<cv::Rect>& rects);

private:
    void startModel(const cv::Mat& frame);
    void findBlobs();

    std::vector<std::unique_ptr<Track>> tracks;
    float dt = 0.2f;
    float accelNoiseMag = 0.5f;
    float distThreshold = 110.0f;
    std::uint64_t maxSkippedFrames = 10;
    std::uint64_t nextTrackId = 0;
    bool linesSet = false;
    cv::Point line1A, line1B, line2A, line2B;
    BlobDetector blobs;
};

} // namespace counting
