// The local queue estimator on 1080p frames (the HSV value plane, a 15-px
// blur, a zone over most of the picture) against the same OpenCV steps into
// buffers the benchmark keeps: blur, HSV, the value plane, the difference to
// the background, the threshold, the zone mask and the per-row sums.
// "ratio": the estimator's time / the bare steps' time, in the same loop.

#include "benchsupport.h"

#include "counting/queueoccupancyestimator.h"

#include <opencv2/imgproc.hpp>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_QueueOccupancy1080p(benchmark::State& state)
{
    cv::RNG rng(7);
    cv::Mat background(1080, 1920, CV_8UC3);
    rng.fill(background, cv::RNG::UNIFORM, 0, 256);
    cv::Mat frame = background.clone();
    cv::rectangle(frame, cv::Rect(400, 300, 600, 500), cv::Scalar(30, 200, 90), cv::FILLED);
    const std::vector<cv::Point> zone{{100, 100}, {1800, 100}, {1800, 1000}, {100, 1000}};

    counting::QueueOccupancyEstimator estimator;
    estimator.set(50, 15, 1);
    estimator.setArea(background, zone, 300, 600);
    const std::vector<double> weights = estimator.weights();

    // The bare steps' own buffers.
    cv::Mat blurred, hsv, value, backgroundValue, difference, thresholded, masked;
    cv::Mat zoneMask = cv::Mat::zeros(background.size(), CV_8UC1);
    cv::fillConvexPoly(zoneMask, zone, cv::Scalar(255));
    cv::GaussianBlur(background, blurred, cv::Size(15, 15), 0, 0);
    cv::cvtColor(blurred, hsv, cv::COLOR_BGR2HSV);
    cv::extractChannel(hsv, backgroundValue, 2);

    double estimatorMs = 0;
    double bareMs = 0;
    unsigned int count = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        estimator.process(frame, count);
        benchmark::DoNotOptimize(count);
        const auto middle = Clock::now();
        cv::GaussianBlur(frame, blurred, cv::Size(15, 15), 0, 0);
        cv::cvtColor(blurred, hsv, cv::COLOR_BGR2HSV);
        cv::extractChannel(hsv, value, 2);
        cv::absdiff(value, backgroundValue, difference);
        cv::threshold(difference, thresholded, 50, 255, cv::THRESH_BINARY);
        cv::bitwise_and(thresholded, zoneMask, masked);
        double sum = 0;
        for (int row = 0; row < masked.rows; ++row)
            sum += cv::sum(masked.row(row))[0] * weights[size_t(row)];
        benchmark::DoNotOptimize(sum);
        const auto end = Clock::now();
        estimatorMs += ms(middle - start);
        bareMs += ms(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double n = double(state.iterations());
    state.counters["bare_steps_ms"] = bareMs / n;
    state.counters["ratio"] = bareMs > 0 ? estimatorMs / bareMs : 0;
    state.counters["count"] = count;
}
BENCHMARK(BM_QueueOccupancy1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv) ? 0 : 1;
}
