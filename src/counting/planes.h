#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace counting {

// The planes the estimators compare: the picture blurred with a square
// Gaussian kernel of `blurSize`, then by `mode` 0 grey, 1 the HSV value
// plane, 2 its three colour planes; any other mode gives none. With
// `singleChannelAsIs` a one-channel picture is its own plane in every mode.
// OpenCV's errors (an even kernel, a conversion the channels do not allow)
// reach the caller.
std::vector<cv::Mat> blurredPlanes(const cv::Mat& picture, int blurSize, unsigned mode, bool singleChannelAsIs);

// The same planes into buffers kept from frame to frame: the planes and the
// scratch images are reused while the picture's size stays. The planes may
// share the scratch images' pixels (a one-channel picture's plane is the
// blurred picture itself), so a set is kept, moved and swapped as a whole;
// its planes hold until it is made again.
struct PlaneScratch
{
    cv::Mat blurred;
    cv::Mat converted;
};
struct PlaneSet
{
    PlaneScratch scratch;
    std::vector<cv::Mat> planes;
};
void blurredPlanesInto(const cv::Mat& picture, int blurSize, unsigned mode, bool singleChannelAsIs, PlaneSet& set);

// 255 where any of the first `count` (at least 1) planes differs from its
// reference by more than `threshold`, else 0, into `change`. The per-plane
// differences are left in the scratch.
struct ChangeScratch
{
    std::vector<cv::Mat> differences;
    cv::Mat thresholded;
};
void thresholdedChangeInto(const std::vector<cv::Mat>& planes, const std::vector<cv::Mat>& reference, size_t count,
                           int threshold, ChangeScratch& scratch, cv::Mat& change);

} // namespace counting
