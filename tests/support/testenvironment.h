#pragma once

#include <QApplication>
#include <QString>
#include <QtGlobal>
#include <QtTest>

namespace brenvik::test {

// Gives this test process its own temporary folders for every settings
// scope and XDG_CONFIG_HOME, and the offscreen platform. Call before the
// application object exists.
void prepareEnvironment();

// The temporary folder of this process (settings live below it).
QString scratchDir();
// Where the user-scope and system-scope settings files of this process live.
QString userConfigDir();
QString systemConfigDir();

// Removes every settings file of this process (between test cases).
void clearSettings();

// Under CI (CI or BRENVIK_REQUIRE_SERVERS set) the servers that
// scripts/install-deps installs must start: their absence fails, not skips.
bool serversRequired();

// The process's peak resident size (VmHWM) in KiB, 0 where /proc has none.
qint64 peakResidentKiB();
// The process's present resident size (VmRSS) in KiB, 0 where /proc has none.
qint64 residentKiB();
// The bytes the process's allocator has handed out and not had back, in
// KiB: what the program holds, without the freed memory the allocator keeps
// for its threads' arenas (the resident size where the allocator tells none).
qint64 heapInUseKiB();
// Starts the peak anew from the present size, which it returns.
qint64 resetPeakResidentKiB();
// What the allocator may keep of freed memory beyond a plain build: under
// AddressSanitizer freed blocks wait in its quarantine (256 MiB unless
// ASAN_OPTIONS says otherwise) before their pages are used again, so a
// bound on the peak adds this; 0 elsewhere.
qint64 heldFreedMemoryKiB();
// How many times the processor time of work on one thread may grow under
// AddressSanitizer (its allocator poisons, fills and maps what it hands out,
// a thread it starts maps its own shadow): 5 there, 1 elsewhere.
int sanitizerSlowdown();

// The process's time zone (TZ) for its lifetime; the former one after.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const QByteArray& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    QByteArray saved_;
    bool had_ = false;
};

} // namespace brenvik::test

// Skips the test for a missing server, program or facility; fails it where
// they must be there (serversRequired()).
#define BRENVIK_SKIP_OR_FAIL(why)                                      \
    do {                                                                \
        if (brenvik::test::serversRequired())                           \
            QFAIL(why);                                                 \
        QSKIP(why);                                                     \
    } while (false)

#define BRENVIK_TEST_MAIN(TestObject)                                   \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        brenvik::test::prepareEnvironment();                            \
        QApplication app(argc, argv);                                   \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }
