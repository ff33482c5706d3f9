#pragma once

// The reasons of a failed download as the operator reads them (the state
// cell's tool tip, the download dialog's message), shared by the ways that
// can meet them. Technical details go to the debug output, not here.

#include <QString>

namespace downloadreason {

QString noContent();                          // HTTP 204
QString redirected(int status);               // HTTP 3xx
QString httpError(int status);                // any other status; 0: not known
QString nothingCame(int ms);                  // no byte for the inactivity time
QString closedAfter(qint64 received, qint64 announced);
QString noVideo();                            // the body is no media of the asked kind
QString refused(const QString& serviceText);  // the service's own error text
QString tooShort(qint64 receivedMs, qint64 askedMs);
QString tries(const QString& reason, int count);
QString writeFailed(const QString& path, bool diskFull);

} // namespace downloadreason
