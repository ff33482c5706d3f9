#pragma once

#include <QString>

namespace brenvik::platform {

// The dump's path without the date suffix: the executable's path with a real
// extension (".exe", ".bin", …) stripped; "/opt/x/brenvik" stays as it is.
QString crashDumpBase(const QString& executablePath);

// Installs the POSIX crash hook (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an
// alternate stack. On a crash it writes "<base>_YYYYMMDD_HHMMSS.dmp" (UTC) with
// async-signal-safe calls only, then lets the default action run.
void installCrashHook(const QString& executablePath);

} // namespace brenvik::platform
