// A live wall's CPU against FFmpeg's on the same packets: N streams through
// the real video decoding threads, their frame converters and the hand-off to
// tile-sized pictures (acknowledged at once, as a shown tile does), beside N
// bare decoders on one thread each, and beside N bare decoders that also scale
// every frame to the tile's size (RGB32). One clip of 100 frames per stream,
// decoded unpaced: the CPU of the same frames. The three runs alternate
// within one benchmark, so that the ratios hold on a busy machine.
//
// BM_PacedWall plays N live 25 fps streams of the stand-in's stream server
// (sent 1 s ahead, as it does) in real camera tiles on a 1920 x 1080 window,
// in real time, and gives per tile the pictures shown beside those decoded
// (per second), where the others went (skipped by the decoder, dropped by the
// pacing, at the hand-off, by the tile), and the wall's CPU per shown picture
// (the in-process stand-in's sending apart) beside one thread's decode + scale
// to the tile size of the same clip, in rounds during the wall's measure.
//
// BM_TilePicture gives one tile of a 4 x 4 wall on the window's grid (its bar
// with the name and buttons over the picture) pictures as its stream hands
// them over, and beside it a bare opaque widget that only draws the same
// pixmaps: the GUI thread's CPU per shown picture of each.
//
// BM_PeakResident runs each side in a process of its own (this program with
// --side=client|decode|decode-scale --streams=N --height=720|1080), so that
// each peak resident size (getrusage's ru_maxrss of that process) is its own
// and not what an earlier run left resident.

#include "benchsupport.h"

#include "benchclip.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "player/frameconverter.h"
#include "player/streamcontroller.h"
#include "standin/streamserver.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

BenchClip clips[2]; // 720p, 1080p
BenchClip wallClip; // what the paced wall's streams send


