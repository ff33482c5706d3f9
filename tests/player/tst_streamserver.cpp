// The stand-in's HTTP-FLV stream server, read over real sockets on 127.0.0.1.

#include "support/testenvironment.h"

#include "standin/streamserver.h"
#include "support/streampeer.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

// Sends raw HTTP requests to the stream server and compares the bytes that come back with the
// clips it was given. Most cases set the server's lead or a script first, fetch one stream, parse
// the body with FlvClip and check it tag by tag against withSound_ or videoOnly_, loaded from the
// same media files. The lead decides how far ahead of real time the server sends, so a large one
// delivers seconds of stream at once. All cases share one server, and cleanup puts its settings
// back for the next. The socket calls in fetch block the test's thread, so the server has to run
// on another.
QString mediaPath(const char* name)
{
    return QStringLiteral(BRENVIK_MEDIA_DIR "/") + QLatin1String(name);
}

// The status stays 0 and both parts stay empty when the connection fails or no complete head
// arrives, so comparing the status catches those too.
struct HttpReply
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Sends `request` and reads until `bodyBytes` of body arrived or the server closed.
HttpReply fetch(quint16 port, const QByteArray& request, qint64 bodyBytes = -1, int timeoutMs = 10000)
{
    HttpReply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return reply;
    socket.write(request);
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // The body starts four bytes behind `end`: with the blank line found at 100 and 50 bytes
        // wanted, reading stops once 154 have arrived. The result can hold more than was asked
        // for. With -1 the size never ends the loop, just the server's close or the timeout.
        const int end = data.indexOf("\r\n\r\n");
        if (end >= 0 && bodyBytes >= 0 && data.size() - end - 4 >= bodyBytes)
            break;
        // A wait that merely timed out also returns false, so the socket's state decides whether
        // the server has closed. The short waits let the loop check the overall timeout.
        if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        data += socket.readAll();
    }
    // Picks up what was still buffered when the loop ended on a closed connection.
    data += socket.readAll();
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    reply.head = data.left(end);
    reply.body = data.mid(end + 4);
    // In "HTTP/1.1 200 OK" the three digits of the status start at index 9.
    reply.status = reply.head.mid(9, 3).toInt();
    return reply;
}

QByteArray get(const QString& target)
{
    return "GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

} // namespace

class TestStreamServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(runner_.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(runner_.errorString()));
        // Camera 5 is served the clip with sound; camera 6 keeps the one without, as the live rows
        // expect.
        runner_.server()->setCameraSound(5, true);
        QVERIFY(withSound_.load(mediaPath("av.flv"), nullptr));
        QVERIFY(videoOnly_.load(mediaPath("video.flv"), nullptr));
    }
    void cleanupTestCase() { runner_.stop(); }
    void init()
    {
        isolation_.begin();
        runner_.server()->clearRequests();
    }
    void cleanup()
    {
        StreamServer* server = runner_.server();
        QString left;
        // The outcome is kept and checked last: a failing QVERIFY2 returns at once, and the
        // settings below would then leak into the next case.
        const bool idle = isolation_.end(&left, {brenvik::test::streamPeer(server)});
        server->setLeadMs(1000);
        server->setStalled(false);
        server->setNextScript(StreamScript());
        server->setCameraOffline(99, false);
        QVERIFY2(idle, qPrintable(left));
    }

    // Past the end of the clip the loop goes on with later time stamps and no new headers.
    void liveLoopsWithContinuingTimeStamps_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<bool>("sound");
        QTest::newRow("with sound") << 5 << true;
        QTest::newRow("video only") << 6 << false;
    }
    void liveLoopsWithContinuingTimeStamps()
    {
        QFETCH(int, camera);
        QFETCH(bool, sound);
        const FlvClip& clip = sound ? withSound_ : videoOnly_;
        // At real pace two loops of the 10 s clip would take 20 s, past the 10 s that fetch
        // allows.
        runner_.server()->setLeadMs(int(clip.durationMs) * 2 + 500); // two loops at once
        // The file header and header tags count once, the media tags twice, because a new loop
        // must not repeat the headers.
        qint64 twoLoops = clip.fileHeader.size() + clip.headerTags.size();
        for (const FlvClip::Tag& tag : clip.media)
            twoLoops += 2 * tag.bytes.size();

        const HttpReply reply = fetch(runner_.server()->port(), get(QStringLiteral("/live/%1.flv").arg(camera)), twoLoops);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.head.contains("Content-Type: video/x-flv"));
        QVERIFY(!reply.head.contains("Content-Length"));
        QVERIFY(reply.body.size() >= twoLoops);

        FlvClip got;
        // Cut to exactly two loops, which ends on a tag boundary; the start of a third loop may
        // have come along.
        QVERIFY(got.parse(reply.body.left(int(twoLoops)), nullptr));
        QCOMPARE(got.fileHeader, clip.fileHeader);
        QCOMPARE(got.headerTags, clip.headerTags);
        QCOMPARE(got.media.size(), 2 * clip.media.size());
        quint32 lastVideo = 0;
        for (int i = 0; i < got.media.size(); ++i) {
            const FlvClip::Tag& tag = got.media.at(i);
            const FlvClip::Tag& source = clip.media.at(i % clip.media.size());
            // The second loop goes on from the clip's length: with 10 000 ms, a tag at 40 comes
            // again at 10 040.
            QCOMPARE(tag.timestamp, source.timestamp + (i >= clip.media.size() ? clip.durationMs : 0));
            // The first 11 bytes are the FLV tag header, which holds the time stamp and so differs
            // between loops.
            QCOMPARE(tag.bytes.mid(11), source.bytes.mid(11)); // payload untouched
            if (tag.type == 9) {
                QVERIFY(i == 0 || tag.timestamp > lastVideo);
                lastVideo = tag.timestamp;
            }
        }
    }

    void archiveFromAKeyFrameToTheEnd()
    {
        const qint64 ts = 1700000004; // 4 s into the 10 s clip
        // 1700000004000 modulo the clip's 10 000 ms gives 4000.
        const quint32 position = quint32((ts * 1000) % videoOnly_.durationMs);
        const int first = videoOnly_.keyFrameIndexAt(position);
        // A key frame at index 0 would make this a plain playback from the start and prove nothing
        // about seeking.
        QVERIFY(first > 0);
        // More than the whole clip, so the rest of it is sent without pacing.
        runner_.server()->setLeadMs(20000);
        const HttpReply reply = fetch(runner_.server()->port(), get(QStringLiteral("/archive/6.flv?ts=%1").arg(ts)));
        QCOMPARE(reply.status, 200);
        // "Content-Length: " is 16 characters long; the value runs up to the carriage return.
        const QByteArray length = reply.head.mid(reply.head.indexOf("Content-Length: ") + 16).split('\r').first();
        QCOMPARE(length.toLongLong(), qint64(reply.body.size())); // and then the server closed

        FlvClip got;
        QVERIFY(got.parse(reply.body, nullptr));
        QCOMPARE(got.media.size(), videoOnly_.media.size() - first);
        QVERIFY(got.media.first().keyFrame);
        QCOMPARE(got.media.first().timestamp, 0u);
        // Time stamps count from the key frame the reply starts with: if that stood at 4000 and
        // the last tag at 9960, the last one would arrive as 5960.
        QCOMPARE(got.media.last().timestamp, videoOnly_.media.last().timestamp - videoOnly_.media.at(first).timestamp);
    }

    // A script moves the time stamps of the next stream only, in 32 bits, and
    // can leave out the archive's length.
    void scriptedStream()
    {
        StreamScript script;
        // This is 4294966296, so the tag at 1000 ms reaches 2^32 and is sent as 0.
        script.firstTimestampMs = 0xffffffffu - 999; // wraps 1 s in
        script.jumps = {{2000, -5000}};
        script.withoutLength = true;
        runner_.server()->setNextScript(script);
        runner_.server()->setLeadMs(20000);
        const qint64 ts = 1700000000; // the start of the clip
        const HttpReply reply = fetch(runner_.server()->port(), get(QStringLiteral("/archive/6.flv?ts=%1").arg(ts)));
        QCOMPARE(reply.status, 200);
        QVERIFY(!reply.head.contains("Content-Length"));
        FlvClip got;
        QVERIFY(got.parse(reply.body, nullptr));
        QCOMPARE(got.media.size(), videoOnly_.media.size());
        for (int i = 0; i < got.media.size(); ++i) {
            const qint64 at = videoOnly_.media.at(i).timestamp;
            // Worked out in signed 64 bits and cut to 32 afterwards, as the jump can lead back
            // below the wrap: the tag at 1999 is sent as 999, the one at 2000 as 4294963296.
            const qint64 expected = qint64(script.firstTimestampMs) + at + (at >= 2000 ? -5000 : 0);
            QCOMPARE(got.media.at(i).timestamp, quint32(quint64(expected) & 0xffffffffu));
        }
        // The next one plays plainly.
        const HttpReply plain = fetch(runner_.server()->port(), get(QStringLiteral("/archive/6.flv?ts=%1").arg(ts)));
        // The script was used up by the first request, so the length is back and the time stamps
        // start at 0.
        QVERIFY(plain.head.contains("Content-Length"));
        QVERIFY(got.parse(plain.body, nullptr));
        QCOMPARE(got.media.first().timestamp, 0u);
    }

    // A stall holds the stream back, then what fell due comes at once.
    void scriptedStall()
    {
        StreamScript script;
        script.stalls = {{1000, 1500}};
        runner_.server()->setNextScript(script);
        // Without a lead, tags leave when they fall due, which makes the elapsed time meaningful.
        runner_.server()->setLeadMs(0);
        QElapsedTimer timer;
        timer.start();
        const qint64 ts = 1700000000;
        // Everything up to the tags due at 1.5 s, a point inside the stall; fetch returns as soon
        // as that much has arrived.
        const qint64 firstSecondAndAHalf = [&] {
            qint64 bytes = videoOnly_.fileHeader.size() + videoOnly_.headerTags.size();
            for (const FlvClip::Tag& tag : videoOnly_.media)
                bytes += tag.timestamp <= 1500 ? tag.bytes.size() : 0;
            return bytes;
        }();
        const HttpReply reply = fetch(runner_.server()->port(), get(QStringLiteral("/archive/6.flv?ts=%1").arg(ts)),
                                      firstSecondAndAHalf);
        QVERIFY(reply.body.size() >= firstSecondAndAHalf);
        // Due at 1.5 s without the stall, held back until it ends at 2.5 s.
        QVERIFY2(timer.elapsed() >= 2400, qPrintable(QString::number(timer.elapsed())));
    }

    // Sequence headers behind the first media tag stay where they stand; an
    // archive start past one begins with it.
    void midStreamHeadersStayInPlace()
    {
        // Builds a clip played twice with its video sequence header repeated in between, the
        // second half moved on by the clip's length.
        QByteArray data = videoOnly_.fileHeader + videoOnly_.headerTags;
        for (const FlvClip::Tag& tag : qAsConst(videoOnly_.media))
            data += tag.bytes;
        // The clip's video sequence header, the last of its header tags.
        QByteArray header;
        for (int pos = 0; pos + 11 <= videoOnly_.headerTags.size();) {
            const char* p = videoOnly_.headerTags.constData() + pos;
            // An FLV tag has its type in byte 0 and a 24-bit big-endian data size in bytes 1 to 3.
            // With 11 bytes of tag header in front and a 4-byte size behind, a tag of 300 data
            // bytes takes 315.
            const int size = (quint8(p[1]) << 16) | (quint8(p[2]) << 8) | quint8(p[3]);
            if ((quint8(p[0]) & 0x1f) == 9)
                header = videoOnly_.headerTags.mid(pos, 11 + size + 4);
            pos += 11 + size + 4;
        }
        QVERIFY(!header.isEmpty());
        FlvClip::setTimestamp(&header, videoOnly_.durationMs);
        data += header;
        for (const FlvClip::Tag& tag : qAsConst(videoOnly_.media)) {
            QByteArray bytes = tag.bytes;
            FlvClip::setTimestamp(&bytes, videoOnly_.durationMs + tag.timestamp);
            data += bytes;
        }
        FlvClip clip;
        QVERIFY(clip.parse(data, nullptr));
        QVERIFY(clip.hasMidHeaders);
        QCOMPARE(clip.headerTags, videoOnly_.headerTags);
        // Both halves plus the header between them, which counts as a media tag at index `middle`.
        QCOMPARE(clip.media.size(), 2 * videoOnly_.media.size() + 1);
        const int middle = videoOnly_.media.size();
        QVERIFY(clip.media.at(middle).header);
        QVERIFY(!clip.media.at(middle).keyFrame);
        // The header has the same time stamp but is no key frame, so the search lands on the
        // picture behind it.
        QCOMPARE(clip.keyFrameIndexAt(videoOnly_.durationMs), middle + 1);
        QCOMPARE(clip.headersAt(0), clip.headerTags);
        // Starting behind the repeated header needs it as well, so the headers for that position
        // are longer than those of the clip's start.
        QVERIFY(clip.headersAt(middle + 1).size() > clip.headerTags.size());
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown path") << get("/live/5.mp4") << 404;
        QTest::newRow("archive without ts") << get("/archive/5.flv") << 400;
        // Speed 0 lies outside the range too and must be refused before anything is paced by it.
        QTest::newRow("archive with a bad speed") << get("/archive/5.flv?ts=10&speed=0") << 400;
        // The program's speeds run from 1/16 (played by the archive table's slowest row) to 16.
        QTest::newRow("archive slower than x1/16") << get("/archive/5.flv?ts=10&speed=0.06") << 400;
        QTest::newRow("archive faster than x16") << get("/archive/5.flv?ts=10&speed=16.5") << 400;
        QTest::newRow("offline camera") << get("/live/99.flv") << 404;
        QTest::newRow("POST") << QByteArray("POST /live/5.flv HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 405;
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
        // No blank line ever ends this head, so the server has to refuse it by its size.
        QTest::newRow("endless header") << "GET /live/5.flv HTTP/1.1\r\nX: " + QByteArray(20000, 'a') << 431;
    }
    void refusedRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        // Set for each row, though just the row asking for camera 99 depends on it; cleanup brings
        // the camera back.
        runner_.server()->setCameraOffline(99, true);
        QCOMPARE(fetch(runner_.server()->port(), request).status, status);
    }

    // Clients that vanish or never read do not hold up the others.
    void clientsThatVanishOrStall()
    {
        StreamServer* server = runner_.server();
        // Connections of earlier cases may still be closing, and the counts below are exact.
        QTRY_COMPARE(server->clientCount(), 0);
        server->setLeadMs(60000); // the stalled client's buffer fills up to the bound
        QTcpSocket stalled;
        // Qt then takes no more than one byte from the system, and nobody reads it, so the
        // server's data backs up.
        stalled.setReadBufferSize(1);
        stalled.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(stalled.waitForConnected(3000));
        stalled.write(get("/live/5.flv"));
        QTRY_COMPARE(server->clientCount(), 1);
        {
            QTcpSocket gone;
            gone.connectToHost(QHostAddress::LocalHost, server->port());
            QVERIFY(gone.waitForConnected(3000));
            gone.write(get("/live/6.flv"));
            QVERIFY(gone.waitForReadyRead(3000));
            // Drops the connection at once, while the server is still sending to it.
            gone.abort();
        }
        server->setLeadMs(1000);
        // Position 9000 ms of the 10 s clip leaves about its last second, so the reply is short
        // and ends by itself.
        const HttpReply reply = fetch(server->port(), get("/archive/6.flv?ts=9"));
        QCOMPARE(reply.status, 200);
        QTRY_COMPARE(server->clientCount(), 1); // only the stalled one is left
        // The stalled client has to go as well, so that a connection with unsent data is seen to
        // be released.
        stalled.abort();
        QTRY_COMPARE(server->clientCount(), 0);
    }

private:
    StreamServerThread runner_;
    FlvClip withSound_;
    FlvClip videoOnly_;
    brenvik::test::CaseIsolation isolation_;
};

BRENVIK_TEST_MAIN(TestStreamServer)
#include "tst_streamserver.moc"
