#pragma once

// The live counts of each camera's counting module, kept while the program
// runs: a counter that a reconnect, a reopen, new module settings, another
// tile or a grid change makes again starts from where the camera's last one
// stood. Keyed by camera id and algorithm name. Any thread.

#include <QString>
#include <QtGlobal>

namespace counting {

struct LiveCounts
{
    qint64 in = 0;
    qint64 out = 0;
};

// The counts last stored for the camera's module (zeros when none).
LiveCounts storedLiveCounts(int cameraId, const QString& algorithm);
void storeLiveCounts(int cameraId, const QString& algorithm, const LiveCounts& counts);
// Forgets every camera's counts; for tests.
void clearLiveCounts();

} // namespace counting
