// Decoding throughput of the video decoding thread of one stream (queue,
// send/receive, time stamps, hand-off to the stream object; pacing off) on a
// 1080p H.264 clip, beside avcodec decoding the same packets in a bare loop.

#include "benchclip.h"
#include "benchsupport.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Both benchmarks decode the packets of this one clip, which main must load before they run. Each
// iteration opens its own decoder, so no decoder state carries over, and counts the frames that
// come out. Recorder picks the resulting rates out of the reports, and main prints their ratio
// once the runs are over.
BenchClip clip;
double bareFps = 0;
double threadFps = 0;


void BM_BareDecode(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        AVCodecContext* decoder = clip.openDecoder();
        AVFrame* frame = av_frame_alloc();
        for (AVPacket* packet : clip.packets) {
            if (avcodec_send_packet(decoder, packet) < 0)
                continue;
            // Emptying the decoder after each packet keeps the next send from being refused with
            // EAGAIN; one packet may give no frame or several.
            while (avcodec_receive_frame(decoder, frame) >= 0)
                ++frames;
        }
        // A null packet starts draining: the decoder gives out the frames it still holds back,
        // which would otherwise be missing from the count.
        avcodec_send_packet(decoder, nullptr);
        while (avcodec_receive_frame(decoder, frame) >= 0)
            ++frames;
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
    state.SetItemsProcessed(frames);
    // The library divides a rate counter by the elapsed time: 300 frames in 2 s give 150.
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_VideoDecodingThread(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        std::atomic<int> handed{0};
        owner.setDecodedFrameHook([&](const AVFrame*) { handed.fetch_add(1); });
        AVCodecContext* decoder = clip.openDecoder();
        AVFrame* frame = av_frame_alloc();
        {
            // The thread works on borrowed pointers, so the inner block destroys it before the
            // frame and decoder are freed.
            FFmpegVideoThread thread(decoder, clip.format->streams[clip.index]->time_base, frame, &owner);
            thread.setClock(std::make_shared<NoWaitClock>());
            thread.start();
            for (AVPacket* packet : clip.packets) {
                AVPacket* copy = av_packet_clone(packet);
                // A refused packet is offered again after a short sleep, so a full queue slows the
                // feeding and loses no frames.
                while (!thread.enqueuePacket(copy))
                    QThread::usleep(200);
            }
            thread.enqueueEndOfStream();
            // Stopping before the end is decoded could leave queued packets out of the count.
            while (!thread.endOfStreamDecoded())
                QThread::usleep(200);
            thread.stop();
            thread.wait();
        }
        frames += handed.load();
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
    state.SetItemsProcessed(frames);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

class Recorder : public CheckedReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("fps");
            if (it == run.counters.end())
                continue;
            // Keeps the best rate of each side: runs of 410 and 432 leave 432.
            if (run.benchmark_name().find("BM_Bare") == 0)
                bareFps = std::max(bareFps, double(it->second));
            else
                threadFps = std::max(threadFps, double(it->second));
        }
        CheckedReporter::ReportRuns(runs);
    }
};

} // namespace

// Real time, because CPU time of the calling thread would miss the decoding done on other threads.
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(benchMinTime(2.0));
BENCHMARK(BM_VideoDecodingThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(benchMinTime(2.0));

int main(int argc, char** argv)
{
    QTemporaryDir settings;
    // Both variables must be set before the application object is built.
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    // The stream object makes pictures (QPixmap): a GUI application, offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    FFmpegVideoThread::setIdleInterval(1);
    if (!clip.load(BRENVIK_BENCH_CLIP)) {
        std::fprintf(stderr, "cannot read %s\n", BRENVIK_BENCH_CLIP);
        return 1;
    }
    std::printf("clip: %s, %zu packets\n", BRENVIK_BENCH_CLIP, clip.packets.size());
    Recorder reporter;
    const bool ok = runBenchmarks(argc, argv, &reporter);
    // bareFps stays 0 when a filter leaves the bare loop out; there is then no ratio to print.
    if (bareFps > 0)
        std::printf("video decoding thread: %.1f fps, bare avcodec loop: %.1f fps, ratio %.3f\n", threadFps, bareFps,
                    threadFps / bareFps);
    return ok ? 0 : 1;
}
