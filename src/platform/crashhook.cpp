/*
 * Prepares what a crash dump needs while the program still runs normally, so that the signal
 * handler only has to read it. installCrashHook() encodes the path base into one of two static
 * slots, publishes the slot's index in g_activeBase and registers the handler. On a fault,
 * crashHandler() lets one thread through to writeDump(), which formats path and header in stack
 * buffers and appends the backtrace. deliverDefault() then hands the signal back to the system.
 * crashDumpPath() runs the same path formatting outside a crash.
 */
#include "platform/crashhook.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brenvik::platform {

namespace {

// Everything below the public functions runs inside the signal handler:
// no allocation, no stdio, no Qt, only async-signal-safe system calls.

constexpr std::size_t kBaseMax = 4096;
// The suffix takes 20 characters and a terminator for a four-digit year; the rest leaves room for
// longer years.
constexpr std::size_t kSuffixMax = 32; // "_YYYYMMDD_HHMMSS.dmp" and a terminator
constexpr int kFrameMax = 128;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Two slots so that a later install never rewrites the slot a crash may be reading.
char g_base[2][kBaseMax];
// Index of the slot in g_base that holds the current base; -1 means there is none and no dump is
// written.
std::atomic<int> g_activeBase{-1};
// Kernel id of the thread that claimed the dump, 0 while unclaimed. It is never reset, so a
// process writes at most one dump.
std::atomic<long> g_handlingThread{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free,
              "the handler needs lock-free atomics");

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Appends to a fixed buffer; stops (and stays false) when it would overflow.
struct Text {
    // The buffer belongs to the caller and needs a capacity of at least 1. It holds no terminator
    // until the first successful add().
    char* data;
    std::size_t capacity;
    std::size_t size = 0;
    bool ok = true;

