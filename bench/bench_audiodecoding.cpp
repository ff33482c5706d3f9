// CPU time of the audio decoding thread of one stream (queue, send/receive,
// conversion to 16-bit interleaved, pacing by the time stamps, writes to a
// sink that takes everything) per decoded frame, against avcodec decoding the
// same AAC packets in a bare loop on a thread of its own, in the same
// iteration. Paced in real time the yardstick is a bare loop that waits until
// each packet is due and decodes it: a thread woken for every frame starts
// with cold caches, which costs far more than the decoding itself on a busy
// machine and is the same for any player that plays as the frames come.
// "ratio": thread CPU per frame / the yardstick's; "ratio_unpaced": against
// the bare loop that never waits. BM_BareDecodingWakes: the bare loop woken
// once per lead of sound instead of once per packet.

#include "benchclip.h"
#include "benchsupport.h"
#include "player/ffmpegaudiothread.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

BenchClip clip;

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Takes every byte at once.
class OpenSink : public brenvik::platform::AudioSink
{
public:
    bool start(const brenvik::platform::PcmFormat&, int) override { return true; }
    qint64 bytesFree() const override { return 1 << 20; }
    qint64 write(const char*, qint64 size) override { return size; }
    qint64 latencyUs() const override { return 0; }
    void stop() override {}
};

// Decodes the packets on a thread of its own; CPU nanoseconds and frames.
// `leadMs` below 0: at once; else the thread waits until the first packet not
// yet decoded is due by its time stamp and then decodes every packet due
// within `leadMs` after it (0: one wake per packet).
std::pair<double, double> bareLoop(double leadMs)
{
    double ns = 0;
    double frames = 0;
    std::thread worker([&] {
        AVCodecContext* decoder = clip.openDecoder();
        AVFrame* frame = av_frame_alloc();
        std::mutex mutex;
        std::condition_variable never;
        const auto begin = std::chrono::steady_clock::now();
        const double perTick = av_q2d(clip.timeBase());
        const int64_t firstPts = clip.packets.front()->pts;
        auto dueSeconds = [&](const AVPacket* packet) { return double(packet->pts - firstPts) * perTick; };
        double wokenUntil = -1;
        const qint64 start = threadCpuNs();
        for (AVPacket* packet : clip.packets) {
            if (leadMs >= 0 && dueSeconds(packet) > wokenUntil) {
                const auto due = begin + std::chrono::duration<double>(dueSeconds(packet));
                std::unique_lock<std::mutex> lock(mutex);
                never.wait_until(lock, std::chrono::time_point_cast<std::chrono::steady_clock::duration>(due));
                wokenUntil = dueSeconds(packet) + leadMs / 1000.0;
            }
            if (avcodec_send_packet(decoder, packet) < 0)
                continue;
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                frames += 1;
                av_frame_unref(frame);
            }
        }
        ns = double(threadCpuNs() - start);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    });
    worker.join();
    return {ns, frames};
}

