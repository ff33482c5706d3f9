// The HTTP transport against real peers on 127.0.0.1: requests leave as
// given, whole bodies arrive whole, every hostile reply ends with its own
// kind of failure within its bound, a give-up closes the connection at
// once, and a slow reader holds a fast peer back by its read buffer.

#include "transport/httptransfer.h"
#include "transport/hostilepeer.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QSemaphore>

#include <thread>

using brenvik::test::Hostile;
using brenvik::test::HostilePeer;
using brenvik::test::PeerReply;
using brenvik::test::PeerRequest;
using transport::Failure;
using transport::HttpRequest;
using transport::HttpTransfer;
using transport::TransferLimits;

// Each case hands the peer a function that makes its reply, runs an HttpTransfer with start() and
// readAll() or read(), then compares the transfer's result with what the peer recorded. The reply
// function runs on the peer's thread and is swapped from the test's thread, so answerMutex_ guards
// it. One peer serves the whole run: it must listen before a case asks for its port, and its
// counters go back to zero only after its connections have closed. The two enums are registered as
// metatypes because they travel through test data columns.
Q_DECLARE_METATYPE(Hostile)
Q_DECLARE_METATYPE(transport::Failure)

namespace {

// The most libcurl hands over in one piece.
constexpr qint64 CurlPieceBytes = 16 * 1024;

// Far from what the replies below need: a time-out is never what ends a
// case that is not about one, however slow the machine.
TransferLimits generous()
{
    TransferLimits limits;
    // Thirty seconds for each phase and sixty for the whole: a single stall meets its own bound
    // before the whole transfer's. Cases about time lower just the bound they test.
    limits.connectMs = 30000;
    limits.headMs = 30000;
    limits.idleMs = 30000;
    limits.wholeMs = 60000;
    // The gzip reply of hostileReply() inflates to 64 MiB by default, 64 times this bound, while
    // the longest body that must arrive whole here has 54002 bytes.
    limits.bodyBytes = 1024 * 1024;
    limits.readBufferBytes = 64 * 1024;
    return limits;
}

// Sets nothing but the address, so method, headers and body keep their defaults;
// requestLeavesAsGiven() shows that this goes out as a GET.
HttpRequest get(const QByteArray& url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

using brenvik::test::compressed;

} // namespace

// Qt Test runs the private slots: initTestCase() first, each test once per row of its _data()
// function, cleanup() after each of those runs, and cleanupTestCase() last.
class TestHttpTransfer : public QObject
{
    Q_OBJECT

private:
    HostilePeer peer_;
    // What the peer answers the next requests with.
    QMutex answerMutex_;
    // Written by the test's thread and called on the peer's; hold answerMutex_ for both.
    std::function<PeerReply(const PeerRequest&)> answer_;

    // The peer holds the same mutex while it calls the function, so a swap waits for a running
    // call to end. The mutex is not recursive: a reply function that called answer() itself would
    // deadlock.
    void answer(std::function<PeerReply(const PeerRequest&)> f)
    {
        QMutexLocker lock(&answerMutex_);
        answer_ = std::move(f);
    }
    // The whole body of `request`, with the peer as the program's proxy.
    bool viaPeerAsProxy(HttpTransfer& http, const HttpRequest& request, QByteArray* body)
    {
        transport::setProxy(peer_.url(""));
        return http.start(request) && http.readAll(body);
    }
    void answerWith(const QByteArray& reply)
    {
        // The whole reply, body included, travels as the peer's head, and no pieces follow. The
        // connection stays open afterwards, so a reply without a length would leave the reader
        // waiting. The bytes are captured by value because the peer calls this after answerWith()
        // has returned.
        answer([reply](const PeerRequest&) { return PeerReply{reply, nullptr}; });
    }

private slots:
    void initTestCase()
    {
        // start() returns once the peer's thread is listening, so port() and url() are valid from
        // here on.
        QVERIFY(peer_.start([this](const PeerRequest& request) {
            QMutexLocker lock(&answerMutex_);
            // A request that comes while no case has set an answer still gets a complete reply:
            // 204 has no body, so the client need not wait for one.
            return answer_ ? answer_(request) : PeerReply{"HTTP/1.1 204 No Content\r\n\r\n", nullptr};
        }));
    }

