#pragma once

// The trust store handed to libavformat's TLS for streams and downloads:
// the system's CA bundle of this machine, or one a test sets.

#include <QString>

namespace brenvik::platform {

// The CA bundle path; empty when the machine has none readable.
QString trustFile();
void setTrustFile(const QString& path);

} // namespace brenvik::platform