    void add(const char* s, std::size_t n)
    {
        // size stays at or below capacity - 1, so the subtraction cannot wrap. With capacity 512
        // and size 500, 11 more bytes fit and 12 are refused whole, keeping one byte for the
        // terminator.
        if (!ok || n > capacity - 1 - size) {
            ok = false;
            return;
        }
        std::memcpy(data + size, s, n);
        size += n;
        data[size] = '\0';
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    void addChar(char c) { add(&c, 1); }
    // `width` pads with zeros and counts digits only, not the sign: 7 with width 2 gives "07".
    void addDecimal(long long value, int width = 0)
    {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest long long, whose positive
        // value does not fit the signed type.
        unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                        : static_cast<unsigned long long>(value);
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative)
            addChar('-');
        for (int i = n; i < width; ++i)
            addChar('0');
        // The digits were produced lowest first, so they are read backwards.
        while (n > 0)
            addChar(digits[--n]);
    }
    void addHex(std::uintptr_t value)
    {
        static const char hex[] = "0123456789abcdef";
        char digits[2 * sizeof value];
        // Fills from the right and keeps leading zeros, so an address has the same width whatever
        // its value: 16 digits where pointers have 64 bits.
        for (int i = int(sizeof digits) - 1; i >= 0; --i) {
            digits[i] = hex[value & 0xf];
            value >>= 4;
        }
        add("0x", 2);
        add(digits, sizeof digits);
    }
};

struct CivilTime {
    long long year;
    int month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilTime civilFromSeconds(long long seconds)
{
    // Plain arithmetic replaces gmtime_r(), which is not on the list of async-signal-safe
    // functions.
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 gives day 0 and rest
    // -1, which becomes day -1 and rest 86399, or 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468; // days from 0000-03-01 to 1970-01-01
    // An era is 400 years, or 146097 days; the adjustment makes the division round down for
    // negative days too. Day 0 of 1970 becomes 719468, which is era 4 and day 135080 of it.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365: (135080 - 92 + 3 - 0) / 365 gives year 369
    // of the era.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years start in March here, so the leap day comes last and the month lengths follow a fixed
    // pattern. Day 306 gives month 10 counted from March, which is January.
    const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilTime t;
    t.day = int(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    t.month = int(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    // January and February belong to the March-based year before, hence the extra one: 369 + 1600
    // + 1 = 1970.
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = int(rest / 3600);
    t.minute = int(rest / 60 % 60);
    t.second = int(rest % 60);
    return t;
}

// "<base>_YYYYMMDD_HHMMSS.dmp"; false when the base is empty or too long.
bool formatDumpPath(Text& out, const char* base, long long utcSeconds)
{
    if (base == nullptr || base[0] == '\0')
        return false;
    const CivilTime t = civilFromSeconds(utcSeconds);
    out.add(base);
    out.addChar('_');
    out.addDecimal(t.year, 4);
    out.addDecimal(t.month, 2);
    out.addDecimal(t.day, 2);
    out.addChar('_');
    out.addDecimal(t.hour, 2);
    out.addDecimal(t.minute, 2);
    out.addDecimal(t.second, 2);
    out.add(".dmp");
    // A single check is enough, as one refused add() makes all later ones fail too.
    return out.ok;
}

void writeAll(int fd, const char* data, std::size_t size)
{
    // write() may take only part of the data or be interrupted, so the loop resumes from where it
    // stopped. Other errors end it silently, since a crashing process has nobody to report to.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= std::size_t(n);
    }
}

void writeDump(int sig, const siginfo_t* info, long threadId)
{
    // Pairs with the release store in installCrashHook(): once the index is visible, so are the
    // bytes of that slot.
    const int slot = g_activeBase.load(std::memory_order_acquire);
    if (slot < 0)
        return;

    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        now.tv_sec = ::time(nullptr);

    char pathBuffer[kBaseMax + kSuffixMax];
    Text path {pathBuffer, sizeof pathBuffer};
    if (!formatDumpPath(path, g_base[slot], now.tv_sec))
        return;

    // The dump is readable by its owner only, and a symbolic link at that path makes the open
    // fail. A second dump with the same base and second would replace the first.
    const int fd = ::open(pathBuffer, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;

    const CivilTime t = civilFromSeconds(now.tv_sec);
    char headerBuffer[512];
    Text header {headerBuffer, sizeof headerBuffer};
    header.add("Crash dump\nsignal: ");
    header.addDecimal(sig);
    header.addChar(' ');
    header.add(signalName(sig));
    header.add("\ncode: ");
    header.addDecimal(info ? info->si_code : 0);
    header.add("\naddress: ");
    header.addHex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
    header.add("\npid: ");
    header.addDecimal(::getpid());
    header.add("\nthread: ");
    header.addDecimal(threadId);
    header.add("\ntime: ");
    header.addDecimal(t.year, 4);
    header.addChar('-');
    header.addDecimal(t.month, 2);
    header.addChar('-');
    header.addDecimal(t.day, 2);
    header.addChar(' ');
    header.addDecimal(t.hour, 2);
    header.addChar(':');
    header.addDecimal(t.minute, 2);
    header.addChar(':');
    header.addDecimal(t.second, 2);
    header.add(" UTC\nbacktrace:\n");
    // The header goes out before the stack is walked, so a fault during unwinding still leaves the
    // signal and address in the file.
    writeAll(fd, headerBuffer, header.size);

    void* frames[kFrameMax];
    const int count = ::backtrace(frames, kFrameMax);
    // The _fd variant writes straight to the descriptor; backtrace_symbols() would call malloc(),
    // whose lock or heap the crash may have left unusable.
    if (count > 0)
        ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

// Restores the default action and queues the signal; it is delivered (and
// ends the process) as soon as the handler returns and the mask is restored.
void deliverDefault(int sig)
{
    // The handler's mask blocks this signal, so raise() leaves it pending for this thread. The
    // process then ends by the original signal, and its parent sees that signal as the cause.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void crashHandler(int sig, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const long threadId = ::syscall(SYS_gettid);
    long expected = 0;
    // Kernel thread ids are never 0, so 0 can stand for unclaimed. On failure `expected` receives
    // the owner's id, which tells a different thread from the owner itself.
    if (g_handlingThread.compare_exchange_strong(expected, threadId)) {
        writeDump(sig, info, threadId);
    } else if (expected != threadId) {
        // Another thread is writing its dump and will end the process; give it time.
        for (int i = 0; i < 100; ++i) {
            // 100 slices of 100 ms, about ten seconds in all, before this thread goes on to end
            // the process.
            timespec slice {0, 100 * 1000 * 1000};
            ::nanosleep(&slice, nullptr);
        }
    }
    deliverDefault(sig);
    errno = savedErrno;
}

// A stack overflow leaves no room for a handler on the same stack. sigaltstack() applies to the
// calling thread, so this serves the thread that makes the first installCrashHook() call.
void installAlternateStack()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    stack_t current {};
    // SIGSTKSZ need not be a compile-time constant, hence the run-time maximum. A value of 8192
    // gives 32768, so 65536 wins.
    const std::size_t wanted = std::max<std::size_t>(64 * 1024, std::size_t(SIGSTKSZ) * 4);
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)
        && current.ss_size >= wanted)
        return; // someone already gave this thread a big enough one

    stack_t stack {};
    stack.ss_sp = std::malloc(wanted); // kept for the life of the process
    if (stack.ss_sp == nullptr)
        return;
    stack.ss_size = wanted;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0)
        std::free(stack.ss_sp);
}

} // namespace

