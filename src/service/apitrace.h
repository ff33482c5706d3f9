#pragma once

// The API trace: the last 500 lines of API activity, kept in memory.

#include <QString>
#include <QStringList>

// Adds one line "<local time> - <thread id> - <text>"; a text of 151
// characters or more is cut to its first 100 and "[too long]". Any thread.
void apiLog(const QString& text);

// A copy of all lines, oldest first.
QStringList apiTraceLines();
