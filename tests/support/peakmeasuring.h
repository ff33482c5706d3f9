#pragma once

#include <QProcessEnvironment>

namespace brenvik::test {

// This process's environment for a child whose peak memory is measured: the
// address checks hold freed memory back (256 MB by default) before reuse, so
// the child's hold is kept small and its peak stays that of the memory in use.
inline QProcessEnvironment peakMeasuringEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString checks = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (checks.isEmpty() ? QString() : checks + QLatin1Char(':')) + QStringLiteral("quarantine_size_mb=4"));
    return env;
}

} // namespace brenvik::test
