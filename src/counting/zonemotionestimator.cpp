/*
 * Measures motion per zone by comparing each frame's blurred planes with the previous frame's and
 * joining the latest thresholded changes with OR. After reset, the first process call that yields
 * planes just primes: it builds the zone masks at the frame's size and keeps the planes as
 * reference. Later calls give the changed share of each zone, then swap the two plane sets so that
 * the current planes become the reference without a copy.
 */
#include "counting/zonemotionestimator.h"

#include "counting/planes.h"
#include "platform/cvdebugwindows.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace counting {

namespace {

bool samePlanes(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size() || a[i].type() != b[i].type())
            return false;
    }
    return true;
}

} // namespace

ZoneMotionEstimator::ZoneMotionEstimator() = default;

ZoneMotionEstimator::~ZoneMotionEstimator()
{
    history.clear();
    zoneInfos.clear();
    zones.clear();
}

void ZoneMotionEstimator::set(int newThreshold, int newBlurSize, std::uint8_t newMode)
{
    threshold = newThreshold;
    blurSize = newBlurSize;
    mode = newMode;
}

void ZoneMotionEstimator::reset(const std::vector<std::vector<cv::Point>>& newZones, int newHistoryLength)
{
    zones = newZones;
    historyLength = newHistoryLength;
    zoneInfos.clear();
    // Empty previous planes make the next process prime instead of compare.
    previousPlanes.planes.clear();
    history.clear();
}

std::vector<cv::Mat> ZoneMotionEstimator::preprocess(const cv::Mat& frame) const
{
    return blurredPlanes(frame, blurSize, mode, true);
}

void ZoneMotionEstimator::prime(const cv::Mat& frame)
{
    // process has just filled currentPlanes, and the swap makes them the reference; old changes
    // must go, as their size may no longer fit.
    std::swap(currentPlanes, previousPlanes);
    history.clear();
    spareChange.release();
    zoneInfos.clear();
    for (const auto& zone : zones) {
        ZoneInfo info;
        info.mask = cv::Mat::zeros(frame.rows, frame.cols, CV_8UC1);
        if (!zone.empty())
            cv::fillConvexPoly(info.mask, zone, cv::Scalar(255), cv::LINE_8, 0);
        // Mask pixels are 0 or 255, so the sum divided by 255 counts them: 100 pixels sum to
        // 25500.
        info.area = int(cv::sum(info.mask)[0]) / 255;
        zoneInfos.push_back(info);
    }
}

void ZoneMotionEstimator::process(const cv::Mat& frame, std::vector<double>& activities)
{
    try {
        blurredPlanesInto(frame, blurSize, mode, true, currentPlanes);
        const std::vector<cv::Mat>& planes = currentPlanes.planes;
        if (planes.empty()) {
            activities.assign(zones.size(), 0.0);
            return;
        }
        if (previousPlanes.planes.empty() || !samePlanes(planes, previousPlanes.planes)
            || zoneInfos.size() != zones.size()
            || (!zoneInfos.empty() && zoneInfos.front().mask.size() != planes.front().size())) {
            prime(frame);
            return;
        }

        // The oldest change's buffer takes the new one once the history is full.
        cv::Mat change = std::move(spareChange);
        spareChange.release();
        thresholdedChangeInto(planes, previousPlanes.planes, planes.size(), threshold, changeScratch, change);
        history.push_back(change);
        // A copy, so that the OR below does not write into a stored change.
        history.front().copyTo(combined);
        for (size_t i = 1; i < history.size(); ++i)
            cv::bitwise_or(combined, history[i], combined);
        // A history below 1 works as 1: only the current change.
        if (int(history.size()) >= std::max(1, historyLength)) {
            // Dropped after the OR, so at a length of 15 the result covers 15 changes while 14
            // stay stored.
            spareChange = std::move(history.front());
            history.erase(history.begin());
        }

        activities.clear();
        for (const ZoneInfo& info : zoneInfos) {
            // Both are 0 or 255: the change inside the zone.
            cv::bitwise_and(combined, info.mask, inZone);
            const int changed = int(cv::sum(inZone)[0]) / 255;
            // 50 changed pixels in an area of 200 give 0.25.
            activities.push_back(info.area > 0 ? double(changed) / info.area : 0.0);
        }
        // An exception in the comparison above skips this swap, so the previous frame stays the
        // reference.
        std::swap(currentPlanes, previousPlanes);
        updateDebugWindows(combined, change);
    } catch (const cv::Exception&) {
        activities.assign(zones.size(), 0.0);
    }
}

void ZoneMotionEstimator::updateDebugWindows(const cv::Mat& combined, const cv::Mat& change)
{
    auto& windows = brenvik::platform::cvDebugWindows();
    if (debug) {
        if (!debugWindowsOpen) {
            windows.namedWindow("Diff Threshold");
            windows.namedWindow("History");
            debugWindowsOpen = true;
        }
        windows.imshow("History", combined);
        windows.imshow("Diff Threshold", change);
    } else if (debugWindowsOpen) {
        // setDebug just sets the flag; the windows close on the next compared frame.
        windows.destroyWindow("Diff Threshold");
        windows.destroyWindow("History");
        debugWindowsOpen = false;
    }
}

} // namespace counting
