#pragma once

#include "counting/planes.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace counting {

// One zone's mask (255 inside) and its pixel count.
struct ZoneInfo
{
    cv::Mat mask;
    int area = 0;
};

// How active each zone is: the share of its pixels whose blurred value
// changed by more than the threshold between two consecutive frames at
// least once in the last historyLength steps. Not thread-safe.
class ZoneMotionEstimator
{
public:
    ZoneMotionEstimator();
    ~ZoneMotionEstimator();

    void set(int threshold, int blurSize, std::uint8_t mode);
    // New zones (frame pixels) and history; the next process primes the estimator.
    void reset(const std::vector<std::vector<cv::Point>>& zones, int historyLength);
    void setDebug(bool on) { debug = on; }
    bool isDebug() const { return debug; }
    // After a priming frame `activities` is left as it was; otherwise it
    // holds one value from 0 to 1 per zone (0 for a zone of no area, for a
    // mode that gives no plane, and for a frame OpenCV cannot take). A frame
    // whose planes do not match the previous one's primes the estimator again.
    void process(const cv::Mat& frame, std::vector<double>& activities);
    // The planes compared: a single-channel frame is its own plane; else mode
    // 0 grey, 1 the HSV value plane, 2 the three colour planes; any other
    // mode none.
    std::vector<cv::Mat> preprocess(const cv::Mat& frame) const;

    size_t historySize() const { return history.size(); }
    const std::vector<ZoneInfo>& zoneMasks() const { return zoneInfos; }

private:
    // The current frame's planes become the previous ones.
    void prime(const cv::Mat& frame);
    void updateDebugWindows(const cv::Mat& combined, const cv::Mat& change);

    std::vector<std::vector<cv::Point>> zones;
    std::vector<ZoneInfo> zoneInfos;
    std::uint8_t mode = 0;
    int blurSize = 15;
    int threshold = 50;
    int historyLength = 10;
    std::vector<cv::Mat> history;
    // Kept from frame to frame, so that a frame allocates nothing: the two
    // plane sets are swapped after each frame.
    PlaneSet currentPlanes;
    PlaneSet previousPlanes;
    ChangeScratch changeScratch;
    cv::Mat spareChange;   // the oldest change's buffer, for the next one
    cv::Mat combined;
    cv::Mat inZone;
    bool debug = false;
    bool debugWindowsOpen = false;
};

} // namespace counting