double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time of the thread `object` lives on, in seconds (the stand-in's
// stream server runs in this process: its sending is not the client's work).
double threadCpuSeconds(QObject* object)
{
    pthread_t handle{};
    QMetaObject::invokeMethod(object, [&handle] { handle = pthread_self(); }, Qt::BlockingQueuedConnection);
    clockid_t clock{};
    timespec used{};
    if (pthread_getcpuclockid(handle, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// This process's peak resident size so far, in MB.
double peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kB on Linux
}

// This process's resident size now, in MB.
double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The tile size of N cameras on a 1920x1080 monitor: the smallest square grid.
QSize tileSize(int streams)
{
    const int side = int(std::ceil(std::sqrt(double(streams))));
    return QSize(1920 / side, 1080 / side);
}

// One stream's single-threaded decoder; `tile` non-empty also scales every
// frame to it (RGB32), as a tile of that size needs.
struct BareDecoder
{
    BareDecoder(const BenchClip& clip, QSize tileSize) : tile(tileSize), decoder(clip.openDecoder(1))
    {
        if (!tile.isEmpty())
            av_image_alloc(data, stride, tile.width(), tile.height(), AV_PIX_FMT_RGB32, 64);
    }
    ~BareDecoder()
    {
        av_freep(&data[0]);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
    BareDecoder(const BareDecoder&) = delete;
    BareDecoder& operator=(const BareDecoder&) = delete;

    // Sends the packet (null: the end) and takes what comes out; returns the frames made.
    int decode(const AVPacket* packet)
    {
        if (avcodec_send_packet(decoder, packet) < 0)
            return 0;
        int made = 0;
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            ++made;
            if (tile.isEmpty())
                continue;
            scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                          tile.width(), tile.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr,
                                          nullptr, nullptr);
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, data, stride);
        }
        return made;
    }

    const QSize tile;
    AVCodecContext* decoder;
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    uint8_t* data[4] = {};
    int stride[4] = {};
};

// N bare decoders, one thread each; `tile` non-empty also scales every frame to it.
void bareDecoders(const BenchClip& clip, int streams, QSize tile)
{
    std::vector<std::thread> threads;
    for (int s = 0; s < streams; ++s) {
        threads.emplace_back([&clip, tile] {
            BareDecoder bare(clip, tile);
            for (AVPacket* packet : clip.packets)
                bare.decode(packet);
            bare.decode(nullptr);
        });
    }
    for (std::thread& t : threads)
        t.join();
}

// N streams through the client's decoding threads and converters; returns the pictures made.
int clientWall(const BenchClip& clip, int streams, QSize tile)
{
    struct Stream
    {
        std::unique_ptr<FFmpegThread> owner;
        AVCodecContext* decoder = nullptr;
        AVFrame* frame = nullptr;
        std::unique_ptr<FFmpegVideoThread> thread;
    };
    std::atomic<int> pictures{0};
    std::vector<Stream> wall(static_cast<size_t>(streams));
    for (int s = 0; s < streams; ++s) {
        Stream& stream = wall[size_t(s)];
        stream.owner = std::make_unique<FFmpegThread>(s + 1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        FFmpegThread* owner = stream.owner.get();
        owner->setOutputSize(tile.width(), tile.height(), false);
        QObject::connect(owner, &FFmpegThread::onFrame, owner,
                         [owner, &pictures](int, const QPixmap& picture) {
                             benchmark::DoNotOptimize(picture.cacheKey());
                             pictures.fetch_add(1);
                             owner->frameShown();
                         },
                         Qt::DirectConnection);
        stream.decoder = clip.openDecoder(1);
        stream.frame = av_frame_alloc();
        stream.thread = std::make_unique<FFmpegVideoThread>(stream.decoder, clip.timeBase(), stream.frame, owner);
        stream.thread->setClock(std::make_shared<NoWaitClock>());
        stream.thread->start();
    }
    for (AVPacket* packet : clip.packets) {
        for (Stream& stream : wall) {
            AVPacket* copy = av_packet_clone(packet);
            while (!stream.thread->enqueuePacket(copy))
                QThread::usleep(500);
        }
    }
    for (Stream& stream : wall)
        stream.thread->enqueueEndOfStream();
    for (Stream& stream : wall) {
        while (!stream.thread->endOfStreamDecoded())
            QThread::usleep(500);
        stream.thread->stop();
        stream.thread->wait();
        stream.thread.reset();
        av_frame_free(&stream.frame);
        avcodec_free_context(&stream.decoder);
    }
    return pictures.load();
}


// A stream thread that idles until stopped: the tile's pictures come from the benchmark.
class IdleThread : public FFmpegThread
{
public:
    explicit IdleThread(const StreamThreadParams& p)
        : FFmpegThread(p.cameraId, p.start, p.lightStream, p.videoLabel, p.hasSound, p.analytics, p.speed)
    {
    }

protected:
    void run() override
    {
        while (!isStopped())
            msleep(2);
    }
};

// Draws its pixmap and nothing else.
class BarePicture : public QWidget
{
public:
    explicit BarePicture(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QPixmap pixmap;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, pixmap);
    }
};

double guiThreadCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

void BM_TilePicture(benchmark::State& state)
{
    constexpr int Pictures = 300;
    constexpr int Camera = 7;
    const QSize size = tileSize(16);
    QWidget window;
    window.resize(1920, 1080);
    auto* area = new QWidget(&window);
    area->setGeometry(0, 0, 1920, 1080);
    // As the window's player area.
    area->setStyleSheet(QStringLiteral("QWidget {background-color: #111926;}"));
    auto* tile = new FFmpegPlayer(nullptr, area);
    tile->setStreamThreadFactory(
        [](StreamThreadKind, const StreamThreadParams& params) -> FFmpegThread* { return new IdleThread(params); });
    tile->setGeometry(QRect(QPoint(0, 0), size));
    auto* bare = new BarePicture(area);
    bare->setGeometry(QRect(QPoint(size.width(), 0), size - QSize(2, 2)));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("window not exposed");
        return;
    }
    tile->open(Camera, QDateTime(), QStringLiteral("Главный вход со стороны улицы Ленина"), false, true, false,
               QJsonArray(), false, false, QJsonObject(), 1.0);
    if (!QTest::qWaitFor([tile] { return tile->streamThread() && tile->streamThread()->isRunning(); })) {
        state.SkipWithError("the tile's stream did not start");
        return;
    }
    // Two pictures of the stream's output size, as the hand-off makes them.
    QPixmap pictures[2];
    for (int i = 0; i < 2; ++i) {
        QImage image(size - QSize(2, 2), QImage::Format_RGB888);
        image.fill(i ? QColor(40, 120, 60) : QColor(120, 40, 60));
        pictures[i] = QPixmap::fromImage(image);
    }
    QCoreApplication::processEvents();
    StreamController* stream = tile->streamController();
    double tileCpu = 0, bareCpu = 0, labelCpu = 0;
    int shown = 0;
    for (auto _ : state) {
        const double start = guiThreadCpuSeconds();
        for (int i = 0; i < Pictures; ++i)
            stream->onFrame(Camera, pictures[i % 2]);
        const double middle = guiThreadCpuSeconds();
        for (int i = 0; i < Pictures; ++i) {
            bare->pixmap = pictures[i % 2];
            bare->repaint();
        }
        const double end = guiThreadCpuSeconds();
        // The label's own way, for comparison: the whole stack on the picture.
        for (int i = 0; i < Pictures; ++i) {
            tile->videoLabel()->setPixmap(pictures[i % 2]);
            tile->videoLabel()->repaint();
        }
        labelCpu += guiThreadCpuSeconds() - end;
        tileCpu += middle - start;
        bareCpu += end - middle;
        shown += Pictures;
        QCoreApplication::processEvents();
    }
    tile->close();
    state.counters["tile_us_per_picture"] = tileCpu / shown * 1e6;
    state.counters["bare_draw_us_per_picture"] = bareCpu / shown * 1e6;
    state.counters["tile_vs_bare_draw"] = bareCpu > 0 ? tileCpu / bareCpu : 0;
    state.counters["tile_vs_bare_draw_goal"] = 1.5;
    state.counters["whole_stack_us_per_picture"] = labelCpu / shown * 1e6;
    state.counters["whole_stack_vs_bare_draw"] = bareCpu > 0 ? labelCpu / bareCpu : 0;
    state.SetLabel(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " tile");
}
BENCHMARK(BM_TilePicture)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: streams, 720 or 1080.
void BM_LiveWall(benchmark::State& state)
{
    const int streams = int(state.range(0));
    const BenchClip& clip = clips[state.range(1) == 1080 ? 1 : 0];
    const QSize tile = tileSize(streams);
    double client = 0, decode = 0, decodeScale = 0;
    int pictures = 0;
    for (auto _ : state) {
        double start = cpuSeconds();
        bareDecoders(clip, streams, QSize());
        decode += cpuSeconds() - start;

        start = cpuSeconds();
        pictures += clientWall(clip, streams, tile);
        client += cpuSeconds() - start;

        start = cpuSeconds();
        bareDecoders(clip, streams, tile);
        decodeScale += cpuSeconds() - start;
    }
    const double n = double(state.iterations());
    // CPU seconds of the wall per 30 s of 25 fps streams.
    const double per30s = 750.0 / double(clip.packets.size()) / n;
    state.counters["client_cpu_s_per_30s"] = client * per30s;
    state.counters["decode_cpu_s_per_30s"] = decode * per30s;
    state.counters["vs_decode"] = decode > 0 ? client / decode : 0;
    state.counters["vs_decode_goal"] = 1.15;
    state.counters["vs_decode_scale"] = decodeScale > 0 ? client / decodeScale : 0;
    state.counters["vs_decode_scale_goal"] = 1.0;
    state.counters["pictures_per_stream"] = double(pictures) / n / streams;
    state.SetLabel(std::to_string(tile.width()) + "x" + std::to_string(tile.height()) + " tiles");
}
BENCHMARK(BM_LiveWall)
    ->ArgNames({"streams", "p"})
    ->ArgsProduct({benchSizes({4, 9, 12, 16}), benchSizes({720, 1080})})
    ->Iterations(benchIterations(2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One thread decoding the clip and scaling it to `tile` over and over, a
// second's packets at a time, each followed by a pause as long as it took,
// beside the playing wall, so that both see the same machine; the wall's CPU
// leaves this thread's out.
class DecodeScaleRounds
{
public:
    static constexpr int PacketsPerTurn = 25;

    DecodeScaleRounds(const BenchClip& clip, QSize tile)
    {
        thread_ = std::thread([this, &clip, tile] { run(clip, tile); });
    }
    ~DecodeScaleRounds() { stop(); }
    DecodeScaleRounds(const DecodeScaleRounds&) = delete;
    DecodeScaleRounds& operator=(const DecodeScaleRounds&) = delete;

    // The thread's CPU seconds and the frames it made so far, read from
    // another thread (the frames at most one packet behind).
    double cpuSeconds()
    {
        clockid_t clock{};
        timespec used{};
        if (!thread_.joinable() || pthread_getcpuclockid(thread_.native_handle(), &clock) != 0
            || clock_gettime(clock, &used) != 0)
            return 0;
        return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
    }
    qint64 frames() const { return frames_.load(); }
    int turns() const { return turns_.load(); }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run(const BenchClip& clip, QSize tile)
    {
        const size_t count = clip.packets.size();
        if (count == 0)
            return;
        BareDecoder bare(clip, tile);
        for (size_t i = 0;;) {
            const auto began = std::chrono::steady_clock::now();
            for (int n = 0; n < PacketsPerTurn; ++n, ++i) {
                if (i > 0 && i % count == 0)
                    avcodec_flush_buffers(bare.decoder);
                frames_ += bare.decode(clip.packets[i % count]);
            }
            ++turns_;
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::steady_clock::now() - began, [this] { return stopping_; }))
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<qint64> frames_{0};
    std::atomic<int> turns_{0};
    std::thread thread_;
};

// The same clip's packets as live streams without the client: `streams`
// threads, each decoding its stream single-threaded and scaling every frame to
// `tile`, every packet taken when it is due at 25 fps; the frames each made in
// `ms` (a thread that cannot keep up makes fewer).
struct PacedRun
{
    std::vector<int> frames; // per stream
    double cpuSeconds = 0;   // of all the decoding threads
};

double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

PacedRun pacedDecoders(const BenchClip& clip, int streams, QSize tile, int ms)
{
    PacedRun run;
    run.frames.assign(size_t(streams), 0);
    std::vector<double> cpu(size_t(streams), 0.0);
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    for (int s = 0; s < streams; ++s) {
        threads.emplace_back([&clip, tile, start, end, &made = run.frames[size_t(s)], &used = cpu[size_t(s)]] {
            const double cpuStart = threadCpuSeconds();
            BareDecoder bare(clip, tile);
            const qint64 count = qint64(clip.packets.size());
            for (qint64 i = 0; std::chrono::steady_clock::now() < end; ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
                if (i > 0 && i % count == 0)
                    avcodec_flush_buffers(bare.decoder);
                const int frames = bare.decode(clip.packets[size_t(i % count)]);
                if (std::chrono::steady_clock::now() < end)
                    made += frames;
            }
            used = threadCpuSeconds() - cpuStart;
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (double c : cpu)
        run.cpuSeconds += c;
    return run;
}

// Arguments: streams. Each tile plays its own live stream of the 1080p clip;
// beside it (before and after), the same number of bare paced decoders.
void BM_PacedWall(benchmark::State& state)
{
    const int streams = int(state.range(0));
    // The short run only shows that the wall plays.
    const int WarmUpMs = benchSmoke() ? 500 : 4000;
    const int MeasureMs = benchSmoke() ? 1000 : 12000;
    StreamServerThread server;
    if (!server.start(QStringLiteral(BRENVIK_WALL_FLV_SOUND_1080), QStringLiteral(BRENVIK_WALL_FLV_1080))) {
        state.SkipWithError("no stream server");
        return;
    }
    const int side = int(std::ceil(std::sqrt(double(streams))));
    for (auto _ : state) {
        const QSize tileGuess(1920 / side, 1080 / side);
        const PacedRun alone = pacedDecoders(wallClip, streams, tileGuess, MeasureMs);
        QWidget window;
        auto* grid = new QGridLayout(&window);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        std::vector<FFmpegPlayer*> tiles;
        for (int s = 0; s < streams; ++s) {
            auto* tile = new FFmpegPlayer(nullptr);
            const QString url = server.server()->liveUrl(s + 1);
            tile->setStreamThreadFactory([url](StreamThreadKind, const StreamThreadParams& p) {
                auto* thread = new FFmpegThread(p.cameraId, p.start, p.lightStream, p.videoLabel, p.hasSound,
                                                p.analytics, p.speed);
                thread->setUrlSource([url](QString*) { return url; });
                return thread;
            });
            grid->addWidget(tile, s / side, s % side);
            tiles.push_back(tile);
        }
        window.resize(1920, 1080);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("window not exposed");
            return;
        }
        for (int s = 0; s < streams; ++s)
            tiles[size_t(s)]->open(s + 1, QDateTime(), QStringLiteral("Камера %1").arg(s + 1), false, true, false,
                                   QJsonArray(), false, false, QJsonObject(), 1.0);
        auto counts = [&] {
            std::vector<StreamPictureCounts> all;
            for (FFmpegPlayer* tile : tiles)
                all.push_back(tile->streamThread() ? tile->streamThread()->pictureCounts() : StreamPictureCounts());
            return all;
        };
        QTest::qWait(WarmUpMs);
        const QSize tile = tiles.front()->streamThread() ? QSize(tiles.front()->streamThread()->outputWidth(),
                                                                 tiles.front()->streamThread()->outputHeight())
                                                         : tileSize(streams);
        const std::vector<StreamPictureCounts> before = counts();
        const double cpuStart = cpuSeconds();
        const double serverStart = threadCpuSeconds(server.server());
        DecodeScaleRounds decodeScale(wallClip, tile);
        QTest::qWait(MeasureMs);
        const double decodeScaleCpu = decodeScale.cpuSeconds();
        const qint64 decodeScaleFrames = decodeScale.frames();
        const double serverCpu = threadCpuSeconds(server.server()) - serverStart;
        const double cpu = cpuSeconds() - cpuStart - serverCpu - decodeScaleCpu;
        const std::vector<StreamPictureCounts> after = counts();
        decodeScale.stop();
        for (FFmpegPlayer* t : tiles)
            t->close();
        const PacedRun aloneAfter = pacedDecoders(wallClip, streams, tileGuess, MeasureMs);
        double aloneMinFps = 1e9, aloneFrames = 0;
        for (int s = 0; s < streams; ++s) {
            const int fewer = std::min(alone.frames[size_t(s)], aloneAfter.frames[size_t(s)]);
            aloneMinFps = std::min(aloneMinFps, fewer / (MeasureMs / 1000.0));
            aloneFrames += alone.frames[size_t(s)] + aloneAfter.frames[size_t(s)];
        }
        // The same decoders, paced, without the client: before and after the wall.
        state.counters["decoders_alone_min_fps"] = aloneMinFps;
        state.counters["decoders_alone_cpu_ms_per_frame"] =
            aloneFrames > 0 ? (alone.cpuSeconds + aloneAfter.cpuSeconds) / aloneFrames * 1000.0 : 0;

        const double seconds = MeasureMs / 1000.0;
        double minShownFps = 1e9, minShownVsDecoded = 1e9, decodedAll = 0, shownAll = 0, droppedByTile = 0;
        StreamPictureCounts lost;
        for (int s = 0; s < streams; ++s) {
            const StreamPictureCounts& a = after[size_t(s)];
            const StreamPictureCounts& b = before[size_t(s)];
            const double decoded = double(a.decoding.decoded - b.decoding.decoded);
            const double shown = double(a.conversion.shown - b.conversion.shown);
            char name[32];
            std::snprintf(name, sizeof name, "tile%02d_shown_fps", s + 1);
            state.counters[name] = shown / seconds;
            std::snprintf(name, sizeof name, "tile%02d_decoded_fps", s + 1);
            state.counters[name] = decoded / seconds;
            minShownFps = std::min(minShownFps, shown / seconds);
            minShownVsDecoded = std::min(minShownVsDecoded, decoded > 0 ? shown / decoded : 0.0);
            decodedAll += decoded;
            shownAll += shown;
            lost.decoding.droppedToKeyFrame += a.decoding.droppedToKeyFrame - b.decoding.droppedToKeyFrame;
            lost.decoding.droppedByPacing += a.decoding.droppedByPacing - b.decoding.droppedByPacing;
            lost.droppedPackets += a.droppedPackets - b.droppedPackets;
            lost.conversion.droppedAtHandOff += a.conversion.droppedAtHandOff - b.conversion.droppedAtHandOff;
            droppedByTile += double(a.conversion.droppedByTile() - b.conversion.droppedByTile());
        }
        state.counters["min_tile_shown_fps"] = minShownFps;
        state.counters["min_tile_shown_vs_decoded"] = minShownVsDecoded;
        state.counters["shown_vs_decoded_goal"] = 0.97;
        state.counters["dropped_to_key_frame_packets"] = double(lost.decoding.droppedToKeyFrame);
        state.counters["dropped_by_pacing"] = double(lost.decoding.droppedByPacing);
        state.counters["dropped_full_queue_packets"] = double(lost.droppedPackets);
        state.counters["dropped_at_handoff"] = double(lost.conversion.droppedAtHandOff);
        state.counters["dropped_by_tile"] = droppedByTile;
        const double perShown = shownAll > 0 ? cpu / shownAll : 0;
        const double baseline = decodeScaleFrames > 0 ? decodeScaleCpu / double(decodeScaleFrames) : 0;
        state.counters["wall_cpu_ms_per_shown"] = perShown * 1000.0;
        state.counters["standin_cpu_ms_per_shown"] = shownAll > 0 ? serverCpu / shownAll * 1000.0 : 0;
        state.counters["decode_scale_cpu_ms_per_frame"] = baseline * 1000.0;
        state.counters["decode_scale_frames"] = double(decodeScaleFrames);
        state.counters["per_shown_vs_decode_scale"] = baseline > 0 ? perShown / baseline : 0;
        state.counters["per_shown_vs_decode_scale_goal"] = 1.05;
        double load[3] = {};
        if (getloadavg(load, 3) > 0)
            state.counters["load_average_1min"] = load[0];
        state.SetLabel(std::to_string(tile.width()) + "x" + std::to_string(tile.height()) + " tiles, "
                       + std::to_string(int(decodedAll / seconds)) + " decoded/s");
    }
    server.stop();
}
BENCHMARK(BM_PacedWall)->ArgNames({"streams"})->ArgsProduct({benchSizes({4, 16})})->Iterations(benchIterations(1))->Unit(benchmark::kMillisecond)->UseRealTime();

enum class Side { Client, Decode, DecodeScale };

const char* sideName(Side side)
{
    switch (side) {
    case Side::Client: return "client";
    case Side::Decode: return "decode";
    case Side::DecodeScale: return "decode-scale";
    }
    return "";
}

// One side of the wall, run once in this process; prints its figures.
int runSide(const char* name, int streams, int height)
{
    const BenchClip& clip = clips[height == 1080 ? 1 : 0];
    const QSize tile = tileSize(streams);
    const double baseMb = residentMb();
    const double start = cpuSeconds();
    if (std::strcmp(name, sideName(Side::Client)) == 0)
        clientWall(clip, streams, tile);
    else if (std::strcmp(name, sideName(Side::Decode)) == 0)
        bareDecoders(clip, streams, QSize());
    else if (std::strcmp(name, sideName(Side::DecodeScale)) == 0)
        bareDecoders(clip, streams, tile);
    else
        return 2;
    std::printf("cpu_s=%.3f peak_mb=%.1f base_mb=%.1f\n", cpuSeconds() - start, peakResidentMb(), baseMb);
    return 0;
}

struct SideFigures
{
    double peakMb = 0;
    double baseMb = 0;
    bool ok = false;
};

SideFigures runSideProcess(Side side, int streams, int height)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--side=") + QLatin1String(sideName(side)),
                   QStringLiteral("--streams=%1").arg(streams), QStringLiteral("--height=%1").arg(height)});
    SideFigures figures;
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return figures;
    static const QRegularExpression pattern(QStringLiteral("peak_mb=([0-9.]+) base_mb=([0-9.]+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(process.readAllStandardOutput()));
    if (!match.hasMatch())
        return figures;
    figures.peakMb = match.captured(1).toDouble();
    figures.baseMb = match.captured(2).toDouble();
    figures.ok = true;
    return figures;
}

// Arguments: streams, 720 or 1080. The sides alternate, one process each.
void BM_PeakResident(benchmark::State& state)
{
    const int streams = int(state.range(0));
    const int height = int(state.range(1));
    double client = 0, decode = 0, decodeScale = 0, base = 0;
    for (auto _ : state) {
        const SideFigures c = runSideProcess(Side::Client, streams, height);
        const SideFigures d = runSideProcess(Side::Decode, streams, height);
        const SideFigures s = runSideProcess(Side::DecodeScale, streams, height);
        if (!c.ok || !d.ok || !s.ok) {
            state.SkipWithError("a side's process failed");
            return;
        }
        client = std::max(client, c.peakMb);
        decode = std::max(decode, d.peakMb);
        decodeScale = std::max(decodeScale, s.peakMb);
        base = std::max({base, c.baseMb, d.baseMb, s.baseMb});
    }
    state.counters["client_peak_mb"] = client;
    state.counters["decoders_peak_mb"] = decode;
    state.counters["decode_scale_peak_mb"] = decodeScale;
    // What every side's process holds before it starts: the clip's packets, Qt, the libraries.
    state.counters["process_base_mb"] = base;
    state.counters["client_vs_decoders"] = decode > 0 ? client / decode : 0;
    state.counters["client_vs_decode_scale"] = decodeScale > 0 ? client / decodeScale : 0;
    state.SetLabel(std::to_string(tileSize(streams).width()) + "x" + std::to_string(tileSize(streams).height())
                   + " tiles");
}
BENCHMARK(BM_PeakResident)
    ->ArgNames({"streams", "p"})
    ->ArgsProduct({{12}, benchSizes({720, 1080})})
    ->Iterations(benchIterations(1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebugHandler);
    FFmpegVideoThread::setIdleInterval(1);
    const char* side = nullptr;
    int streams = 0, height = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--side=", 7) == 0)
            side = argv[i] + 7;
        else if (std::strncmp(argv[i], "--streams=", 10) == 0)
            streams = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--height=", 9) == 0)
            height = std::atoi(argv[i] + 9);
    }
    // A side's process loads only its own clip.
    const bool loaded = side ? clips[height == 1080 ? 1 : 0].load(height == 1080 ? BRENVIK_WALL_CLIP_1080
                                                                                 : BRENVIK_WALL_CLIP_720)
                             : clips[0].load(BRENVIK_WALL_CLIP_720) && clips[1].load(BRENVIK_WALL_CLIP_1080)
                                   && wallClip.load(BRENVIK_WALL_FLV_1080);
    if (!loaded) {
        std::fprintf(stderr, "cannot read the clips\n");
        return 1;
    }
    if (side)
        return streams > 0 ? runSide(side, streams, height) : 2;
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
