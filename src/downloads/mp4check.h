#pragma once

// Checks a finished MP4 file before it takes its final name: its top-level
// boxes are whole (a body cut short leaves the last one open), one of them
// is "moov", and libavformat reads a video stream and the length from it.

#include <QString>

#include <cstdint>

class QIODevice;

struct Mp4Check
{
    QString error;          // empty: the file is whole
    int64_t durationMs = 0; // the longest stream's length
    // A file that ends inside its last box, behind its "moov": the length of
    // the samples that came whole (-1: not such a file).
    int64_t wholeMs = -1;
};

// The top-level boxes of `device` from its start; an error text, or empty.
// `cutAfterMoov`: the device ends inside its last box, and "moov" came before.
QString checkMp4Boxes(QIODevice* device, bool* cutAfterMoov = nullptr);
Mp4Check checkMp4File(const QString& path);

// True when `receivedMs` falls clearly short of `askedMs` (0: not known).
bool pieceShort(int64_t receivedMs, int64_t askedMs);
