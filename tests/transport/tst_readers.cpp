// The readers' table: every HTTP reader of the program against every
// hostile reply of one peer on 127.0.0.1. A row is a reader: a function that
// starts it against the peer, waits for its outcome and stops it. A column
// is a hostile reply. For each cell: the reason the reader reports (in its
// own words) for the kind of failure the reply is, the requests the peer
// saw, the time to give up, the peer seeing the connection closed within
// 1 s of the give-up, the process's processor back to idle within 2 s, its
// peak memory, the GUI thread's longest stall, and nothing of the reader
// left running. The cells are printed as a table at the end.
//
// Adding a reader: a ReaderRow in readerRows().

#include "app/updatedownload.h"
#include "events/onlineeventsthread.h"
#include "player/videoanalyticsclient.h"
#include "service/servicesession.h"
#include "support/stallprobe.h"
#include "support/tracesince.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "transport/hostilepeer.h"
#include "transport/transfertexts.h"

#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QSignalSpy>
#include <QUrlQuery>

#include <functional>

using brenvik::test::Hostile;
using brenvik::test::HostilePeer;
using brenvik::test::PeerReply;
using brenvik::test::PeerRequest;
using transport::Failure;

Q_DECLARE_METATYPE(Hostile)

namespace {

// Every reader's time bounds and body bound, where it has a seam for them.
constexpr int TimeBoundMs = 2000;
constexpr qint64 BodyBoundBytes = 1024 * 1024;
// What waiting for an outcome may take on a loaded machine.
constexpr int OutcomeWaitMs = 30000;
// The peak memory of a cell above its start.
constexpr qint64 PeakBoundKiB = 32 * 1024;

// How the transport ends each hostile reply.
Failure transportEnd(Hostile h)
{
    switch (h) {
    case Hostile::HeadWithoutEnd:
    case Hostile::StatusLineWithoutEnd:
    case Hostile::ManyHeaderLines:
    case Hostile::InterimWithoutEnd:
        return Failure::HeadTooLarge;
    case Hostile::NegativeLength:
    case Hostile::LengthAndChunked:
        return Failure::BadReply;
    case Hostile::HugeChunk:
        return Failure::BadBody;
    case Hostile::GzipBomb:
        return Failure::BodyTooLarge;
    case Hostile::LongerThanAnnounced:
        return Failure::None;   // the announced body is taken, the rest dropped with its connection
    case Hostile::ChunkedCutByClose:
        return Failure::BodyCut;
    case Hostile::StallAfterHead:
        return Failure::IdleTimeout;
    }
    return Failure::Network;
}

bool isTimeout(Failure f)
{
    return f == Failure::HeadTimeout || f == Failure::IdleTimeout || f == Failure::WholeTimeout;
}

struct Outcome
{
    QString reason;     // the reader's words; empty: the reply was taken
    qint64 gaveUpMs;    // on the peer's clock
};

struct ReaderRow
{
    QString name;
    qint64 inflated;    // what the gzip body inflates to: past the reader's bound
    int maxRequests;    // a reader that asks again at once may send one more before its stop
    bool polls;         // asks again at once after a reply it took: as often as the peer answers
    // Starts the reader against the peer, waits for its outcome, stops it.
    std::function<Outcome(HostilePeer& peer)> run;
    // The reader's words for a failure of this kind at the peer's `base`
    // address ("http://127.0.0.1:port"); empty for none.
    std::function<QString(Failure, const QString& base)> words;
    // Where the reader ends a reply otherwise than the transport does.
    QMap<Hostile, Failure> differs;
};

bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, OutcomeWaitMs);
}

using brenvik::test::TraceSince;

Outcome runWebApi(HostilePeer& peer)
{
    QJsonDocument reply;
    QString error;
    const bool ok = apiPost(QStringLiteral("/api/GetCameras"), QUrlQuery(), &reply, &error,
                            QString::fromLatin1(peer.url("")));
    return {ok ? QString() : error, peer.now()};
}

