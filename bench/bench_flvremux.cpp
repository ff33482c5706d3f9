// Remuxing a 1080p FLV of about 100 MB into MP4 in 64 KiB pieces, as the
// download does on its thread, against `ffmpeg -i in.flv -c copy out.mp4`
// on the same file in the same run; and the longest single parseData call.
// The first remux of a process is reported apart, on ten minutes of a
// 4 Mbit/s stream: three times, each in a process of its own (this program
// with --first-remux=OUT [--clip=IN]), each beside ffmpeg (which starts cold
// every time), and the median of the three. A last row has G.711 sound,
// transcoded to AAC by both sides.

#include "benchsupport.h"

#include "downloads/flvparser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// The first remux's processor time against ffmpeg's copy of the same file.
constexpr double CpuVsFfmpegGoal = 0.5;

QByteArray readClip(const char* path)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// CPU seconds of this thread, and of the children reaped so far.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The part of it spent in the kernel (reading and writing the files).
double threadSystemSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return seconds(usage.ru_stime);
}

double childrenSystemSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_stime);
}

struct RemuxTimes
{
    double parserSeconds = 0;
    double ffmpegSeconds = 0;
    double parserCpuSeconds = 0;
    double ffmpegCpuSeconds = 0;
    double parserSystemSeconds = 0;
    double ffmpegSystemSeconds = 0;
    double longestCall = 0;
    double mediaSeconds = 0;   // the piece remuxed, as the parser counts it
    QString error;
};

// One remux of `data` in 64 KiB pieces into `ours`: the parser's figures.
RemuxTimes parserRemux(const QByteArray& data, const QString& ours)
{
    constexpr int Piece = 64 * 1024;
    RemuxTimes times;
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    const double systemStart = threadSystemSeconds();
    {
        FlvParser parser;
        parser.fileName = ours;
        for (int pos = 0; pos < data.size(); pos += Piece) {
            const int n = std::min(Piece, int(data.size()) - pos);
            const QByteArray chunk = QByteArray::fromRawData(data.constData() + pos, n);
            const auto before = Clock::now();
            parser.parseData(chunk, n);
            times.longestCall = std::max(times.longestCall, std::chrono::duration<double>(Clock::now() - before).count());
        }
        parser.onStop();
        if (parser.failed()) {
            times.error = parser.errorString();
            return times;
        }
        times.mediaSeconds = double(parser.receivedMs()) / 1000.0;
        if (times.mediaSeconds <= 0) {
            times.error = QStringLiteral("nothing remuxed");
            return times;
        }
    }
    times.parserCpuSeconds = threadCpuSeconds() - cpuStart;
    times.parserSystemSeconds = threadSystemSeconds() - systemStart;
    times.parserSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return times;
}

// ffmpeg's remux of `path` into `theirs`, added to `times`.
void ffmpegRemux(const char* path, const QStringList& ffmpegCodecs, const QString& theirs, RemuxTimes* times)
{
    const auto start = Clock::now();
    const double childrenBefore = childrenCpuSeconds();
    const double systemBefore = childrenSystemSeconds();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral(BRENVIK_BENCH_FFMPEG),
                 QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", QString::fromUtf8(path)}
                     + ffmpegCodecs + QStringList{theirs});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        times->error = QStringLiteral("ffmpeg failed");
        return;
    }
    times->ffmpegCpuSeconds = childrenCpuSeconds() - childrenBefore;
    times->ffmpegSystemSeconds = childrenSystemSeconds() - systemBefore;
    times->ffmpegSeconds = std::chrono::duration<double>(Clock::now() - start).count();
}

// One remux of `data` in 64 KiB pieces into `ours`, then ffmpeg's of `path` into `theirs`.
RemuxTimes remuxOnce(const QByteArray& data, const char* path, const QStringList& ffmpegCodecs, const QString& ours,
                     const QString& theirs)
{
    RemuxTimes times = parserRemux(data, ours);
    if (times.error.isEmpty())
        ffmpegRemux(path, ffmpegCodecs, theirs, &times);
    return times;
}

