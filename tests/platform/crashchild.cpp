// Installs the crash hook for the given executable paths (in order, as the
// program does at start-up) and then crashes the way the first argument says.
// Before crashing, the crashing thread writes "tid <id>" to standard output.
//
//   crashchild segv|bus|ill|fpe|raise|abort|thread|overflow <path> [<path>...]

#include "platform/crashhook.h"

#include <QByteArray>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

volatile int g_zero = 0;
volatile int* volatile g_null = nullptr;
volatile bool g_stopRecursion = false;

void announceThread()
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "tid %ld\n", long(::syscall(SYS_gettid)));
    if (::write(STDOUT_FILENO, line, std::size_t(n)) != n)
        std::_Exit(3);
}

// The faults are meant: a build with the undefined-behaviour checks must still
// reach the signal, not stop at the check's report.
#define BRENVIK_REAL_FAULT __attribute__((no_sanitize("undefined")))

BRENVIK_REAL_FAULT void nullWrite() { *g_null = 1; }

int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    if (g_stopRecursion)
        return 0;
    return recurse(depth + 1) + frame[0];
}

void busError()
{
    // Reading a mapped page past the end of an empty file raises SIGBUS.
    const int fd = ::memfd_create("crashchild", 0);
    if (fd < 0)
        std::raise(SIGBUS);
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED)
        std::raise(SIGBUS);
    volatile char c = *static_cast<volatile char*>(page);
    (void)c;
    std::raise(SIGBUS);
}

BRENVIK_REAL_FAULT void crash(const char* mode)
{
    announceThread();
    if (std::strcmp(mode, "segv") == 0) {
        nullWrite();
    } else if (std::strcmp(mode, "bus") == 0) {
        busError();
    } else if (std::strcmp(mode, "ill") == 0) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_trap(); // ud2
#endif
        std::raise(SIGILL);
    } else if (std::strcmp(mode, "fpe") == 0) {
        volatile int x = 1 / g_zero; // traps on x86; other machines get the raise below
        (void)x;
        std::raise(SIGFPE);
    } else if (std::strcmp(mode, "raise") == 0) {
        std::raise(SIGSEGV); // sent, not a fault: returning from the handler would not end the process
    } else if (std::strcmp(mode, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(mode, "overflow") == 0) {
        recurse(0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    for (int i = 2; i < argc; ++i)
        brenvik::platform::installCrashHook(QFile::decodeName(QByteArray(argv[i])));

    const char* mode = argv[1];
    if (std::strcmp(mode, "thread") == 0) {
        std::thread worker([] { crash("segv"); });
        worker.join();
    } else {
        crash(mode);
    }
    return 1; // still alive: the crash did not happen
}
