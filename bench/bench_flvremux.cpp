// Remuxing a 1080p FLV of about 100 MB into MP4 in 64 KiB pieces, as the
// download does on its thread, against `ffmpeg -i in.flv -c copy out.mp4`
// on the same file in the same run; and the longest single parseData call.
// A second row has G.711 sound, transcoded to AAC by both sides.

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

QByteArray readClip(const char* path)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void remuxAgainstFfmpeg(benchmark::State& state, const char* path, const QStringList& ffmpegCodecs)
{
    const QByteArray data = readClip(path);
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
                     QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", QString::fromUtf8(path)}
                         + ffmpegCodecs + QStringList{theirs});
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
