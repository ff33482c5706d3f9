#include "platform/crashhook.h"

namespace brenvik::platform {

QString crashDumpBase(const QString& executablePath) { return executablePath; }
void installCrashHook(const QString&) {}

} // namespace brenvik::platform