Outcome runOnlineEvents(HostilePeer& peer)
{
    OnlineEventsThread client;
    client.sendOnlineEventsRequest();
    // The reply's end, a failure or not, sets the pause before the next poll.
    const bool ended = waitFor([&] { return client.pendingPauseMs() > 0; });
    const Outcome outcome{ended ? client.lastError() : QStringLiteral("(no end)"), peer.now()};
    client.stop();
    return outcome;
}

QString updateAddress(HostilePeer& peer)
{
    return QString::fromLatin1(peer.url("/update/brenvik.exe?key=s3cr3t"));
}

Outcome runUpdate(HostilePeer& peer)
{
    const QString path = brenvik::test::scratchDir() + QStringLiteral("/update.download");
    UpdateDownload download;
    QSignalSpy finished(&download, &UpdateDownload::finished);
    // An announced size, the cap of the download.
    download.start(QUrl(updateAddress(peer)), path, BodyBoundBytes, BodyBoundBytes, TimeBoundMs);
    const bool ended = finished.wait(OutcomeWaitMs);
    const Outcome outcome{ended ? UpdateDownload::problem(updateAddress(peer), download.result())
                                : QStringLiteral("(no end)"),
                          peer.now()};
    QFile::remove(path);
    return outcome;
}

// The feed reports no reason to the operator: its trace tells.
Outcome runFeed(HostilePeer& peer)
{
    VideoAnalyticsClient client;
    QSignalSpy texts(&client, &VideoAnalyticsClient::dataReceived);
    const TraceSince trace;
    client.start(QString::fromLatin1(peer.url("/rtsp/live/5.flv")));
    const QString error = QStringLiteral("VideoAnalyticsClient::onError: ");
    const QString silence = QStringLiteral("VideoAnalyticsClient::onNoResponseTimer");
    waitFor([&] { return !texts.isEmpty() || !trace.first(error).isEmpty() || !trace.first(silence).isEmpty(); });
    const qint64 at = peer.now();
    client.stop();
    QString reason = QStringLiteral("(no end)");
    if (!texts.isEmpty())
        reason.clear();
    else if (!trace.first(silence).isEmpty())
        reason = QStringLiteral("onNoResponseTimer");
    else if (const QString line = trace.first(error); !line.isEmpty())
        reason = line.mid(line.indexOf(error) + error.size()).section(QLatin1Char(','), 0, 0);
    return {reason, at};
}

QList<ReaderRow> readerRows()
{
    const auto plain = [](Failure f, const QString&) { return transport::failureText(f); };
    return {
        {QStringLiteral("web API"), 4 * BodyBoundBytes, 1, false, runWebApi,
         [](Failure f, const QString&) {
             // Its own words for the bounds of its request.
             if (f == Failure::BodyTooLarge)
                 return QStringLiteral("Ответ сервера больше %1\u00a0МБ").arg(BodyBoundBytes / (1024 * 1024));
             if (isTimeout(f))
                 return QStringLiteral("Сервер не ответил за %1\u00a0с").arg(TimeBoundMs / 1000);
             return transport::failureText(f);
         },
         {}},
        // Asks for the stream as it is ("identity"): a gzip body is only bytes to it.
        {QStringLiteral("online event stream"), 4 * BodyBoundBytes, 1, false, runOnlineEvents, plain,
         {{Hostile::GzipBomb, Failure::None}}},
        {QStringLiteral("program update"), 4 * BodyBoundBytes, 1, false, runUpdate,
         [](Failure f, const QString& base) {
             switch (f) {
             case Failure::None:
                 return QString();
             case Failure::IdleTimeout:
                 return QStringLiteral("Загрузка обновления прервана: сервер не отвечает %1\u00a0с").arg(TimeBoundMs / 1000);
             case Failure::HeadTooLarge:
                 return QStringLiteral("Заголовки ответа сервера слишком велики");
             case Failure::BodyTooLarge:
                 return QStringLiteral("Загруженный файл обновления длиннее объявленного размера %1\u00a0байт")
                     .arg(BodyBoundBytes);
             default:
                 // The address shown without its query.
                 return QStringLiteral("Не удалось загрузить обновление %1/update/brenvik.exe: %2")
                     .arg(base, transport::failureText(f));
             }
         },
         {}},
        // Long polling: a reply taken is followed by the next request at once,
        // silence by a new connection.
        {QStringLiteral("analytics feed"), 16 * BodyBoundBytes, 2, true, runFeed,
         [](Failure f, const QString&) {
             if (f == Failure::None)
                 return QString();
             if (isTimeout(f))
                 return QStringLiteral("onNoResponseTimer");
             // The socket error a failure stands for (RemoteHostClosedError), or none.
             return QStringLiteral("error=%1").arg(f == Failure::BodyCut ? 1 : -1);
         },
         // Bytes past a reply answered no request; a gzip body is only bytes to it.
         {{Hostile::LongerThanAnnounced, Failure::BadReply}, {Hostile::GzipBomb, Failure::None}}},
    };
}

