/*
 * Feeds frames to the ViBe model in the channel count it was built for and hands back its mask
 * after a 3x3 opening, which drops specks too small for the element.
 */
#include "counting/vibesubtractor.h"

#include <opencv2/imgproc.hpp>

namespace counting {

VibeSubtractor::VibeSubtractor(int channels)
    : vibe_(channels, 10, 1, 37, 2, 10)
{
}

cv::Mat VibeSubtractor::adapt(const cv::Mat& frame) const
{
    if (frame.channels() == vibe_.channels() || frame.depth() != CV_8U)
        return frame;
    cv::Mat converted;
    if (frame.channels() == 3 && vibe_.channels() == 1)
        cv::cvtColor(frame, converted, cv::COLOR_BGR2GRAY);
    else if (frame.channels() == 1 && vibe_.channels() == 3)
        cv::cvtColor(frame, converted, cv::COLOR_GRAY2BGR);
    else
        return frame;
    return converted;
}

void VibeSubtractor::init(const cv::Mat& frame)
{
    vibe_.init(adapt(frame));
}

void VibeSubtractor::apply(const cv::Mat& frame, cv::Mat& mask)
{
    vibe_.update(adapt(frame));
    mask = vibe_.foreground();
    // Works in place on pixels shared with the model, so foreground() shows the opened mask too.
    cv::erode(mask, mask, cv::Mat());
    cv::dilate(mask, mask, cv::Mat());
}

} // namespace counting