void remuxAgainstFfmpeg(benchmark::State& state, const char* path, const QStringList& ffmpegCodecs)
{
    const QByteArray data = readClip(path);
    QTemporaryDir dir;
    if (data.isEmpty() || !dir.isValid()) {
        state.SkipWithError("no clip");
        return;
    }
    const QString ours = dir.filePath(QStringLiteral("parser.mp4"));
    const QString theirs = dir.filePath(QStringLiteral("ffmpeg.mp4"));
    double parserSeconds = 0;
    double ffmpegSeconds = 0;
    double parserCpu = 0;
    double ffmpegCpu = 0;
    double longestCall = 0;
    for (auto _ : state) {
        const RemuxTimes times = remuxOnce(data, path, ffmpegCodecs, ours, theirs);
        if (!times.error.isEmpty()) {
            state.SkipWithError(qPrintable(times.error));
            return;
        }
        parserSeconds += times.parserSeconds;
        ffmpegSeconds += times.ffmpegSeconds;
        parserCpu += times.parserCpuSeconds;
        ffmpegCpu += times.ffmpegCpuSeconds;
        longestCall = std::max(longestCall, times.longestCall);
        state.SetIterationTime(times.parserSeconds);
    }
    const double mb = double(data.size()) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(qint64(data.size()) * state.iterations());
    state.counters["MB"] = double(data.size()) / 1e6;
    state.counters["parser_MBps"] = parserSeconds > 0 ? mb / parserSeconds : 0;
    state.counters["ffmpeg_MBps"] = ffmpegSeconds > 0 ? mb / ffmpegSeconds : 0;
    state.counters["ratio"] = parserSeconds > 0 ? ffmpegSeconds / parserSeconds : 0;  // > 1: the parser is faster
    // The same in CPU time, which a loaded machine does not stretch.
    state.counters["cpu_ratio"] = parserCpu > 0 ? ffmpegCpu / parserCpu : 0;
    state.counters["longest_call_ms"] = longestCall * 1000;
}

