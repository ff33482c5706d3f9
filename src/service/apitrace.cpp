/*
 * Keeps a bounded list of log lines for the whole process, with one mutex guarding both the
 * appending and the copying.
 */
#include "service/apitrace.h"

#include <QDateTime>
#include <QMutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int MaxLines = 500;
constexpr int MaxWholeLength = 150;
constexpr int CutLength = 100;

struct Trace
{
    QMutex mutex;
    QStringList lines;
};

// Never destroyed: threads still running at exit() may log.
Trace& trace()
{
    static Trace* t = new Trace;
    return *t;
}

quint64 osThreadId()
{
    return static_cast<quint64>(::syscall(SYS_gettid));
}

} // namespace

void apiLog(const QString& text)
{
    const quint64 tid = osThreadId();
    const QString cut = text.size() > MaxWholeLength ? text.left(CutLength) + QLatin1String("[too long]") : text;
    Trace& t = trace();
    QMutexLocker lock(&t.mutex);
    if (t.lines.size() >= MaxLines)
        t.lines.removeFirst();
    // The time is taken under the lock, so lines stand in the order of their stamps unless the
    // clock is changed. The three-argument arg() replaces in one pass, so a "%1" inside the text
    // stays untouched.
    t.lines.append(QStringLiteral("%1 - %2 - %3")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                            QString::number(tid), cut));
}

QStringList apiTraceLines()
{
    Trace& t = trace();
    QMutexLocker lock(&t.mutex);
    return t.lines;
}
