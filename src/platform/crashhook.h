#pragma once

#include <QString>
#include <QtGlobal>

namespace brenvik::platform {

// The dump's path without the date suffix: the executable's path with a real
// extension (".exe", ".bin", …) stripped; "/opt/x/brenvik" stays as it is.
QString crashDumpBase(const QString& executablePath);

// The full dump path for a crash at `utcSeconds` (seconds since 1970-01-01 UTC),
// built by the same code the signal handler uses.
QString crashDumpPath(const QString& executablePath, qint64 utcSeconds);

// Installs the POSIX crash hook (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an
// alternate stack. On a crash it writes "<base>_YYYYMMDD_HHMMSS.dmp" (UTC) with
// async-signal-safe calls only, then lets the default action run.
// Calling it again only replaces the executable path.
void installCrashHook(const QString& executablePath);

} // namespace brenvik::platform