// The first remux of a process: this program run with --first-remux=OUT
// remuxes the ten-minute file as the first thing it does and prints its
// figures, which are read back here.
RemuxTimes firstRemuxInProcess(const char* clip, const QString& ours)
{
    RemuxTimes times;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--first-remux=") + ours, QStringLiteral("--clip=") + QString::fromUtf8(clip)});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        times.error = QStringLiteral("the remuxing process failed");
        return times;
    }
    static const QRegularExpression pattern(
        QStringLiteral("seconds=([0-9.e-]+) cpu=([0-9.e-]+) system=([0-9.e-]+) longest=([0-9.e-]+) media=([0-9.e-]+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(child.readAllStandardOutput()));
    if (!match.hasMatch()) {
        times.error = QStringLiteral("the remuxing process gave no figures");
        return times;
    }
    times.parserSeconds = match.captured(1).toDouble();
    times.parserCpuSeconds = match.captured(2).toDouble();
    times.parserSystemSeconds = match.captured(3).toDouble();
    times.longestCall = match.captured(4).toDouble();
    times.mediaSeconds = match.captured(5).toDouble();
    return times;
}

// The child's side of firstRemuxInProcess.
int runFirstRemux(const char* ours, const char* clip)
{
    const QByteArray data = readClip(clip);
    if (data.isEmpty()) {
        std::fprintf(stderr, "no clip\n");
        return 1;
    }
    const RemuxTimes times = parserRemux(data, QString::fromUtf8(ours));
    if (!times.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(times.error));
        return 1;
    }
    std::printf("seconds=%.6f cpu=%.6f system=%.6f longest=%.6f media=%.3f\n", times.parserSeconds,
                times.parserCpuSeconds, times.parserSystemSeconds, times.longestCall, times.mediaSeconds);
    return 0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Three first remuxes of ten minutes, each in a process of its own, each
// followed by ffmpeg's of the same file. Counters as BM_FlvRemux's, of the
// medians; beside them the parser's cost in ffmpeg's (its CPU time over
// ffmpeg's), whose goal is at most 0.5: the frames go to the muxer as the
// FLV holds them, with nothing for it to convert.
void BM_FlvRemuxFirstInProcess(benchmark::State& state)
{
    // The short run takes the smaller file.
    const char* path = benchSmoke() ? BRENVIK_BENCH_REMUX_FLV : BRENVIK_BENCH_REMUX_MINUTES_FLV;
    QTemporaryDir dir;
    QFile clip(QString::fromUtf8(path));
    if (!dir.isValid() || clip.size() <= 0) {
        state.SkipWithError("no clip");
        return;
    }
    const QString ours = dir.filePath(QStringLiteral("parser.mp4"));
    const QString theirs = dir.filePath(QStringLiteral("ffmpeg.mp4"));
    const int rounds = benchSmoke() ? 1 : 3;
    std::vector<double> parserSeconds, ffmpegSeconds, parserCpu, ffmpegCpu, parserSystem, ffmpegSystem, ratios,
        cpuRatios, costs;
    double longestCall = 0;
    double mediaSeconds = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            RemuxTimes times = firstRemuxInProcess(path, ours);
            if (times.error.isEmpty())
                ffmpegRemux(path, {"-c", "copy"}, theirs, &times);
            if (!times.error.isEmpty() || times.parserSeconds <= 0 || times.parserCpuSeconds <= 0
                || times.ffmpegCpuSeconds <= 0) {
                const QString error = times.error.isEmpty() ? QStringLiteral("no time measured") : times.error;
                state.SkipWithError(qPrintable(error));
                return;
            }
            parserSeconds.push_back(times.parserSeconds);
            ffmpegSeconds.push_back(times.ffmpegSeconds);
            parserCpu.push_back(times.parserCpuSeconds);
            ffmpegCpu.push_back(times.ffmpegCpuSeconds);
            parserSystem.push_back(times.parserSystemSeconds);
            ffmpegSystem.push_back(times.ffmpegSystemSeconds);
            ratios.push_back(times.ffmpegSeconds / times.parserSeconds);
            cpuRatios.push_back(times.ffmpegCpuSeconds / times.parserCpuSeconds);
            costs.push_back(times.parserCpuSeconds / times.ffmpegCpuSeconds);
            longestCall = std::max(longestCall, times.longestCall);
            mediaSeconds = times.mediaSeconds;
        }
        state.SetIterationTime(median(parserSeconds));
    }
    const double mb = double(clip.size()) / 1e6;
    state.counters["MB"] = mb;
    state.counters["parser_MBps"] = mb / median(parserSeconds);
    state.counters["ffmpeg_MBps"] = median(ffmpegSeconds) > 0 ? mb / median(ffmpegSeconds) : 0;
    state.counters["ratio"] = median(ratios);        // > 1: the parser is faster
    state.counters["cpu_ratio"] = median(cpuRatios); // the same in CPU time
    state.counters["parser_cpu_s"] = median(parserCpu);
    state.counters["ffmpeg_cpu_s"] = median(ffmpegCpu);
    state.counters["parser_system_s"] = median(parserSystem); // the kernel's part: writing the file
    state.counters["ffmpeg_system_s"] = median(ffmpegSystem); // reading and writing the files
    state.counters["cpu_vs_ffmpeg"] = median(costs);
    state.counters["cpu_vs_ffmpeg_goal"] = CpuVsFfmpegGoal;
    state.counters["longest_call_ms"] = longestCall * 1000;
    state.counters["rounds"] = double(parserCpu.size());
    state.counters["media_s"] = mediaSeconds;
}
BENCHMARK(BM_FlvRemuxFirstInProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FlvRemux(benchmark::State& state) { remuxAgainstFfmpeg(state, BRENVIK_BENCH_REMUX_FLV, {"-c", "copy"}); }
BENCHMARK(BM_FlvRemux)->Iterations(benchIterations(3))->UseManualTime()->Unit(benchmark::kMillisecond);

// G.711 mu-law sound: the video copied, the sound made AAC (16 kHz mono) on both sides.
void BM_FlvRemuxG711(benchmark::State& state)
{
    remuxAgainstFfmpeg(state, BRENVIK_BENCH_REMUX_G711_FLV,
                       {"-c:v", "copy", "-c:a", "aac", "-ar", "16000", "-ac", "1", "-b:a", "32k"});
}
BENCHMARK(BM_FlvRemuxG711)->Iterations(benchIterations(3))->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietDebugHandler);
    av_log_set_level(AV_LOG_ERROR);
    const char* firstRemux = nullptr;
    const char* clip = BRENVIK_BENCH_REMUX_MINUTES_FLV;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--first-remux=", 14) == 0)
            firstRemux = argv[i] + 14;
        else if (std::strncmp(argv[i], "--clip=", 7) == 0)
            clip = argv[i] + 7;
    }
    if (firstRemux)
        return runFirstRemux(firstRemux, clip);
    return runBenchmarks(argc, argv) ? 0 : 1;
}
