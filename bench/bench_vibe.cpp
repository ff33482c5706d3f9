// The crossing tracker's background model on grey frames: one ViBe update
// against one apply of OpenCV's MOG2 on the same frames, measured in the
// same loop on one thread, and the model's memory per pixel.

#include "benchsupport.h"

#include "counting/vibe.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <chrono>

namespace {

constexpr int Frames = 8;

// A noisy scene with a bright box moving across it.
std::vector<cv::Mat> makeFrames(cv::Size size)
{
    std::vector<cv::Mat> frames;
    cv::RNG rng(47);
    const cv::Size box(size.width / 8, size.height / 6);
    for (int i = 0; i < Frames; ++i) {
        cv::Mat frame(size, CV_8UC1);
        rng.fill(frame, cv::RNG::UNIFORM, 40, 60);
        cv::GaussianBlur(frame, frame, {0, 0}, 1.0);
        const cv::Point corner(i * (size.width - box.width) / Frames, size.height / 3);
        frame(cv::Rect(corner, box)).setTo(230);
        frames.push_back(frame);
    }
    return frames;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Time column: ViBe alone. Counters: MOG2's time on the same frame and the
// ratio ViBe / MOG2.
void BM_VibeUpdate(benchmark::State& state)
{
    const cv::Size size(int(state.range(0)), int(state.range(1)));
    const std::vector<cv::Mat> frames = makeFrames(size);
    vibe::VIBE model(1, 10, 1, 37, 2, 10);
    model.init(frames[0]);
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2();
    cv::Mat mog2Mask;
    mog2->apply(frames[0], mog2Mask);

    double vibeSeconds = 0;
    double mog2Seconds = 0;
    size_t i = 0;
    for (auto _ : state) {
        const cv::Mat& frame = frames[++i % Frames];
        const auto start = std::chrono::steady_clock::now();
        model.update(frame);
        benchmark::DoNotOptimize(model.foreground().data);
        const auto middle = std::chrono::steady_clock::now();
        mog2->apply(frame, mog2Mask);
        benchmark::DoNotOptimize(mog2Mask.data);
        const auto end = std::chrono::steady_clock::now();
        vibeSeconds += seconds(middle - start);
        mog2Seconds += seconds(end - middle);
        state.SetIterationTime(seconds(middle - start));
    }
    state.counters["mog2_ms"] = 1000.0 * mog2Seconds / double(state.iterations());
    state.counters["vibe_per_mog2"] = mog2Seconds > 0 ? vibeSeconds / mog2Seconds : 0.0;
    state.counters["model_bytes_per_px"] = double(model.modelBytes()) / double(size.area());
    state.counters["model_MiB"] = double(model.modelBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_VibeUpdate)
    ->ArgNames({"w", "h"})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The tracker runs the model on one thread; MOG2 gets the same.
    cv::setNumThreads(1);
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
