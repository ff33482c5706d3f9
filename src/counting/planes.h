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

// The same planes into buffers kept from frame to frame: `planes` and the
// scratch images are reused while the picture's size stays. The planes may
// share the scratch images' pixels: they hold until the next call.
struct PlaneScratch
{
    cv::Mat blurred;
    cv::Mat converted;
};
void blurredPlanesInto(const cv::Mat& picture, int blurSize, unsigned mode, bool singleChannelAsIs,
                       PlaneScratch& scratch, std::vector<cv::Mat>& planes);

} // namespace counting
