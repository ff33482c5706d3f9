// Remuxing a 1080p FLV of about 100 MB into MP4 in 64 KiB pieces, as the
// download does on the GUI thread, against `ffmpeg -i in.flv -c copy out.mp4`
// on the same file in the same run; and the longest single parseData call.

#include "benchsupport.h"

#include "downloads/flvparser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;

QByteArray clip()
{
    static const QByteArray bytes = [] {
        QFile file(QStringLiteral(BRENVIK_BENCH_REMUX_FLV));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

void BM_FlvRemux(benchmark::State& state)
{
    const QByteArray data = clip();
    QTemporaryDir dir;
    if (data.isEmpty() || !dir.isValid()) {
        state.SkipWithError("no clip");
        return;
    }
    constexpr int Piece = 64 * 1024;
    const QString ours = dir.filePath(QStringLiteral("parser.mp4"));
    const QString theirs = dir.filePath(QStringLiteral("ffmpeg.mp4"));
    double parserSeconds = 0;
    double ffmpegSeconds = 0;
    double longestCall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            FlvParser parser;
            parser.fileName = ours;
            for (int pos = 0; pos < data.size(); pos += Piece) {
                const int n = std::min(Piece, int(data.size()) - pos);
                const QByteArray chunk = QByteArray::fromRawData(data.constData() + pos, n);
                const auto before = Clock::now();
                parser.parseData(chunk, n);
                longestCall = std::max(longestCall, std::chrono::duration<double>(Clock::now() - before).count());
            }
            parser.onStop();
            if (parser.failed()) {
                state.SkipWithError(qPrintable(parser.errorString()));
                return;
            }
        }
        const auto middle = Clock::now();
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral(BRENVIK_BENCH_FFMPEG),
                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                      QStringLiteral(BRENVIK_BENCH_REMUX_FLV), "-c", "copy", theirs});
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const auto end = Clock::now();
        parserSeconds += std::chrono::duration<double>(middle - start).count();
        ffmpegSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double mb = double(data.size()) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(qint64(data.size()) * state.iterations());
    state.counters["MB"] = double(data.size()) / 1e6;
    state.counters["parser_MBps"] = parserSeconds > 0 ? mb / parserSeconds : 0;
    state.counters["ffmpeg_MBps"] = ffmpegSeconds > 0 ? mb / ffmpegSeconds : 0;
    state.counters["ratio"] = parserSeconds > 0 ? ffmpegSeconds / parserSeconds : 0;  // > 1: the parser is faster
    state.counters["longest_call_ms"] = longestCall * 1000;
}
BENCHMARK(BM_FlvRemux)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietDebugHandler);
    av_log_set_level(AV_LOG_ERROR);
    return runBenchmarks(argc, argv) ? 0 : 1;
}
