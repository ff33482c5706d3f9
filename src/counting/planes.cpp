#include "counting/planes.h"

#include <opencv2/imgproc.hpp>

namespace counting {

std::vector<cv::Mat> blurredPlanes(const cv::Mat& picture, int blurSize, unsigned mode, bool singleChannelAsIs)
{
    cv::Mat blurred;
    cv::GaussianBlur(picture, blurred, cv::Size(blurSize, blurSize), 0, 0);
    if (singleChannelAsIs && blurred.channels() == 1)
        return {blurred};
    std::vector<cv::Mat> planes;
    switch (mode) {
    case 0: {
        cv::Mat grey;
        cv::cvtColor(blurred, grey, cv::COLOR_BGR2GRAY);
        planes.push_back(grey);
        break;
    }
    case 1: {
        cv::Mat hsv;
        cv::cvtColor(blurred, hsv, cv::COLOR_BGR2HSV);
        std::vector<cv::Mat> channels;
        cv::split(hsv, channels);
        planes.push_back(channels[2]);
        break;
    }
    case 2:
        cv::split(blurred, planes);
        break;
    default:
        break;
    }
    return planes;
}

} // namespace counting
