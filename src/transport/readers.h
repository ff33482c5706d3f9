#pragma once

// Every reader of outside input, in one table: the name of its thread and
// its bounds. Each reader takes its bounds from its row; the tests' readers
// table walks the same rows.

#include "transport/maxima.h"
#include "transport/threadnames.h"

#include <QtGlobal>

namespace transport {

// What every HTTP reader keeps on a reply's head, as the bytes arrive.
inline constexpr int MaxHeadLineBytes = 8 * 1024;      // the status line and each header line
inline constexpr int MaxHeadBytes = 64 * 1024;         // all lines of one head
inline constexpr int MaxHeadLines = 200;
inline constexpr int MaxInterimReplies = 4;            // 1xx heads before the final one

// What a camera's stream may carry: a few times the highest bit rate a
// camera sends, per second of media time, on top of what one access unit
// (an 8K key frame) may hold before any media time has passed. Both stream
// threads keep it as the bytes come; a download's body is bounded by it for
// the piece's length.
inline constexpr qint64 MaxMediaBytesPerSecond = 4 * maxima::StreamBitsPerSecond / 8;
inline constexpr qint64 MediaBytesBeforeTime = 32 * 1024 * 1024;
inline constexpr qint64 maxMediaBytes(qint64 mediaMs)
{
    return MediaBytesBeforeTime + MaxMediaBytesPerSecond * mediaMs / 1000;
}

enum class Reader {
    WebApi,
    OnlineEvents,
    SoftwareStream,
    GpuStream,
    AnalyticsFeed,
    Download,
    Update,
    RelayServer,
    RelayClient,
    Intercom,
    History,
};

struct ReaderBounds
{
    Reader reader;
    const char* thread;          // the name of the thread it reads on
    const char* what;            // the reader, as logs and tests name it
    bool http;                   // reads through the HTTP transport
    int connectMs;               // to the peer's connection; 0: none of its own
    int headMs;                  // from the request to the reply's head; 0: none
    int idleMs;                  // no byte for this long ends the transfer; 0: none
    int wholeMs;                 // the whole transfer; 0: none (streams, long polls)
    qint64 bodyBytes;            // counted after decompression; 0: bounded by rate instead
    qint64 readBufferBytes;      // what may wait unread before TCP holds the peer back
    int redirects;               // followed; 0: none
};

const ReaderBounds& bounds(Reader reader);
// Every row, in the order of `Reader`.
const ReaderBounds* readersBegin();
const ReaderBounds* readersEnd();

} // namespace transport
