/*
 * Sends libavutil's log lines to the program's output under a rate limit. A line costs one unit of
 * an allowance that refills with time, and lines arriving while it is below one are only counted.
 * FFmpeg may log from several threads at once, so the shared state is one struct behind a mutex.
 */
#include "player/ffmpeglog.h"

#include "service/secretmask.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutex>

#include <algorithm>
#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct LogState
{
    QMutex mutex;
    QElapsedTimer clock;
    double allowance = ffmpeglog::BurstLines;
    qint64 lastMs = 0;
    qint64 heldBack = 0;
    std::function<void(const QString&)> output;
};

LogState& state()
{
    static LogState s;
    return s;
}

// Runs with the state's mutex held, so an output function must not call setOutput() or anything
// that makes FFmpeg log: it would wait for itself.
void write(const QString& line)
{
    LogState& s = state();
    if (s.output)
        s.output(line);
    else
        qDebug().noquote() << line;
}

void callback(void* avcl, int level, const char* format, va_list args)
{
    if (level > av_log_get_level())
        return;
    // Each thread goes on its own line, as libavutil's own callback does.
    thread_local int printPrefix = 1;
    char text[1024];
    av_log_format_line2(avcl, level, format, args, text, int(sizeof text), &printPrefix);
    QString line = QString::fromUtf8(text).trimmed();
    if (line.isEmpty())
        return;

    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.clock.isValid())
        s.clock.start();
    const qint64 now = s.clock.elapsed();
    // Refills for the time since the last line, up to the burst: from 0, 400 ms give 400 * 5 /
    // 1000 = 2 lines.
    s.allowance = std::min<double>(ffmpeglog::BurstLines,
                                   s.allowance + double(now - s.lastMs) * ffmpeglog::LinesPerSecond / 1000.0);
    s.lastMs = now;
    if (s.allowance < 1.0) {
        ++s.heldBack;
        return;
    }
    s.allowance -= 1.0;
    if (s.heldBack > 0) {
        write(QStringLiteral("ffmpeg: %1 lines held back").arg(s.heldBack));
        s.heldBack = 0;
    }
    write(QStringLiteral("ffmpeg: ") + maskSecrets(line));
}

} // namespace

namespace ffmpeglog {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&callback); });
}

void setOutput(std::function<void(const QString& line)> output)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.output = std::move(output);
    s.allowance = BurstLines;
    s.heldBack = 0;
}

} // namespace ffmpeglog
