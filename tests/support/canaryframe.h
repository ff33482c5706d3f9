#pragma once

#include <QString>
#include <opencv2/core.hpp>

namespace brenvik::test {

// A frame that is a window of a larger matrix: drawing that writes outside the
// frame changes the border, which `writtenOutside` reports.
struct CanaryFrame
{
    static constexpr int Border = 32;

    CanaryFrame(int width, int height, const cv::Scalar &fill = cv::Scalar(7, 7, 7))
        : canary(height + 2 * Border, width + 2 * Border, CV_8UC3, fill),
          frame(canary(cv::Rect(Border, Border, width, height))),
          before(canary.clone())
    {
    }

    // The first pixel outside the frame that changed, as "x,y"; empty when none.
    QString writtenOutside() const
    {
        const cv::Rect inside(Border, Border, frame.cols, frame.rows);
        for (int y = 0; y < canary.rows; ++y)
            for (int x = 0; x < canary.cols; ++x)
                if (!inside.contains({x, y}) && canary.at<cv::Vec3b>(y, x) != before.at<cv::Vec3b>(y, x))
                    return QString("%1,%2").arg(x - Border).arg(y - Border);
        return {};
    }

    cv::Vec3b at(int x, int y) const { return frame.at<cv::Vec3b>(y, x); }

    cv::Mat canary;
    cv::Mat frame;
    cv::Mat before;
};

} // namespace brenvik::test