QString crashDumpBase(const QString& executablePath)
{
    const int nameStart = executablePath.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = executablePath.lastIndexOf(QLatin1Char('.'));
    // Also covers a dot in a folder name: in "/opt/x.y/brenvik" the dot at 8 or lower lies before
    // the name.
    if (dot <= nameStart)
        return executablePath; // no dot in the file name, or a hidden file's leading dot
    const QStringRef suffix = executablePath.midRef(dot + 1);
    if (suffix.isEmpty() || suffix.size() > 4)
        return executablePath;
    bool hasLetter = false;
    for (const QChar c : suffix) {
        const ushort u = c.unicode();
        const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        const bool digit = u >= '0' && u <= '9';
        if (!letter && !digit)
            return executablePath;
        hasLetter = hasLetter || letter;
    }
    // "brenvik-1.0.9" ends in a version number, not an extension.
    return hasLetter ? executablePath.left(dot) : executablePath;
}

QString crashDumpPath(const QString& executablePath, qint64 utcSeconds)
{
    const QByteArray base = QFile::encodeName(crashDumpBase(executablePath));
    // The limit is on encoded bytes, not characters, and matches the one in installCrashHook().
    if (base.size() >= int(kBaseMax))
        return QString();
    char buffer[kBaseMax + kSuffixMax];
    Text path {buffer, sizeof buffer};
    if (!formatDumpPath(path, base.constData(), utcSeconds))
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(path.size)));
}

void installCrashHook(const QString& executablePath)
{
    const QByteArray base = QFile::encodeName(crashDumpBase(executablePath));
    const int current = g_activeBase.load(std::memory_order_acquire);
    // An embedded zero byte would cut the path short once the handler reads it as a C string.
    if (base.isEmpty() || base.size() >= int(kBaseMax) || base.contains('\0')) {
        g_activeBase.store(-1, std::memory_order_release); // no usable path: no dump
    } else {
        // Writes the slot that is not active: -1 and 1 lead to 0, and 0 leads to 1.
        const int slot = current == 0 ? 1 : 0;
        // The extra byte is QByteArray's own terminator; with at most 4095 bytes of path it still
        // fits the slot.
        std::memcpy(g_base[slot], base.constData(), std::size_t(base.size()) + 1);
        g_activeBase.store(slot, std::memory_order_release);
    }

    // Neither this flag nor the slot choice is locked, so calls must not overlap.
    static bool handlersInstalled = false;
    if (handlersInstalled)
        return;
    handlersInstalled = true;

    // Loads the unwinder now; the first backtrace() would otherwise dlopen it.
    void* frame[1];
    ::backtrace(frame, 1);

    installAlternateStack();

    struct sigaction action {};
    action.sa_sigaction = crashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals)
        sigaddset(&action.sa_mask, sig); // a fault inside the handler ends the process at once
    for (const int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
}

} // namespace brenvik::platform
