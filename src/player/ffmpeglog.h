#pragma once

// FFmpeg's own log lines reach the program's debug output through one
// callback: secrets in URLs masked as every log line masks them, and at most
// a burst of lines at a time, so that a stream whose every frame makes the
// decoder complain cannot flood the output. Lines held back are counted and
// the count is written with the next line let through.

#include <QString>

#include <functional>

namespace ffmpeglog {

// Lines let through in one burst, and how fast the allowance refills.
constexpr int BurstLines = 20;
constexpr int LinesPerSecond = 5;

// Installs the callback (once; later calls do nothing).
void install();

// Where the lines go (default: qDebug); tests watch them here. Null restores the default.
void setOutput(std::function<void(const QString& line)> output);

} // namespace ffmpeglog
