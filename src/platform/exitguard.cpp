/*
 * Counts living guards and, while there is at least one, turns an exit() or Qt's lost-display
 * warning into an immediate _exit(1). The first guard installs both hooks for good; afterwards the
 * count alone decides.
 */
#include "platform/exitguard.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace brenvik::platform {

namespace {

std::atomic<int> guards{0};
QtMessageHandler previousHandler = nullptr;

void endAtOnce()
{
    if (guards.load() == 0)
        return;
    static const char line[] = "exit inside the event loop (display lost?): ending now\n";
    // _exit() skips stdio's own flushing, so buffered output is written here.
    std::fflush(nullptr);
    if (::write(STDERR_FILENO, line, sizeof line - 1) < 0) {
        // Nothing more to say.
    }
    ::_exit(1);
}

// Qt says so just before it calls exit(1): end here, before exit() starts.
void watchForLostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")))
        endAtOnce();
}

} // namespace

ExitGuard::ExitGuard()
{
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(watchForLostDisplay);
        // Exit handlers run in reverse order, so statics completed before the first guard are
        // still alive when endAtOnce() runs.
        return std::atexit(endAtOnce) == 0;
    }();
    (void)installed;
    ++guards;
}

ExitGuard::~ExitGuard()
{
    --guards;
}

} // namespace brenvik::platform
