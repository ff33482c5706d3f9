/*
 * Reads and raises the process's limit of open descriptors and counts those in use through
 * /proc/self/fd. freeDescriptors() combines the two, soft limit minus open count, and tells "none
 * left" (0) apart from "cannot be counted" (a huge number).
 */
#include "platform/openfiles.h"

#include <QDebug>

#include <cerrno>
#include <dirent.h>
#include <sys/resource.h>

#include <limits>

namespace brenvik::platform {

OpenFilesLimit openFilesLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    const auto value = [](rlim_t v) {
        // Infinity needs its own case: cast to a signed number it would come out as -1, which here
        // means unknown.
        return v == RLIM_INFINITY ? std::numeric_limits<long long>::max() : static_cast<long long>(v);
    };
    return {value(limit.rlim_cur), value(limit.rlim_max)};
}

OpenFilesLimit raiseOpenFilesLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        qWarning() << "open files: the limit cannot be read";
        return {};
    }
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            qWarning() << "open files: the limit stays at" << static_cast<long long>(before);
    }
    // Read back from the system, so the result is the limit in force whether or not setrlimit
    // succeeded.
    const OpenFilesLimit now = openFilesLimit();
    qDebug() << "open files: limit" << now.soft << "of" << now.hard;
    return now;
}

namespace {

// -1: not counted; `exhausted` says whether for want of a descriptor.
int countOpen(bool* exhausted)
{
    *exhausted = false;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        *exhausted = errno == EMFILE || errno == ENFILE;
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    // The directory's own descriptor is not the process's.
    return count - 1;
}

} // namespace

int openDescriptors()
{
    bool exhausted = false;
    return countOpen(&exhausted);
}

long long freeDescriptors()
{
    bool exhausted = false;
    const int open = countOpen(&exhausted);
    // Opening the directory itself takes a descriptor; failing for want of one proves that none is
    // free.
    if (exhausted)
        return 0;
    const OpenFilesLimit limit = openFilesLimit();
    if (limit.soft < 0 || open < 0)
        return std::numeric_limits<long long>::max();
    // With a soft limit of 1024 and 24 descriptors open, 1000 are free.
    return limit.soft - open;
}

} // namespace brenvik::platform