// The process's processor time over the last window of at least 200 ms
// stays under a tenth of a core.
class IdleWatch
{
public:
    IdleWatch() { restart(); }
    bool quiet()
    {
        const qint64 span = clock_.elapsed();
        if (span < 200)
            return false;
        const qint64 used = cpu_.processCpuMs();
        restart();
        return used * 10 < span;
    }

private:
    void restart()
    {
        clock_.start();
        cpu_ = brenvik::test::CpuProbe();
    }
    QElapsedTimer clock_;
    brenvik::test::CpuProbe cpu_;
};

struct Cell
{
    QString reader;
    QString column;
    QString reason;
    int requests;
    qint64 giveUpMs;
    qint64 closeAfterMs;
    qint64 idleAfterMs;
    qint64 peakKiB;
    qint64 stallMs;
};

} // namespace

class TestReaders : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin_;
    HostilePeer peer_;
    QMutex mutex_;
    Hostile column_ = Hostile::HeadWithoutEnd;
    qint64 inflated_ = 0;
    QList<Cell> cells_;

private slots:
    void initTestCase()
    {
        QVERIFY(peer_.start([this](const PeerRequest&) {
            QMutexLocker lock(&mutex_);
            return brenvik::test::hostileReply(column_, "{}", inflated_);
        }));
        // The account's online event server is the peer.
        QVERIFY2(standin_.start(), qPrintable(standin_.lastError()));
        QJsonObject settings = standin_->userSettings();
        settings.insert(QStringLiteral("OnlineEventServer"), QString::fromLatin1(peer_.url("")));
        standin_->setUserSettings(settings);
        QVERIFY2(standin_.login(), qPrintable(standin_.lastError()));
    }

    void cleanupTestCase()
    {
        peer_.stop();
        standin_.stop();
        qInfo("%-20s %-28s %-75s %4s %8s %8s %8s %8s %8s", "reader", "reply", "reason", "reqs", "give-up", "closed",
              "idle", "peak kB", "stall");
        for (const Cell& c : qAsConst(cells_))
            qInfo("%-20s %-28s %-75s %4d %8lld %8lld %8lld %8lld %8lld", qPrintable(c.reader), qPrintable(c.column),
                  qPrintable(c.reason.isEmpty() ? QStringLiteral("(taken)") : c.reason), c.requests, c.giveUpMs,
                  c.closeAfterMs, c.idleAfterMs, c.peakKiB, c.stallMs);
    }

    void init()
    {
        setApiRequestTimeout(TimeBoundMs);
        setApiReplyLimit(BodyBoundBytes);
        OnlineEventsReader::setTimeBoundForTesting(TimeBoundMs);
        // One request per cell: the next poll or retry would come after the cell.
        OnlineEventsThread::setDefaultPauses(600000, 600000);
        VideoAnalyticsClient::setIntervals({TimeBoundMs, 600000});
        standin_.beginCase();
    }

    void cleanup()
    {
        const HostilePeer* peer = &peer_;
        const bool idle = standin_.endCase(
            {{QStringLiteral("the hostile peer"), nullptr, [peer] { return peer->openConnections(); }}}, 10000);
        const QString left = standin_.lastError();
        setApiRequestTimeout(0);
        setApiReplyLimit(0);
        OnlineEventsReader::setTimeBoundForTesting(0);
        OnlineEventsThread::setDefaultPauses(OnlineEventsThread::DefaultMinPauseMs, OnlineEventsThread::DefaultMaxPauseMs);
        VideoAnalyticsClient::setIntervals({});
        peer_.reset();
        QVERIFY2(idle, qPrintable(left));
    }

    void hostileReplies_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<Hostile>("column");
        const QList<ReaderRow> rows = readerRows();
        for (int r = 0; r < rows.size(); ++r) {
            for (Hostile h : brenvik::test::allHostile())
                QTest::addRow("%s: %s", qPrintable(rows.at(r).name), brenvik::test::hostileName(h)) << r << h;
        }
    }

    void hostileReplies()
    {
        QFETCH(int, row);
        QFETCH(Hostile, column);
        const ReaderRow reader = readerRows().at(row);
        const Failure end = reader.differs.value(column, transportEnd(column));
        {
            QMutexLocker lock(&mutex_);
            column_ = column;
            inflated_ = reader.inflated;
        }

        const qint64 baseKiB = brenvik::test::resetPeakResidentKiB();
        const qint64 startedMs = peer_.now();
        qint64 stallMs = 0;
        Outcome outcome;
        {
            const brenvik::test::StallProbe probe;
            outcome = reader.run(peer_);
            stallMs = probe.longestMs();
        }
        const qint64 giveUpMs = outcome.gaveUpMs - startedMs;

        // Nothing of the transfer stays open, and its connection went with the give-up.
        QTRY_COMPARE_WITH_TIMEOUT(peer_.openConnections(), 0, 10000);
        const qint64 closeAfterMs = peer_.lastCloseMs() - outcome.gaveUpMs;
        IdleWatch idle;
        const bool quiet = QTest::qWaitFor([&] { return idle.quiet(); }, 2000);
        const qint64 idleAfterMs = peer_.now() - outcome.gaveUpMs;
        const qint64 peakKiB = brenvik::test::peakResidentKiB() - baseKiB;
        cells_.append({reader.name, QString::fromLatin1(brenvik::test::hostileName(column)), outcome.reason,
                       peer_.requests(), giveUpMs, closeAfterMs, idleAfterMs, peakKiB, stallMs});

        QCOMPARE(outcome.reason, reader.words(end, QString::fromLatin1(peer_.url(""))));
        QVERIFY(peer_.requests() >= 1);
        if (end != Failure::None || !reader.polls)
            QVERIFY2(peer_.requests() <= reader.maxRequests, qPrintable(QString::number(peer_.requests())));
        // A bound of bytes ends the reply before any bound of time could.
        if (isTimeout(end))
            QVERIFY2(giveUpMs >= TimeBoundMs * 9 / 10, qPrintable(QString::number(giveUpMs)));
        else
            QVERIFY2(giveUpMs < TimeBoundMs, qPrintable(QString::number(giveUpMs)));
        QVERIFY2(closeAfterMs <= 1000, qPrintable(QString::number(closeAfterMs)));
        QVERIFY2(quiet, "the process is still busy 2 s after the give-up");
        QVERIFY2(peakKiB < PeakBoundKiB + brenvik::test::heldFreedMemoryKiB(), qPrintable(QString::number(peakKiB)));
        QVERIFY2(stallMs < 1000, qPrintable(QString::number(stallMs)));
    }
};

BRENVIK_TEST_MAIN(TestReaders)
#include "tst_readers.moc"
