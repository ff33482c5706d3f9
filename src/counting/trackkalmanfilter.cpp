/*
 * Smooths a track's centre with OpenCV's Kalman filter. The constructor sets up the motion model
 * and noise and starts at the given point with zero velocity; each update then predicts one step
 * ahead and corrects that with the measurement, carrying the state on to the next call.
 */
#include "counting/trackkalmanfilter.h"

#include <opencv2/video/tracking.hpp>

#include <cmath>

namespace counting {

TrackKalmanFilter::TrackKalmanFilter(cv::Point2f initialPoint, float deltaTime, float accelNoiseMag)
    : kalman_(std::make_unique<cv::KalmanFilter>(4, 2, 0, CV_32F))
    , deltaTime_(deltaTime)
    , lastResult_(initialPoint)
{
    const float dt = deltaTime;
    // Each position gains dt times its velocity: x 10 with vx 4 and dt 0.5 becomes 12. The
    // velocity itself is carried over unchanged.
    kalman_->transitionMatrix = (cv::Mat_<float>(4, 4) << 1, 0, dt, 0, //
                                 0, 1, 0, dt,                          //
                                 0, 0, 1, 0,                           //
                                 0, 0, 0, 1);

    // Picks x and y out of the state; velocity is not measured but inferred from how the positions
    // move.
    cv::setIdentity(kalman_->measurementMatrix);

    // Covariance of a random acceleration held for one step, which shifts position by t²/2 and
    // velocity by t. For t 0.5 the terms are 0.015625, 0.0625 and 0.25, before scaling by
    // accelNoiseMag.
    const double t = deltaTime;
    const float q4 = float(std::pow(t, 4.0) / 4.0);
    const float q3 = float(std::pow(t, 3.0) / 2.0);
    const float q2 = float(std::pow(t, 2.0));
    kalman_->processNoiseCov = (cv::Mat_<float>(4, 4) << q4, 0, q3, 0, //
                                0, q4, 0, q3,                          //
                                q3, 0, q2, 0,                          //
                                0, q3, 0, q2);
    kalman_->processNoiseCov *= accelNoiseMag;

    cv::setIdentity(kalman_->measurementNoiseCov, cv::Scalar::all(0.1));
    cv::setIdentity(kalman_->errorCovPost, cv::Scalar::all(0.1));

    const cv::Mat start = (cv::Mat_<float>(4, 1) << initialPoint.x, initialPoint.y, 0, 0);
    start.copyTo(kalman_->statePre);
    start.copyTo(kalman_->statePost);
}

TrackKalmanFilter::~TrackKalmanFilter() = default;

cv::Point2f TrackKalmanFilter::update(cv::Point2f measurement, bool hasMeasurement)
{
    const cv::Mat prediction = kalman_->predict();
    cv::Mat_<float> observed(2, 1);
    if (hasMeasurement) {
        observed(0) = measurement.x;
        observed(1) = measurement.y;
    } else {
        // Feeding back the prediction leaves the state where it was predicted, so the track coasts
        // on its velocity. The filter's uncertainty still shrinks as after a real measurement.
        observed(0) = prediction.at<float>(0);
        observed(1) = prediction.at<float>(1);
    }
    const cv::Mat estimate = kalman_->correct(observed);
    lastResult_ = cv::Point2f(estimate.at<float>(0), estimate.at<float>(1));
    return lastResult_;
}

cv::Vec4f TrackKalmanFilter::state() const
{
    const cv::Mat& s = kalman_->statePost;
    return cv::Vec4f(s.at<float>(0), s.at<float>(1), s.at<float>(2), s.at<float>(3));
}

} // namespace counting
