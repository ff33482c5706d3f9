/*
 * Estimates how much of a zone is covered by comparing frames with a picture of the empty scene.
 * setArea reduces that picture to blurred planes, fills the zone into a mask and gives each row a
 * weight; process reduces a frame the same way, thresholds the difference, cuts it to the mask and
 * sums it by weight. Both share the planes, mask and weights, so set belongs before setArea: the
 * background planes keep the blur and mode of that moment, while frames use the current ones.
 */
#include "counting/queueoccupancyestimator.h"

#include "counting/planes.h"
#include "platform/cvdebugwindows.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace counting {

namespace {

std::string diffWindow(int plane)
{
    return "Diff " + std::to_string(plane);
}

} // namespace

double heightRatioOf(unsigned int furthest, unsigned int nearest)
{
    return nearest == 0 ? 1.0 : double(furthest) / double(nearest);
}

void QueueOccupancyEstimator::set(int newThreshold, int newBlurSize, unsigned char newMode)
{
    threshold = newThreshold;
    blurSize = newBlurSize;
    mode = newMode;
}

// Updates the ratio alone; the row weights take it up when setArea next computes them.
void QueueOccupancyEstimator::setHeights(unsigned int furthest, unsigned int nearest)
{
    furthestHeight = furthest;
    nearestHeight = nearest;
    heightRatio = heightRatioOf(furthest, nearest);
}

std::vector<cv::Mat> QueueOccupancyEstimator::preprocess(const cv::Mat& picture) const
{
    return blurredPlanes(picture, blurSize, mode, false);
}

int QueueOccupancyEstimator::setArea(const cv::Mat& background, const std::vector<cv::Point>& points,
                                     unsigned int furthest, unsigned int nearest)
{
    // Old results go first, so an empty background leaves nothing that process could still count
    // against.
    areaPoints = points;
    weightedArea = 0;
    backgroundPlanes.clear();
    areaMask.release();
    rowWeights.clear();
    setHeights(furthest, nearest);
    if (background.empty())
        return 0;
    try {
        backgroundPlanes = preprocess(background);
        areaMask = cv::Mat::zeros(background.rows, background.cols, CV_8UC1);
        if (!areaPoints.empty())
            cv::fillConvexPoly(areaMask, areaPoints, cv::Scalar(255), cv::LINE_8);
        // The weights must exist before the sum, because weightedCount returns 0 when their number
        // differs from the mask's rows.
        computeRowWeights();
        weightedArea = weightedCount(areaMask);
    } catch (const cv::Exception&) {
        // A half-built state is dropped as a whole; without background planes process compares
        // nothing and reports 0.
        backgroundPlanes.clear();
        areaMask.release();
        rowWeights.clear();
        weightedArea = 0;
    }
    return weightedArea;
}

void QueueOccupancyEstimator::computeRowWeights()
{
    const int rows = areaMask.rows;
    rowWeights.assign(size_t(rows), 0.0);
    if (rows == 0)
        return;
    auto empty = [this](int row) { return cv::countNonZero(areaMask.row(row)) == 0; };
    int first = 0;
    while (first < rows && empty(first))
        ++first;
    // Stays the last row when the zone reaches the bottom; otherwise it becomes the first empty
    // row below the zone.
    int end = rows - 1;
    if (first == rows) {
        // With no zone pixel the slope spans the whole picture, and the weighted area is still 0.
        first = 0;
    } else {
        for (int row = first + 1; row < rows; ++row) {
            if (empty(row)) {
                end = row;
                break;
            }
        }
    }
    // A zone whose only row is the last has no slope: it weighs 1.
    const double step = end > first ? (heightRatio - 1) / double(end - first) : 0.0;
    // Makes the weight 1 at the zone's top row and heightRatio at end. With first 10, end 20 and
    // ratio 0.5, step is -0.05 and offset 1.5, so row 10 weighs 1 and row 20 weighs 0.5.
    const double offset = 1 - first * step;
    for (int row = first; row <= end; ++row)
        rowWeights[size_t(row)] = row * step + offset;
}