    // Closes the sockets on the peer's own thread and then ends that thread. The peer's destructor
    // calls stop() again, which returns at once when the thread no longer runs.
    void cleanupTestCase() { peer_.stop(); }

    // Nothing of a case's transfers is left open at its end.
    void cleanup()
    {
        transport::setProxy(QByteArray());
        peer_.setOnRequest(nullptr);
        // The peer notices a close some time after the transfer is gone. Were the counters reset
        // before that, a late close would set the last close time within the next case. The count
        // of open connections is not among what reset() clears, so it has to reach 0 by itself.
        QTRY_COMPARE_WITH_TIMEOUT(peer_.openConnections(), 0, 10000);
        answer(nullptr);
        peer_.reset();
    }

    // Exactly the given lines leave, in order: none of libcurl's own.
    void requestLeavesAsGiven()
    {
        answerWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        const QByteArray host = "127.0.0.1:" + QByteArray::number(peer_.port());
        {
            HttpTransfer http(generous());
            HttpRequest post;
            post.method = "POST";
            post.url = peer_.url("/api/login?x=1");
            // The caller supplies the length itself: "A=1&B=x%20y&C" is 13 bytes, and the peer
            // cuts the body out by this number.
            post.headers = {{"Host", host},
                            {"Content-Type", "application/x-www-form-urlencoded"},
                            {"Content-Length", "13"},
                            {"Accept-Encoding", "gzip, deflate"},
                            {"User-Agent", "Mozilla/5.0"}};
            post.body = "A=1&B=x%20y&C";
            // This governs decoding alone and adds no line of its own: the head expected below
            // holds one Accept-Encoding, the one from the headers above.
            post.decodedEncodings = "gzip, deflate";
            QVERIFY(http.start(post));
            QByteArray body;
            QVERIFY2(http.readAll(&body), transport::failureName(http.failure()));
            QCOMPARE(body, QByteArray("{}"));
            QCOMPARE(http.requestsSent(), 1);
        }
        {
            HttpTransfer http(generous());
            HttpRequest feed = get(peer_.url("/va/12"));
            // An empty value takes the Host line away altogether, as the head expected for this
            // request shows.
            feed.headers = {{"Host", QByteArray()}, {"Connection", "keep-alive"}};
            QVERIFY(http.start(feed));
            QByteArray body;
            QVERIFY(http.readAll(&body));
        }
        // The peer records a request before it writes the reply, so once both bodies are read both
        // requests are in this list.
        const QList<PeerRequest> seen = peer_.seen();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).head, "POST /api/login?x=1 HTTP/1.1\r\nHost: " + host
                                      + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 13\r\n"
                                        "Accept-Encoding: gzip, deflate\r\nUser-Agent: Mozilla/5.0\r\n\r\n");
        QCOMPARE(seen.at(0).body, QByteArray("A=1&B=x%20y&C"));
        QCOMPARE(seen.at(1).head, QByteArray("GET /va/12 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    }

    void bodiesArriveWhole_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("closeAtEnd");
        QTest::addColumn<bool>("decode");
        QTest::addColumn<QByteArray>("body");
        // 3000 times 18 bytes plus 2 makes 54002 bytes: more than three of libcurl's largest
        // pieces, so the body cannot come in a single one, yet well below the body bound.
        const QByteArray body = QByteArray("[{\"CameraID\": 1}, ").repeated(3000) + "0]";
        QTest::newRow("by length") << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body
                                   << false << false << body;
        QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Gives 54 chunks of 1000 bytes (size line "3e8") and a last one of 2 bytes, so chunk
        // borders fall inside the JSON records.
        for (int at = 0; at < body.size(); at += 1000) {
            const QByteArray piece = body.mid(at, 1000);
            chunked += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        // The trailer line comes after the zero chunk and must not end up in the body.
        QTest::newRow("chunked, with a trailer") << chunked + "0\r\nX-Trailer: 1\r\n\r\n" << false << false << body;
        const QByteArray gz = compressed(body);
        QTest::newRow("gzip") << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size())
                                     + "\r\n\r\n" + gz
                              << false << true << body;
        // An older name for the same coding. The request lists just "gzip, deflate", and the body
        // must be decoded all the same.
        QTest::newRow("x-gzip") << "HTTP/1.1 200 OK\r\nContent-Encoding: x-gzip\r\nContent-Length: " + QByteArray::number(gz.size())
                                       + "\r\n\r\n" + gz
                                << false << true << body;
        const QByteArray zlib = compressed(body, 15);
        // The deflate coding is defined as a zlib stream, but some servers send the raw one; this
        // row and the next expect both to decode. Neither reply has a length, so the peer must
        // close to end the body.
        QTest::newRow("deflate as zlib") << "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + zlib << true << true << body;
        QTest::newRow("deflate raw") << "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + compressed(body, -15)
                                     << true << true << body;
        // With no decodedEncodings in the request, the expected body is the compressed bytes
        // themselves.
        QTest::newRow("gzip not asked for stays as it came")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n\r\n" + gz
            << false << false << gz;
        QTest::newRow("until the close") << "HTTP/1.1 200 OK\r\n\r\n" + body << true << false << body;
        // Both interim heads are passed over, and the status the test sees is that of the third.
        QTest::newRow("after two 1xx heads")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")
            << false << false << QByteArray("{}");
        // An error status is no failed transfer: readAll() succeeds, and the caller learns of the
        // error from status().
        QTest::newRow("error status with a body") << QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad") << false
                                                  << false << QByteArray("bad");
    }

    void bodiesArriveWhole()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, closeAtEnd);
        QFETCH(bool, decode);
        QFETCH(QByteArray, body);
        answer([reply, closeAtEnd](const PeerRequest&) { return PeerReply{reply, nullptr, closeAtEnd}; });
        HttpTransfer http(generous());
        HttpRequest request = get(peer_.url("/whole"));
        if (decode)
            request.decodedEncodings = "gzip, deflate";
        QVERIFY(http.start(request));
        QByteArray got;
        QVERIFY2(http.readAll(&got), transport::failureName(http.failure()));
        // Sizes first, so that a short body fails with two plain numbers rather than with two long
        // byte strings.
        QCOMPARE(got.size(), body.size());
        QCOMPARE(got, body);
        QVERIFY(http.finished());
        QCOMPARE(http.status(), reply.contains(" 500 ") ? 500 : 200);
        QCOMPARE(http.requestsSent(), 1);
    }

    // A compressed body that is broken or ends before its stream does is
    // no body, whatever its framing says.
    void brokenCompressedBodies_data()
    {
        QTest::addColumn<QByteArray>("packed");
        const QByteArray gz = compressed(QByteArray("[{\"CameraID\": 1}, ").repeated(3000) + "0]");
        // A gzip stream ends with an 8-byte trailer, checksum and length. Cutting 12 bytes takes
        // the trailer and 4 bytes of the deflate data; cutting 3, in the next row, leaves the data
        // whole and just the trailer short.
        QTest::newRow("gzip cut before its end") << gz.left(gz.size() - 12);
        QTest::newRow("gzip cut within its trailer") << gz.left(gz.size() - 3);
        // Opens with gzip's two magic bytes and its method byte, so a look at the start is not
        // enough to refuse it.
        QTest::newRow("not gzip at all") << QByteArray("\x1f\x8b\x08 this is no gzip stream at all");
        QTest::newRow("one byte") << QByteArray("\x1f");
    }

    void brokenCompressedBodies()
    {
        QFETCH(QByteArray, packed);
        // The announced length is that of the broken bytes, so the framing is complete and the
        // fault can show in the decoder alone.
        answerWith("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(packed.size())
                   + "\r\n\r\n" + packed);
        HttpTransfer http(generous());
        HttpRequest request = get(peer_.url("/packed"));
        request.decodedEncodings = "gzip, deflate";
        QVERIFY(http.start(request));
        QByteArray body;
        QVERIFY(!http.readAll(&body));
        // Told apart from BodyCut, which stands for a body that its framing shows to be
        // incomplete.
        QCOMPARE(http.failure(), Failure::BadBody);
        QVERIFY(!http.finished());
    }

    // Each hostile reply ends as its kind, long before any time bound (but
    // the one that is about time), and once the transfer is gone its
    // connection is closed. A body longer than announced is taken as
    // announced, the rest never read.
    void hostileRepliesEndAsTheirKind_data()
    {
        QTest::addColumn<Hostile>("hostile");
        QTest::addColumn<Failure>("failure");
        QTest::newRow("head without end") << Hostile::HeadWithoutEnd << Failure::HeadTooLarge;
        QTest::newRow("status line without end") << Hostile::StatusLineWithoutEnd << Failure::HeadTooLarge;
        QTest::newRow("200 000 header lines") << Hostile::ManyHeaderLines << Failure::HeadTooLarge;
        QTest::newRow("1xx without end") << Hostile::InterimWithoutEnd << Failure::HeadTooLarge;
        QTest::newRow("Content-Length -1") << Hostile::NegativeLength << Failure::BadReply;
        QTest::newRow("Content-Length and chunked") << Hostile::LengthAndChunked << Failure::BadReply;
        // 2^63 is one more than a signed 64-bit number can hold. The head itself is in order, so
        // this counts as a fault of the body, not of the reply's head.
        QTest::newRow("chunk of 2^63") << Hostile::HugeChunk << Failure::BadBody;
        // The Content-Length is true and small; it is the inflated size that passes the bound, so
        // the bound has to count decoded bytes.
        QTest::newRow("gzip past the bound") << Hostile::GzipBomb << Failure::BodyTooLarge;
        QTest::newRow("longer than announced") << Hostile::LongerThanAnnounced << Failure::None;
        // The chunk announces 102 bytes (2 + 100, "66" in hex), and the connection closes after 2
        // of them.
        QTest::newRow("chunked cut by a close") << Hostile::ChunkedCutByClose << Failure::BodyCut;
        QTest::newRow("stall after the head") << Hostile::StallAfterHead << Failure::IdleTimeout;
    }

    void hostileRepliesEndAsTheirKind()
    {
        QFETCH(Hostile, hostile);
        QFETCH(Failure, failure);
        // A new reply is built for each request, so the counters inside the scripted ones start
        // afresh.
        answer([hostile](const PeerRequest&) { return brenvik::test::hostileReply(hostile); });
        // The stall can end by a time bound only, so that row alone gets a short one, 200 ms in
        // place of 30 s.
        TransferLimits limits = generous();
        if (hostile == Hostile::StallAfterHead)
            limits.idleMs = 200;
        QElapsedTimer took;
        took.start();
        QByteArray body;
        qint64 gaveUpAt = 0;
        {
            HttpTransfer http(limits);
            HttpRequest request = get(peer_.url("/hostile"));
            request.decodedEncodings = "gzip";
            QVERIFY(http.start(request));
            const bool ok = http.readAll(&body);
            // Read from the peer's clock, the one lastCloseMs() uses, and before the transfer is
            // destroyed at the end of this block.
            gaveUpAt = peer_.now();
            qInfo("%s after %lld ms, %lld body bytes: %s", transport::failureName(http.failure()), took.elapsed(),
                  http.bodyBytes(), qPrintable(http.detail()));
            QCOMPARE(http.failure(), failure);
            QCOMPARE(ok, failure == Failure::None);
            QVERIFY(body.size() <= limits.bodyBytes);
            QCOMPARE(http.requestsSent(), 1);
        }
        if (failure == Failure::None)
            QCOMPARE(body, QByteArray("{}"));
        // Half of the 30 s head bound is 15 s. A case that ends sooner cannot have been ended by a
        // time-out.
        if (hostile != Hostile::StallAfterHead)
            QVERIFY2(took.elapsed() < limits.headMs / 2, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(peer_.requests(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(peer_.openConnections(), 0, 10000);
        // The difference may be negative, which passes: the connection can be closed before
        // readAll() has returned.
        QVERIFY2(peer_.lastCloseMs() - gaveUpAt < 1000, qPrintable(QString::number(peer_.lastCloseMs() - gaveUpAt)));
    }

    // A body's framing that could be read two ways (here and by libcurl) is
    // no framing: the reply is refused.
    void ambiguousFramingIsRefused_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::newRow("a blank before the colon") << QByteArray("Content-Length : 2\r\n");
        // Read line by line the length is 2; with the folded line joined on it is "2 0".
        QTest::newRow("a folded length") << QByteArray("Content-Length: 2\r\n 0\r\n");
        QTest::newRow("a second colon") << QByteArray("Content-Length: 9:9\r\nContent-Length: 2\r\n");
        // The body sent has 2 bytes, so a reader that believed the 3 would wait for a byte that
        // never comes.
        QTest::newRow("two lengths") << QByteArray("Content-Length: 2\r\nContent-Length: 3\r\n");
        QTest::newRow("a sign") << QByteArray("Content-Length: +2\r\n");
        // Whoever looks at the first line alone sees gzip and misses that the body is chunked.
        QTest::newRow("a folded coding") << QByteArray("Transfer-Encoding: gzip,\r\n chunked\r\n");
    }

    void ambiguousFramingIsRefused()
    {
        QFETCH(QByteArray, lines);
        // The body is always the 2 bytes "{}", so a reader that settled for the 2 in most of these
        // rows would succeed. The refusal has to come from the header lines.
        answerWith("HTTP/1.1 200 OK\r\n" + lines + "\r\n{}");
        HttpTransfer http(generous());
        QVERIFY(http.start(get(peer_.url("/framing"))));
        QByteArray body;
        QVERIFY(!http.readAll(&body));
        QCOMPARE(http.failure(), Failure::BadReply);
    }

    // Time bounds: the head's, the idle one and the whole transfer's, each
    // told apart.
    void timeBoundsEndAsTheirKind_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("headMs");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("wholeMs");
        QTest::addColumn<Failure>("failure");
        // A 0 in the time columns means the generous bound, so each row has one short bound, and
        // that one must name the failure.
        QTest::newRow("no head") << QByteArray() << 200 << 0 << 0 << Failure::HeadTimeout;
        QTest::newRow("half a head") << QByteArray("HTTP/1.1 200 OK\r\n") << 200 << 0 << 0 << Failure::HeadTimeout;
        QTest::newRow("silence in the body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab") << 0 << 200 << 0
                                             << Failure::IdleTimeout;
        // At one byte every 20 ms the announced million bytes would take over five hours; the 300
        // ms bound comes after about 15 of them.
        QTest::newRow("a trickle past the whole bound")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n") << 0 << 0 << 300 << Failure::WholeTimeout;
    }

    void timeBoundsEndAsTheirKind()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, headMs);
        QFETCH(int, idleMs);
        QFETCH(int, wholeMs);
        QFETCH(Failure, failure);
        answer([head, failure](const PeerRequest&) {
            PeerReply reply{head, nullptr};
            if (failure == Failure::WholeTimeout) {
                // A byte now and then keeps the idle bound away.
                reply.next = [] { return QByteArray(1, ' '); };
                reply.intervalMs = 20;
            }
            return reply;
        });
        TransferLimits limits = generous();
        limits.headMs = headMs ? headMs : 30000;
        limits.idleMs = idleMs ? idleMs : 30000;
        limits.wholeMs = wholeMs ? wholeMs : 60000;
        HttpTransfer http(limits);
        QVERIFY(http.start(get(peer_.url("/slow"))));
        QByteArray body;
        QElapsedTimer took;
        took.start();
        QVERIFY(!http.readAll(&body));
        QCOMPARE(http.failure(), failure);
        // The largest of the three is the row's one short bound, so this checks that the transfer
        // did not give up early. The 50 ms of slack allow for the clock here starting after
        // start() was called.
        QVERIFY(took.elapsed() >= std::max({headMs, idleMs, wholeMs}) - 50);
    }

    void addressesThatFail_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<Failure>("failure");
        // Relies on nothing listening on port 1 of this machine.
        QTest::newRow("closed port") << QByteArray("http://127.0.0.1:1/") << Failure::Refused;
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x") << Failure::BadUrl;
        // libcurl by itself can open file and ftp addresses and guesses a scheme where none is
        // given, so these refusals are the transfer's own rule.
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << Failure::BadUrl;
        QTest::newRow("no scheme") << QByteArray("127.0.0.1/x") << Failure::BadUrl;
    }

    void addressesThatFail()
    {
        QFETCH(QByteArray, url);
        QFETCH(Failure, failure);
        HttpTransfer http(generous());
        QByteArray body;
        transport::HttpRequest request = get(url);
        bool connected = false;
        request.connected = [&] { connected = true; };
        // A bad address may be refused by start() or later by the read; either way failure() must
        // name the kind, and neither a request nor the connected callback may have happened.
        if (http.start(request))
            QVERIFY(!http.readAll(&body));
        QCOMPARE(http.failure(), failure);
        QCOMPARE(http.requestsSent(), 0);
        QVERIFY(!connected);
    }

    // A reader that reads little at a time holds the peer back: what waits
    // unread never passes the read buffer (and one piece of libcurl's), also
    // where a little of the peer's inflates to a lot.
    void readBufferHoldsAFastPeerBack_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::newRow("plain") << false;
        QTest::newRow("gzip of zeros") << true;
    }

    void readBufferHoldsAFastPeerBack()
    {
        QFETCH(bool, compressed);
        // Zeros deflate about a thousandfold, so the 64 MiB shrink to some 64 KiB, which the peer
        // sends in one go. Holding back the socket is then not enough: the inflated output has to
        // be held back too.
        const QByteArray zeros = compressed ? brenvik::test::gzipOfZeros(64 * 1024 * 1024) : QByteArray();
        answer([compressed, zeros](const PeerRequest&) {
            if (compressed)
                return PeerReply{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + zeros, nullptr, true};
            return PeerReply{"HTTP/1.1 200 OK\r\n\r\n", [] { return QByteArray(256 * 1024, 'v'); }};
        });
        TransferLimits limits = generous();
        // Takes the body bound off: the loop reads 4 MiB, which the usual 1 MiB would cut short.
        limits.bodyBytes = 0;
        limits.readBufferBytes = 32 * 1024;
        HttpTransfer http(limits);
        HttpRequest request = get(peer_.url("/stream"));
        request.decodedEncodings = "gzip";
        QVERIFY(http.start(request));
        QVERIFY(http.waitForHead());
        char piece[700];
        qint64 taken = 0;
        qint64 mostWaiting = 0;
        while (taken < 4 * 1024 * 1024) {
            const qint64 n = http.read(piece, sizeof piece);
            QVERIFY2(n > 0, transport::failureName(http.failure()));
            taken += n;
            // What has come in less what was taken is what waits unread, measured after each read
            // of at most 700 bytes.
            mostWaiting = std::max(mostWaiting, http.bodyBytes() - taken);
        }
        qInfo("at most %lld bytes waited unread", mostWaiting);
        // 32 KiB of buffer plus one piece of 16 KiB allows 49152 bytes.
        QVERIFY2(mostWaiting <= limits.readBufferBytes + CurlPieceBytes,
                 qPrintable(QString::number(mostWaiting)));
    }

    // A give-up from another thread: the reading thread's call returns at
    // once, blocked in a read or busy elsewhere, and the peer sees the
    // connection closed at once, before the transfer is gone.
    void giveUpClosesAtOnce_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::newRow("while the reader waits in a read") << true;
        QTest::newRow("while the reader is busy elsewhere") << false;
    }

    void giveUpClosesAtOnce()
    {
        QFETCH(bool, reading);
        answer([](const PeerRequest&) { return PeerReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nab", nullptr}; });
        HttpTransfer http(generous());
        QVERIFY(http.start(get(peer_.url("/held"))));
        QVERIFY(http.waitForHead());
        char data[16];
        // Takes both bytes the peer sends of the 1000 announced, so the next read finds nothing
        // and has to wait.
        QCOMPARE(http.read(data, sizeof data), qint64(2));
        qint64 abortedAt = -1;
        std::thread other;
        if (reading) {
            // Given up once the read waits: the peer has nothing more to send.
            other = std::thread([&] {
                while (peer_.requests() < 1)
                    QThread::msleep(1);
                // Nothing tells when the other thread is inside read(), so this pause gives it
                // time to get there. The time stamp comes before abort(), so the delay measured
                // later includes the call itself.
                QThread::msleep(50);
                abortedAt = peer_.now();
                http.abort();
            });
            QElapsedTimer took;
            took.start();
            QCOMPARE(http.read(data, sizeof data), qint64(-1));
            // Joining first makes the time written by the other thread visible here.
            other.join();
            QVERIFY(abortedAt >= 0);
        } else {
            other = std::thread([&] {
                abortedAt = peer_.now();
                http.abort();
            });
            other.join();
            // The reading thread has not run the transfer since.
            QTRY_COMPARE_WITH_TIMEOUT(peer_.openConnections(), 0, 10000);
            QCOMPARE(http.read(data, sizeof data), qint64(-1));
        }
        QCOMPARE(http.failure(), Failure::Aborted);
        QTRY_COMPARE_WITH_TIMEOUT(peer_.openConnections(), 0, 10000);
        QVERIFY2(peer_.lastCloseMs() - abortedAt < 1000, qPrintable(QString::number(peer_.lastCloseMs() - abortedAt)));
        // Given up for good.
        QVERIFY(!http.start(get(peer_.url("/again"))));
        // The refused start() leaves the failure as it was, and the peer's count stays at the one
        // request from before the give-up.
        QCOMPARE(http.failure(), Failure::Aborted);
        QCOMPARE(peer_.requests(), 1);
    }

    // The next request on the same transfer goes over the same connection;
    // each is told of its connection before it leaves.
    void connectionIsKeptForTheNextRequest()
    {
        answerWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        HttpTransfer http(generous());
        QList<int> requestsAtConnect;
        for (int i = 0; i < 3; ++i) {
            transport::HttpRequest request = get(peer_.url("/poll"));
            request.connected = [&] { requestsAtConnect.append(peer_.requests()); };
            QVERIFY(http.start(request));
            QByteArray body;
            QVERIFY(http.readAll(&body));
            QCOMPARE(body, QByteArray("ok"));
        }
        // The callback runs before its request leaves, and the peer counts a request before
        // answering it, so the turns see 0, 1 and 2 earlier requests. It is called on a kept
        // connection too, not just on a new one.
        QCOMPARE(requestsAtConnect, (QList<int>{0, 1, 2}));
        QCOMPARE(http.requestsSent(), 3);
        QCOMPARE(peer_.requests(), 3);
        QCOMPARE(peer_.connections(), 1);
    }

    // What a peer sends past an announced body is never taken for the next
    // reply: that connection goes, and the next request makes a new one.
    void excessEndsTheConnection()
    {
        // Answers by connection: the first one gets "ok" followed by blanks without end, a later
        // one a proper reply. Reading "next" therefore proves that the second request did not go
        // over the first connection.
        answer([](const PeerRequest& request) {
            if (request.connection == 0)
                return brenvik::test::hostileReply(Hostile::LongerThanAnnounced, "ok");
            return PeerReply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext", nullptr};
        });
        HttpTransfer http(generous());
        QByteArray body;
        QVERIFY(http.start(get(peer_.url("/poll"))));
        QVERIFY(http.readAll(&body));
        QCOMPARE(body, QByteArray("ok"));
        QVERIFY(http.excessAfterBody());
        body.clear();
        QVERIFY(http.start(get(peer_.url("/poll"))));
        QVERIFY2(http.readAll(&body), transport::failureName(http.failure()));
        QCOMPARE(body, QByteArray("next"));
        QCOMPARE(peer_.connections(), 2);
    }

    // The proxy set for the program carries every transfer.
    void proxyCarriesEveryRequest()
    {
        answerWith("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
        HttpTransfer http(generous());
        // Names under .invalid never resolve, so a body can arrive only by way of the proxy.
        HttpRequest request = get("http://service.invalid/api/x");
        request.headers = {{"Host", "service.invalid"}};
        QByteArray body;
        QVERIFY2(viaPeerAsProxy(http, request, &body), transport::failureName(http.failure()));
        QCOMPARE(body, QByteArray("proxied"));
        // A proxied request carries the whole address in its request line. value(0) gives an empty
        // request when none was seen, so the check fails without reaching past the list's end.
        QVERIFY2(peer_.seen().value(0).head.startsWith("GET http://service.invalid/api/x HTTP/1.1\r\nHost: service.invalid\r\n"),
                 peer_.seen().value(0).head.constData());
    }

    // A tunnelled request asks the proxy for a connection, then goes over it as it is.
    void tunnelThroughTheProxy()
    {
        // The peer plays both parts: it grants the CONNECT as the proxy, then answers the GET on
        // the same connection as the camera.
        answer([](const PeerRequest& request) {
            if (request.head.startsWith("CONNECT "))
                return PeerReply{"HTTP/1.1 200 Connection established\r\n\r\n", nullptr};
            return PeerReply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ntunnelled", nullptr};
        });
        HttpTransfer http(generous());
        HttpRequest request = get("http://camera.invalid:554/va/1");
        request.headers = {{"Host", QByteArray()}, {"Connection", "keep-alive"}};
        request.tunnelThroughProxy = true;
        QByteArray body;
        QVERIFY2(viaPeerAsProxy(http, request, &body), transport::failureName(http.failure()));
        QCOMPARE(body, QByteArray("tunnelled"));
        QCOMPARE(http.status(), 200);
        QVERIFY2(peer_.seen().value(0).head.startsWith("CONNECT camera.invalid:554 HTTP/1.1\r\n"),
                 peer_.seen().value(0).head.constData());
        // Inside the tunnel the request has the plain path and no Host line, just as it would
        // without a proxy.
        QCOMPARE(peer_.seen().value(1).head, QByteArray("GET /va/1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        QCOMPARE(peer_.connections(), 1);
    }

    // A redirect is an answer like any other unless the reader follows them.
    void redirectsOnlyWhereAllowed()
    {
        answer([](const PeerRequest& request) {
            if (request.target() == "/moved")
                return PeerReply{"HTTP/1.1 302 Found\r\nLocation: /here\r\nContent-Length: 0\r\n\r\n", nullptr};
            return PeerReply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere", nullptr};
        });
        // With 0 the 302 itself is the result, with an empty body; with 2 the one redirect is
        // followed and the result is the 200 from /here.
        for (const int redirects : {0, 2}) {
            TransferLimits limits = generous();
            limits.redirects = redirects;
            HttpTransfer http(limits);
            QVERIFY(http.start(get(peer_.url("/moved"))));
            QByteArray body;
            QVERIFY(http.readAll(&body));
            QCOMPARE(http.status(), redirects ? 200 : 302);
            QCOMPARE(body, redirects ? QByteArray("here") : QByteArray());
        }
    }
};

// The generated main() prepares the environment before it creates the application. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file, not in a header.
BRENVIK_TEST_MAIN(TestHttpTransfer)
#include "tst_httptransfer.moc"
