#pragma once

#include <opencv2/core/types.hpp>

#include <memory>

namespace cv {
class KalmanFilter;
}

namespace counting {

// Constant-velocity Kalman filter of one track's centre on the image plane.
// State (x, y, vx, vy); one step advances the position by deltaTime × velocity.
class TrackKalmanFilter
{
public:
    TrackKalmanFilter(cv::Point2f initialPoint, float deltaTime, float accelNoiseMag);
    ~TrackKalmanFilter();

    TrackKalmanFilter(const TrackKalmanFilter&) = delete;
    TrackKalmanFilter& operator=(const TrackKalmanFilter&) = delete;

    // One predict-and-correct cycle. Without a measurement the filter is
    // corrected with its own predicted position (the argument is ignored).
    cv::Point2f update(cv::Point2f measurement, bool hasMeasurement);

    cv::Point2f lastResult() const { return lastResult_; }
    float deltaTime() const { return deltaTime_; }
    // The corrected state (x, y, vx, vy) after the last update.
    cv::Vec4f state() const;

private:
    std::unique_ptr<cv::KalmanFilter> kalman_;
    float deltaTime_;
    cv::Point2f lastResult_;
};

} // namespace counting
