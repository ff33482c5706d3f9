#pragma once

#include "counting/planes.h"

#include <opencv2/core.hpp>

#include <vector>

namespace counting {

// How much of a queue zone people cover: the pixels of the zone that differ
// from a picture of the empty scene, each weighted by its row so that far
// rows (small people) count as much as near ones. Not thread-safe.
class QueueOccupancyEstimator
{
public:
    void set(int threshold, int blurSize, unsigned char mode);
    // Prepares the empty scene, the zone (filled as a convex polygon) and the
    // row weights; heights in thousandths of the picture height. Returns the
    // zone's weighted area (0 when the zone or the background is unusable).
    int setArea(const cv::Mat& background, const std::vector<cv::Point>& points, unsigned int furthestHeight,
                unsigned int nearestHeight);
    // The weighted number of zone pixels that differ from the background by
    // more than the threshold; 0 for a frame that does not match it.
    void process(const cv::Mat& frame, unsigned int& count);
    void setHeights(unsigned int furthestHeight, unsigned int nearestHeight);
    void setDebug(bool on) { debug = on; }
    bool isDebug() const { return debug; }

    // Mode 0 grey, 1 the HSV value plane, 2 the three colour planes, after
    // the blur; any other mode gives no plane.
    std::vector<cv::Mat> preprocess(const cv::Mat& picture) const;

    const std::vector<double>& weights() const { return rowWeights; }
    double ratio() const { return heightRatio; }
    int area() const { return weightedArea; }

private:
    void computeRowWeights();
    int weightedCount(const cv::Mat& mask) const;
    void showDebug(const cv::Mat& frame, const std::vector<cv::Mat>& differences, const cv::Mat& masked);
    void closeDebugWindows();

    std::vector<cv::Point> areaPoints;
    int weightedArea = 0;
    std::vector<cv::Mat> backgroundPlanes;
    unsigned char mode = 1;
    unsigned int furthestHeight = 0;
    unsigned int nearestHeight = 0;
    double heightRatio = 1.0;
    int blurSize = 15;
    int threshold = 50;
    cv::Mat areaMask;
    std::vector<double> rowWeights;
    // Kept from frame to frame, so that a frame allocates nothing.
    PlaneSet framePlanes;
    ChangeScratch changeScratch;
    cv::Mat change;
    cv::Mat masked;
    bool debug = false;
    bool debugWindowsOpen = false;
    int debugPlanes = 0;
};

// The ratio of two heights; 1 when the second is 0.
double heightRatioOf(unsigned int furthest, unsigned int nearest);

} // namespace counting
