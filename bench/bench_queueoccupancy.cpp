// The local queue estimator on 1080p frames (the HSV value plane, a 15-px
// blur, a zone over most of the picture) against the same OpenCV steps into
// buffers the benchmark keeps: blur, HSV, the value plane, the difference to
// the background, the threshold, the zone mask and the per-row sums.
// The zone motion estimator as the zone-activity module runs it (grey, a
// 5-px blur, a history of 15, four zones) against its steps into kept
// buffers: blur, grey, the difference to the previous frame, the threshold,
// the history's union and each zone's share.
// "ratio": the estimator's time / the bare steps' time, in the same loop.

#include "benchsupport.h"

#include "counting/queueoccupancyestimator.h"
#include "counting/zonemotionestimator.h"

#include <opencv2/imgproc.hpp>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The estimator's time (the benchmark's own) and the bare steps' in each pass.
struct SplitTimes
{
    double estimatorMs = 0;
    double bareMs = 0;

    void add(benchmark::State& state, Clock::time_point start, Clock::time_point middle, Clock::time_point end)
    {
        estimatorMs += ms(middle - start);
        bareMs += ms(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    void report(benchmark::State& state) const
    {
        state.counters["bare_steps_ms"] = bareMs / double(state.iterations());
        state.counters["ratio"] = bareMs > 0 ? estimatorMs / bareMs : 0;
    }
};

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

    SplitTimes times;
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
        times.add(state, start, middle, end);
    }
    times.report(state);
    state.counters["count"] = count;
}
BENCHMARK(BM_QueueOccupancy1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ZoneMotion1080p(benchmark::State& state)
{
    constexpr int History = 15;
    cv::RNG rng(11);
    cv::Mat still(1080, 1920, CV_8UC3);
    rng.fill(still, cv::RNG::UNIFORM, 0, 256);
    // Two pictures in turn: a block that moves back and forth.
    cv::Mat frames[2] = {still.clone(), still.clone()};
    cv::rectangle(frames[0], cv::Rect(300, 200, 500, 400), cv::Scalar(30, 200, 90), cv::FILLED);
    cv::rectangle(frames[1], cv::Rect(700, 500, 500, 400), cv::Scalar(30, 200, 90), cv::FILLED);
    const std::vector<std::vector<cv::Point>> zones{{{0, 0}, {959, 0}, {959, 539}, {0, 539}},
                                                    {{960, 0}, {1919, 0}, {1919, 539}, {960, 539}},
                                                    {{0, 540}, {959, 540}, {959, 1079}, {0, 1079}},
                                                    {{200, 200}, {1700, 300}, {1500, 1000}, {300, 900}}};

    counting::ZoneMotionEstimator estimator;
    estimator.set(15, 5, 0);
    estimator.reset(zones, History);
    std::vector<double> activities;
    estimator.process(frames[1], activities);

    // The bare steps' own buffers.
    std::vector<cv::Mat> masks;
    for (const auto& zone : zones) {
        masks.push_back(cv::Mat::zeros(still.size(), CV_8UC1));
        cv::fillConvexPoly(masks.back(), zone, cv::Scalar(255));
    }
    cv::Mat blurred, grey[2], difference, combined, inZone;
    // The current change and the 14 before it.
    std::vector<cv::Mat> history(History);
    for (cv::Mat& change : history)
        change = cv::Mat::zeros(still.size(), CV_8UC1);
    cv::GaussianBlur(frames[1], blurred, cv::Size(5, 5), 0, 0);
    cv::cvtColor(blurred, grey[1], cv::COLOR_BGR2GRAY);

    SplitTimes times;
    size_t step = 0;
    for (auto _ : state) {
        const cv::Mat& frame = frames[step % 2];
        const auto start = Clock::now();
        estimator.process(frame, activities);
        benchmark::DoNotOptimize(activities.data());
        const auto middle = Clock::now();
        cv::Mat& current = grey[step % 2];
        cv::GaussianBlur(frame, blurred, cv::Size(5, 5), 0, 0);
        cv::cvtColor(blurred, current, cv::COLOR_BGR2GRAY);
        cv::absdiff(current, grey[(step + 1) % 2], difference);
        cv::Mat& change = history[step % history.size()];
        cv::threshold(difference, change, 15, 255, cv::THRESH_BINARY);
        history.front().copyTo(combined);
        for (size_t i = 1; i < history.size(); ++i)
            cv::bitwise_or(combined, history[i], combined);
        double shares = 0;
        for (const cv::Mat& mask : masks) {
            cv::bitwise_and(combined, mask, inZone);
            shares += cv::sum(inZone)[0];
        }
        benchmark::DoNotOptimize(shares);
        const auto end = Clock::now();
        ++step;
        times.add(state, start, middle, end);
    }
    times.report(state);
    state.counters["activity"] = activities.empty() ? 0 : activities.back();
}
BENCHMARK(BM_ZoneMotion1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv) ? 0 : 1;
}
