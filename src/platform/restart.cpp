/*
 * Starts the program again from a path remembered earlier, so captureProgramPath() or
 * setProgramPath() has to run before restartProgram(). The path, the starter hook and the callback
 * live in function-local statics, each built on first use.
 */
#include "platform/restart.h"

#include <QCoreApplication>
#include <QProcess>

namespace brenvik::platform {

namespace {
QString& capturedPath()
{
    static QString path;
    return path;
}
StartDetachedFn& startHook()
{
    static StartDetachedFn fn;
    return fn;
}
std::function<void()>& beforeRestart()
{
    static std::function<void()> fn;
    return fn;
}
} // namespace

void setBeforeRestart(std::function<void()> fn) { beforeRestart() = std::move(fn); }

void captureProgramPath() { capturedPath() = QCoreApplication::applicationFilePath(); }

QString programPath() { return capturedPath(); }

void setProgramPath(const QString& path) { capturedPath() = path; }

void setStartDetachedHook(StartDetachedFn fn) { startHook() = std::move(fn); }

bool restartProgram(const QStringList& arguments)
{
    const QString program = programPath();
    if (program.isEmpty())
        return false;
    // Comes after the path check, so a restart that cannot happen does not run the callback.
    if (beforeRestart())
        beforeRestart()();
    if (startHook())
        return startHook()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

} // namespace brenvik::platform
