#include "platform/threadpriority.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brenvik::platform {

namespace {

std::atomic<int> streamNice{DefaultStreamThreadNice};

constexpr int LowestPriorityNice = 19;

id_t currentThreadId()
{
    return id_t(::syscall(SYS_gettid));
}

} // namespace

int streamThreadNice()
{
    return streamNice.load();
}

void setStreamThreadNice(int steps)
{
    streamNice.store(std::clamp(steps, 0, LowestPriorityNice));
}

int currentThreadNice()
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 ? nice : 0;
}

bool lowerCurrentThreadPriority(int steps)
{
    if (steps <= 0)
        return true;
    const int target = std::min(LowestPriorityNice, currentThreadNice() + steps);
    // With PRIO_PROCESS and a thread id, Linux sets that thread alone.
    return ::setpriority(PRIO_PROCESS, currentThreadId(), target) == 0;
}

void enterStreamThreadPriority()
{
    // Below the main (GUI) thread, whose id is the process's; a thread started
    // by a stream thread already stands there.
    errno = 0;
    const int gui = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (errno != 0)
        return;
    const int target = std::min(LowestPriorityNice, gui + streamThreadNice());
    const int current = currentThreadNice();
    if (current < target)
        lowerCurrentThreadPriority(target - current);
}

} // namespace brenvik::platform
