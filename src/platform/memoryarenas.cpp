/*
 * Tunes glibc's allocator and reads the resident size from /proc.
 */
#include "platform/memoryarenas.h"

#include <cstdio>
#include <cstdlib>

#include <malloc.h>
#include <unistd.h>

namespace brenvik::platform {

void boundMemoryArenas()
{
    if (std::getenv("MALLOC_ARENA_MAX"))
        return;
    mallopt(M_ARENA_MAX, MaxMemoryArenas);
}

void releaseFreeMemory()
{
    malloc_trim(0);
}

long long residentBytes()
{
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    long long pages = 0;
    long long resident = 0;
    // The second field of statm counts resident pages: 1000 pages of 4096 bytes give 4096000.
    const int read = std::fscanf(file, "%lld %lld", &pages, &resident);
    std::fclose(file);
    return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : 0;
}

} // namespace brenvik::platform