int QueueOccupancyEstimator::weightedCount(const cv::Mat& mask) const
{
    if (mask.empty() || mask.rows != int(rowWeights.size()))
        return 0;
    double sum = 0;
    for (int row = 0; row < mask.rows; ++row) {
        const double weight = rowWeights[size_t(row)];
        if (weight > 0.001)
            sum += cv::sum(mask.row(row))[0] * weight;
    }
    // Set pixels hold 255, so the division turns the sum into pixels: 100 set pixels in a row of
    // weight 0.5 add 12750, which counts as 50. The fraction is cut off after all rows are added.
    return int(std::trunc(sum / 255));
}

void QueueOccupancyEstimator::process(const cv::Mat& frame, unsigned int& count)
{
    count = 0;
    bool counted = false;
    size_t compared = 0;
    try {
        blurredPlanesInto(frame, blurSize, mode, false, framePlanes);
        compared = std::min(framePlanes.planes.size(), backgroundPlanes.size());
        // Drops planes left from an earlier frame, so the debug view gets no more differences than
        // were compared now.
        changeScratch.differences.resize(compared);
        if (compared > 0)
            thresholdedChangeInto(framePlanes.planes, backgroundPlanes, compared, threshold, changeScratch, change);
        if (compared > 0 && change.size() == areaMask.size()) {
            // Both are 0 or 255: the change inside the zone.
            cv::bitwise_and(change, areaMask, masked);
            const int weighted = weightedCount(masked);
            count = weighted > 0 ? unsigned(weighted) : 0;
            counted = true;
        }
    } catch (const cv::Exception&) {
        count = 0;
        counted = false;
        changeScratch.differences.clear();
    }
    // setDebug only sets a flag, so the windows open and close here, on the next processed frame.
    if (debug)
        showDebug(frame, changeScratch.differences, counted ? masked : cv::Mat());
    else if (debugWindowsOpen)
        closeDebugWindows();
}

void QueueOccupancyEstimator::showDebug(const cv::Mat& frame, const std::vector<cv::Mat>& differences,
                                        const cv::Mat& masked)
{
    auto& windows = brenvik::platform::cvDebugWindows();
    if (!debugWindowsOpen) {
        // Fixed while the windows are open, so that closeDebugWindows destroys the same ones even
        // if the number of planes changes meanwhile.
        debugPlanes = int(differences.size()) > 1 ? 3 : 1;
        for (int plane = 0; plane < debugPlanes; ++plane)
            windows.namedWindow(diffWindow(plane));
        windows.namedWindow("Diff Threshold");
        windows.namedWindow("Mask");
        debugWindowsOpen = true;
    }
    if (masked.empty() || frame.empty())
        return;
    // Green remains wherever the mask is 0; the frame shows through at the counted pixels.
    cv::Mat shown(frame.size(), frame.type(), cv::Scalar(0, 255, 0));
    frame.copyTo(shown, masked);
    if (!areaPoints.empty())
        cv::polylines(shown, areaPoints, true, cv::Scalar(0, 0, 255), 3, cv::LINE_8);
    windows.imshow("Mask", shown);
    for (size_t plane = 0; plane < differences.size() && int(plane) < debugPlanes; ++plane)
        windows.imshow(diffWindow(int(plane)), differences[plane]);
    windows.imshow("Diff Threshold", masked);
}

void QueueOccupancyEstimator::closeDebugWindows()
{
    auto& windows = brenvik::platform::cvDebugWindows();
    for (int plane = 0; plane < debugPlanes; ++plane)
        windows.destroyWindow(diffWindow(plane));
    windows.destroyWindow("Diff Threshold");
    windows.destroyWindow("Mask");
    debugWindowsOpen = false;
}

} // namespace counting
