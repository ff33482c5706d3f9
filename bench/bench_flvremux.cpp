// Remuxing a 1080p FLV of about 100 MB into MP4 in 64 KiB pieces, as the
// download does on its thread, against `ffmpeg -i in.flv -c copy out.mp4`
// on the same file in the same run; and the longest single parseData call.
// The first remux of the process is reported apart, on three minutes of a
// 4 Mbit/s stream (ffmpeg starts cold every time). A last row has G.711
// sound, transcoded to AAC by both sides.

#include "benchsupport.h"

#include "downloads/flvparser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;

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

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct RemuxTimes
{
    double parserSeconds = 0;
    double ffmpegSeconds = 0;
    double parserCpuSeconds = 0;
    double ffmpegCpuSeconds = 0;
    double longestCall = 0;
    QString error;
};

// One remux of `data` in 64 KiB pieces into `ours`, then ffmpeg's of `path` into `theirs`.
RemuxTimes remuxOnce(const QByteArray& data, const char* path, const QStringList& ffmpegCodecs, const QString& ours,
                     const QString& theirs)
{
    constexpr int Piece = 64 * 1024;
    RemuxTimes times;
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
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
    }
    const auto middle = Clock::now();
    times.parserCpuSeconds = threadCpuSeconds() - cpuStart;
    const double childrenBefore = childrenCpuSeconds();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral(BRENVIK_BENCH_FFMPEG),
                 QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", QString::fromUtf8(path)}
                     + ffmpegCodecs + QStringList{theirs});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        times.error = QStringLiteral("ffmpeg failed");
        return times;
    }
    const auto end = Clock::now();
    times.ffmpegCpuSeconds = childrenCpuSeconds() - childrenBefore;
    times.parserSeconds = std::chrono::duration<double>(middle - start).count();
    times.ffmpegSeconds = std::chrono::duration<double>(end - middle).count();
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

// The first remux of the process, on minutes of a camera-like 1080p stream
// (4 Mbit/s): nothing of the parser's or the allocator's is warm yet. It is
// registered first, so it runs first; one iteration only.
void BM_FlvRemuxFirstInProcess(benchmark::State& state)
{
    remuxAgainstFfmpeg(state, BRENVIK_BENCH_REMUX_MINUTES_FLV, {"-c", "copy"});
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
    return runBenchmarks(argc, argv) ? 0 : 1;
}