void BM_AudioDecodingThread(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    double bareNs = 0;
    double bareFrames = 0;
    double pacedNs = 0;
    double pacedFrames = 0;
    double threadNs = 0;
    double threadFrames = 0;
    for (auto _ : state) {
        const auto bare = bareLoop(-1);
        bareNs += bare.first;
        bareFrames += bare.second;
        if (paced) {
            const auto yardstick = bareLoop(0);
            pacedNs += yardstick.first;
            pacedFrames += yardstick.second;
        }

        AVCodecContext* decoder = clip.openDecoder();
        // The thread's own CPU clock, read on it at each block it hands out.
        std::atomic<qint64> first{-1};
        std::atomic<qint64> last{0};
        std::atomic<int> blocks{0};
        {
            FFmpegAudioThread thread(decoder, clip.timeBase());
            thread.setSinkFactory([] { return std::make_unique<OpenSink>(); });
            if (!paced)
                thread.setClock(std::make_shared<NoWaitClock>());
            QObject::connect(
                &thread, &FFmpegAudioThread::onAudioFrame, &thread,
                [&](void*, int, int) {
                    const qint64 now = threadCpuNs();
                    if (first.load() < 0)
                        first.store(now);
                    last.store(now);
                    blocks.fetch_add(1);
                },
                Qt::DirectConnection);
            thread.start();
            for (AVPacket* packet : clip.packets)
                thread.enqueuePacket(av_packet_clone(packet));
            QElapsedTimer waited;
            waited.start();
            while (thread.takenPackets() < int(clip.packets.size()) && waited.elapsed() < 30000)
                QThread::msleep(5);
            thread.finish(5000);
        }
        avcodec_free_context(&decoder);
        if (blocks.load() > 1) {
            threadNs += double(last.load() - first.load());
            threadFrames += blocks.load() - 1;
        }
    }
    const double bareUs = bareFrames > 0 ? bareNs / bareFrames / 1000.0 : 0.0;
    const double pacedUs = pacedFrames > 0 ? pacedNs / pacedFrames / 1000.0 : 0.0;
    const double threadUs = threadFrames > 0 ? threadNs / threadFrames / 1000.0 : 0.0;
    const double yardstickUs = paced ? pacedUs : bareUs;
    state.counters["bare_us_per_frame"] = bareUs;
    if (paced)
        state.counters["paced_bare_us_per_frame"] = pacedUs;
    state.counters["thread_us_per_frame"] = threadUs;
    state.counters["ratio"] = yardstickUs > 0 ? threadUs / yardstickUs : 0.0;
    state.counters["ratio_unpaced"] = bareUs > 0 ? threadUs / bareUs : 0.0;
    state.counters["goal"] = 2.0;
}

// What waking fewer times would save: the bare loop woken once per `lead_ms`
// of sound (0: per packet) against the bare loop that never waits, in CPU
// time per frame. A thread's CPU per wake grows with the time it slept (the
// caches it finds cold), so fewer wakes save less than their count says.
void BM_BareDecodingWakes(benchmark::State& state)
{
    const double leadMs = double(state.range(0));
    double bareNs = 0, bareFrames = 0, wakingNs = 0, wakingFrames = 0;
    for (auto _ : state) {
        const auto bare = bareLoop(-1);
        bareNs += bare.first;
        bareFrames += bare.second;
        const auto waking = bareLoop(leadMs);
        wakingNs += waking.first;
        wakingFrames += waking.second;
    }
    const double bareUs = bareFrames > 0 ? bareNs / bareFrames / 1000.0 : 0.0;
    const double wakingUs = wakingFrames > 0 ? wakingNs / wakingFrames / 1000.0 : 0.0;
    state.counters["bare_us_per_frame"] = bareUs;
    state.counters["waking_us_per_frame"] = wakingUs;
    state.counters["ratio_unpaced"] = bareUs > 0 ? wakingUs / bareUs : 0.0;
}

} // namespace

// Argument 1: paced in real time, as the client plays; 0: a clock that never waits.
BENCHMARK(BM_AudioDecodingThread)->ArgName("paced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(3));
BENCHMARK(BM_BareDecodingWakes)->ArgName("lead_ms")->ArgsProduct({benchSizes({0, 46, 100, 200})})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(benchIterations(3));

int main(int argc, char** argv)
{
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    qInstallMessageHandler(quietDebugHandler);
    QCoreApplication app(argc, argv);
    if (!clip.load(BRENVIK_BENCH_AUDIO, AVMEDIA_TYPE_AUDIO)) {
        std::fprintf(stderr, "cannot read %s\n", BRENVIK_BENCH_AUDIO);
        return 1;
    }
    std::printf("clip: %s, %zu packets\n", BRENVIK_BENCH_AUDIO, clip.packets.size());
    const bool ok = runBenchmarks(argc, argv);
    return ok ? 0 : 1;
}
