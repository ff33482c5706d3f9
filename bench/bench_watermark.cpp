// The watermarked copy of a 720p minute: the re-encoder, fed the clip as its
// download hands it the body, against the ffmpeg command with the same
// filter graph and the same encoder (its defaults), reading the clip over
// HTTP from the in-process stand-in; the ratio of their frames per second,
// counted as the pictures decoded from each copy, beside those decoded from
// the source clip. The figure the goal holds is CPU per picture: the whole
// process's (decoder, graph and encoder threads) while the re-encoder runs,
// against the ffmpeg child's; the first copy of the process is shown apart.

#include "benchsupport.h"

#include "downloads/overlaythread.h"
#include "downloads/piecefeed.h"
#include "standin/standinserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;
StandinServerThread* standin = nullptr;
bool firstCopyDone = false;

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// User and system CPU of this process (every thread), or of its reaped children.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The pictures a player gets out of the file's video: every packet decoded,
// the decoder drained at the end. A frame the copy lost or broke is missing
// here, where a packet count would still have it.
int decodedFrames(const QString& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return 0;
    int frames = 0;
    AVCodecContext* decoder = nullptr;
    const int video = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    if (video >= 0) {
        const AVCodecParameters* par = format->streams[video]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (decoder && (avcodec_parameters_to_context(decoder, par) < 0 || avcodec_open2(decoder, codec, nullptr) < 0))
            avcodec_free_context(&decoder);
    }
    if (decoder) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto take = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                frames += frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT);
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == video && avcodec_send_packet(decoder, packet) >= 0)
                take();
            av_packet_unref(packet);
        }
        avcodec_send_packet(decoder, nullptr);
        take();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }
    avformat_close_input(&format);
    return frames;
}

void BM_Watermark(benchmark::State& state)
{
    QFile file(benchSmoke() ? QStringLiteral(BRENVIK_BENCH_WATERMARK_SHORT_FLV) : QStringLiteral(BRENVIK_BENCH_WATERMARK_FLV));
    QTemporaryDir dir;
    if (!file.open(QIODevice::ReadOnly) || !dir.isValid()) {
        state.SkipWithError("no clip");
        return;
    }
    const QByteArray clip = file.readAll();
    const int sourceFrames = decodedFrames(file.fileName());
    standin->server()->setSocketHandler(QStringLiteral("/download/minute.flv"),
                                        [clip](const StandinServer::Request&, QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: "
                      + QByteArray::number(clip.size()) + "\r\n\r\n" + clip);
    });
    const QString url = standin->server()->selfUrl() + QStringLiteral("/download/minute.flv");
    const QString watermark = dir.filePath(QStringLiteral("watermark.png"));
    QImage image(96, 32, QImage::Format_ARGB32);
    image.fill(QColor(255, 255, 255, 96));
    image.save(watermark);

    const QString ours = dir.filePath(QStringLiteral("thread.mp4"));
    const QString theirs = dir.filePath(QStringLiteral("ffmpeg.mp4"));
    double threadSeconds = 0;
    double ffmpegSeconds = 0;
    double threadCpu = 0;
    double ffmpegCpu = 0;
    std::vector<double> cpuRatios;
    double firstCpuRatio = 0;
    int frames = 0;
    int ffmpegFrames = 0;
    qint64 bytes = 0;
    qint64 ffmpegBytes = 0;
    for (auto _ : state) {
        const bool first = !firstCopyDone;
        firstCopyDone = true;
        const double cpuStart = cpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        OverlayThread thread;
        auto feed = std::make_shared<PieceFeed>(clip.size() + 1);
        feed->push(clip);
        feed->finish();
        thread.input = feed;
        thread.output = ours;
        thread.watermark = watermark;
        thread.start();
        thread.wait();
        const auto middle = Clock::now();
        const double ownCpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
        const double childCpuStart = cpuSeconds(RUSAGE_CHILDREN);
        if (thread.result() != 0) {
            state.SkipWithError("the re-encoder failed");
            return;
        }
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral(BRENVIK_BENCH_FFMPEG),
                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", url, "-vf",
                      QString::fromUtf8(OverlayThread::watermarkGraph(watermark)), "-fps_mode", "passthrough",
                      "-c:v", "libx264", "-c:a", "copy",
                      theirs});
        if (!ffmpeg.waitForFinished(1200000) || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const auto end = Clock::now();
        const double childCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpuStart;
        threadSeconds += std::chrono::duration<double>(middle - start).count();
        ffmpegSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
        frames = decodedFrames(ours);
        ffmpegFrames = decodedFrames(theirs);
        bytes = QFileInfo(ours).size();
        ffmpegBytes = QFileInfo(theirs).size();
        threadCpu += ownCpu;
        ffmpegCpu += childCpu;
        const double ratio = frames > 0 && ffmpegFrames > 0 && childCpu > 0
                                 ? (ownCpu / frames) / (childCpu / ffmpegFrames)
                                 : 0;
        cpuRatios.push_back(ratio);
        if (first)
            firstCpuRatio = ratio;
    }
    const double runs = double(state.iterations());
    const double threadFps = threadSeconds > 0 ? frames * runs / threadSeconds : 0;
    const double ffmpegFps = ffmpegSeconds > 0 ? ffmpegFrames * runs / ffmpegSeconds : 0;
    // Pictures decoded from each file; "lost" is what the thread's copy lacks.
    state.counters["source_frames"] = sourceFrames;
    state.counters["frames"] = frames;
    state.counters["ffmpeg_frames"] = ffmpegFrames;
    state.counters["lost"] = sourceFrames - frames;
    // The two files' sizes: the same work gives the same file within a few bytes.
    state.counters["bytes_apart"] = double(bytes - ffmpegBytes);
    state.counters["thread_fps"] = threadFps;
    state.counters["ffmpeg_fps"] = ffmpegFps;
    state.counters["ratio"] = ffmpegFps > 0 ? threadFps / ffmpegFps : 0;  // > 1: the thread is faster
    // CPU seconds per copy, and per picture the re-encoder's over ffmpeg's:
    // the median of the copies, and the process's first (< 1: the thread costs less).
    state.counters["thread_cpu_s"] = threadCpu / runs;
    state.counters["ffmpeg_cpu_s"] = ffmpegCpu / runs;
    state.counters["cpu_ratio"] = median(cpuRatios);
    if (firstCpuRatio > 0)
        state.counters["first_cpu_ratio"] = firstCpuRatio;
}
BENCHMARK(BM_Watermark)->Iterations(benchIterations(3))->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietDebugHandler);
    av_log_set_level(AV_LOG_ERROR);
    StandinServerThread server;
    if (!server.start()) {
        std::fprintf(stderr, "the stand-in did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    standin = &server;
    const bool ok = runBenchmarks(argc, argv);
    server.stop();
    return ok ? 0 : 1;
}
