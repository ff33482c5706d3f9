#pragma once

// Archive download bodies of the stand-in: an FLV piece of the asked length
// (a clip looped with continuing time stamps) and scripted replies for the
// download paths, as a misbehaving service sends them: pace, status (an
// error page with 200, a redirect, 204), a body without a length or in
// chunks, a drop or a stall half-way.

#include "standin/standinserver.h"
#include "standin/streamserver.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

struct DownloadReply
{
    int status = 200;
    QByteArray contentType = "video/x-flv";
    QByteArray body;
    bool withLength = true;     // Content-Length: the whole body (also when dropped early); else close-delimited
    bool chunked = false;       // in chunks of chunked transfer coding (no Content-Length)
    QByteArray location;        // a Location header (redirects)
    int chunkBytes = 0;         // 0: all at once; else this many every chunkIntervalMs
    int chunkIntervalMs = 10;
    qint64 dropAfter = -1;      // close the connection after this many body bytes (as coded, when chunked)
    qint64 stallAfter = -1;     // send nothing more after this many body bytes, stay open
    int padHeaderLines = 0;     // this many filler header lines in front of the rest
    // The body again and again, as fast as TCP takes it, never ended; an FLV
    // body as one piece that goes on: its head once, its media tags looped
    // with time stamps that go on.
    bool endless = false;
    bool frozen = false;        // endless FLV: every media tag stamped 0, a clock that never goes on
};

// `durationMs` of the clip: its header and sequence headers once, then its media
// tags again and again, each loop's time stamps following the last.
QByteArray loopedFlv(const FlvClip& clip, quint32 durationMs);

// The download paths that "/api/getDownloadURL" hands out, for every camera
// of `cameras`: "/download/<id>.flv" as the camera's clip (with sound or
// without) looped for the "duration" minutes asked (at most an hour), and
// "/download/<id>.mp4" as the MP4 file at `mp4Path` looped by ffmpeg to the
// minutes asked (made once per length), both with Content-Length.
// `prepareMs`: how long the service takes to cut a piece before it answers.
bool serveDemoDownloads(StandinServer* server, const QJsonArray& cameras, const QString& withSoundPath,
                        const QString& videoOnlyPath, const QString& mp4Path, QString* error = nullptr,
                        int prepareMs = 0);

// The n-th request of `path` gets replies[n] (the last one once they run out).
void serveDownload(StandinServer* server, const QString& path, const QList<DownloadReply>& replies);
