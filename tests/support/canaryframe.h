#pragma once

// A frame that is a strided window of a larger canary image, as the stream
// thread's frames are views of the converter's picture: a detector that
// writes outside its frame changes a canary pixel.

#include <QString>
#include <opencv2/core.hpp>

namespace brenvik::test {

class CanaryFrame
{
public:
    explicit CanaryFrame(int width, int height, int margin = 20)
        : canary_(height + 2 * margin, width + 2 * margin, CV_8UC3, cv::Scalar(7, 7, 7)),
          inside_(margin, margin, width, height)
    {
        frame = canary_(inside_);
        frame.setTo(cv::Scalar(0, 0, 0));
        before_ = canary_.clone();
    }

    // The first canary pixel outside the frame that changed, as "x,y"; empty when none.
    QString outsideWritten() const
    {
        for (int y = 0; y < canary_.rows; ++y)
            for (int x = 0; x < canary_.cols; ++x)
                if (!inside_.contains({x, y}) && canary_.at<cv::Vec3b>(y, x) != before_.at<cv::Vec3b>(y, x))
                    return QStringLiteral("%1,%2").arg(x - inside_.x).arg(y - inside_.y);
        return {};
    }

    // The frame's pixel at (x, y) in R, G, B order.
    cv::Vec3b at(int x, int y) const { return frame.at<cv::Vec3b>(y, x); }
    // Back to black inside, the canary untouched.
    void clear() { frame.setTo(cv::Scalar(0, 0, 0)); }

    cv::Mat frame;

private:
    cv::Mat canary_;
    cv::Mat before_;
    cv::Rect inside_;
};

} // namespace brenvik::test
