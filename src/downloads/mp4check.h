#pragma once

// Checks a finished MP4 file before it takes its final name: its top-level
// boxes are whole (a body cut short leaves the last one open), one of them
// is "moov", and libavformat reads a video stream and the length from it.

#include <QByteArray>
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

// Follows the top-level boxes of an MP4 body as it arrives, so that a body
// that runs on past its file is known to be whole where the file ends: at a
// box boundary once "moov" and "mdat" have both come whole (a fragmented
// file, with "moof", is whole only at the body's end).
class Mp4BoxWalk
{
public:
    // How many of `size` bytes belong to the file; the rest lies past its end.
    qint64 feed(const char* data, qint64 size);
    bool whole() const { return whole_; }
    // The file's size once its last box has begun (-1: not known yet).
    qint64 expectedBytes() const;

private:
    QByteArray head_;          // the head of the box being read, until it is whole
    qint64 pos_ = 0;           // bytes of the file so far
    qint64 boxEnd_ = 0;        // where the box being read ends (-1: at the body's end)
    QByteArray boxType_;
    bool moov_ = false;
    bool mdat_ = false;
    bool fragmented_ = false;
    bool whole_ = false;
};

// True when `receivedMs` falls clearly short of `askedMs` (0: not known).
bool pieceShort(int64_t receivedMs, int64_t askedMs);
