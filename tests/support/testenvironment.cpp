/*
 * Points the test process away from the user's settings, desktop services and display, through
 * environment variables and QSettings paths under one temporary folder, and reads the process's
 * memory figures. prepareEnvironment() has to run before the application object and the first
 * QSettings are made, since they take these values then. The memory figures are in KiB, and how
 * the heap is counted depends on the build.
 */
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define BRENVIK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested because a compiler without __has_feature could not parse the call in the same condition.
#define BRENVIK_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef BRENVIK_ADDRESS_SANITIZER
// The sanitizer's runtime has it (not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace brenvik::test {

namespace {
QTemporaryDir* scratch()
{
    // Lives for the whole process; removed at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/brenvik-test-XXXXXX"));
    return &dir;
}
} // namespace

QString scratchDir() { return scratch()->path(); }
QString userConfigDir() { return scratchDir() + QStringLiteral("/config"); }
QString systemConfigDir() { return scratchDir() + QStringLiteral("/xdg"); }

void prepareEnvironment()
{
    QDir().mkpath(userConfigDir());
    QDir().mkpath(systemConfigDir());
    qputenv("XDG_CONFIG_HOME", userConfigDir().toUtf8());
    qputenv("XDG_CONFIG_DIRS", systemConfigDir().toUtf8());
    // No test reaches the developer's desktop secret store; the one keyring
    // test runs under its own bus and says so.
    if (!qEnvironmentVariableIsSet("BRENVIK_EXPECT_KEYRING") && !qEnvironmentVariableIsSet("BRENVIK_PRIVATE_BUS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brenvik-bus");
    // Nor the developer's sound server; the sound tests run a private one.
    if (!qEnvironmentVariableIsSet("BRENVIK_PULSE_SINK") && !qEnvironmentVariableIsSet("PULSE_SERVER"))
        qputenv("PULSE_SERVER", "unix:/nonexistent/brenvik-pulse");
    // An empty value counts as unset here, while a platform chosen by the caller stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, userConfigDir());
        QSettings::setPath(format, QSettings::SystemScope, systemConfigDir());
    }
}

void clearSettings()
{
    for (const QString& path : {userConfigDir(), systemConfigDir()}) {
        QDir dir(path);
        dir.removeRecursively();
        QDir().mkpath(path);
    }
}

bool serversRequired()
{
    return qEnvironmentVariableIsSet("CI") || qEnvironmentVariableIsSet("BRENVIK_REQUIRE_SERVERS");
}

ScopedTimeZone::ScopedTimeZone(const QByteArray& zone)
    : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", zone);
    tzset();
}

// An unset TZ means the system's zone and an empty one UTC, so had_ tells the two apart; tzset()
// makes the C library take up the restored value.
ScopedTimeZone::~ScopedTimeZone()
{
    if (had_)
        qputenv("TZ", saved_);
    else
        qunsetenv("TZ");
    tzset();
}

namespace {

// A "Key:   1234 kB" line of /proc/self/status; 0 without it.
qint64 statusKiB(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // For the key "VmHWM:" and the line "VmHWM:   1234 kB" the rest is trimmed to "1234 kB",
        // and its first word gives 1234.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

qint64 peakResidentKiB()
{
    return statusKiB("VmHWM:");
}

qint64 residentKiB()
{
    return statusKiB("VmRSS:");
}

// Writing 5 to clear_refs brings the kernel's peak down to the present resident size; where the
// file can't be opened, the earlier peak stays and is returned.
qint64 resetPeakResidentKiB()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
    return peakResidentKiB();
}

qint64 heapInUseKiB()
{
#ifdef BRENVIK_ADDRESS_SANITIZER
    return qint64(__sanitizer_get_current_allocated_bytes() / 1024);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    const struct mallinfo2 info = mallinfo2();
    // Blocks mapped on their own (hblkhd) are not part of uordblks, so large allocations would be
    // missed without the sum.
    return qint64((info.uordblks + info.hblkhd) / 1024);
#else
    return residentKiB();
#endif
}

int sanitizerSlowdown()
{
#ifdef BRENVIK_ADDRESS_SANITIZER
    return 5;
#else
    return 1;
#endif
}

qint64 heldFreedMemoryKiB()
{
#ifdef BRENVIK_ADDRESS_SANITIZER
    // 256 MiB given in KiB, 262144: the sanitizer's default hold on freed memory.
    return 256 * 1024;
#else
    return 0;
#endif
}

} // namespace brenvik::test
