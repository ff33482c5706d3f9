/*
 * Blurs a picture and splits it into the planes to compare, then marks where two sets of planes
 * differ. Buffers come from the caller so that repeated calls can reuse them.
 */
#include "counting/planes.h"

#include <opencv2/imgproc.hpp>

namespace counting {

void blurredPlanesInto(const cv::Mat& picture, int blurSize, unsigned mode, bool singleChannelAsIs, PlaneSet& set)
{
    PlaneScratch& scratch = set.scratch;
    std::vector<cv::Mat>& planes = set.planes;
    cv::GaussianBlur(picture, scratch.blurred, cv::Size(blurSize, blurSize), 0, 0);
    if (singleChannelAsIs && scratch.blurred.channels() == 1) {
        planes.resize(1);
        // This copies the Mat header, not the pixels: the plane and scratch.blurred are one image
        // from here on.
        planes[0] = scratch.blurred;
        return;
    }
    // A plane left over from an as-is call must not be written over its source.
    for (cv::Mat& plane : planes)
        if (plane.data == scratch.blurred.data)
            plane.release();
    switch (mode) {
    case 0:
        planes.resize(1);
        cv::cvtColor(scratch.blurred, planes[0], cv::COLOR_BGR2GRAY);
        break;
    case 1:
        cv::cvtColor(scratch.blurred, scratch.converted, cv::COLOR_BGR2HSV);
        planes.resize(1);
        cv::extractChannel(scratch.converted, planes[0], 2);
        break;
    case 2:
        cv::split(scratch.blurred, planes);
        break;
    default:
        planes.clear();
        break;
    }
}

std::vector<cv::Mat> blurredPlanes(const cv::Mat& picture, int blurSize, unsigned mode, bool singleChannelAsIs)
{
    PlaneSet set;
    blurredPlanesInto(picture, blurSize, mode, singleChannelAsIs, set);
    // The returned planes stay valid after `set` is gone, because each Mat holds a reference to
    // its pixels.
    return std::move(set.planes);
}

void thresholdedChangeInto(const std::vector<cv::Mat>& planes, const std::vector<cv::Mat>& reference, size_t count,
                           int threshold, ChangeScratch& scratch, cv::Mat& change)
{
    scratch.differences.resize(count);
    for (size_t i = 0; i < count; ++i) {
        cv::absdiff(planes[i], reference[i], scratch.differences[i]);
        // The first plane writes straight into `change`, so old contents need no clearing; later
        // planes are joined by OR. The comparison is strict: with threshold 15, a difference of 15
        // gives 0 and 16 gives 255.
        cv::threshold(scratch.differences[i], i == 0 ? change : scratch.thresholded, threshold, 255,
                      cv::THRESH_BINARY);
        if (i > 0)
            cv::bitwise_or(change, scratch.thresholded, change);
    }
}

} // namespace counting
