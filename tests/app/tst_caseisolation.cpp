// The tests' case check on purpose-made leftovers: each is made before the
// check runs and taken away after it, and the check's verdict and message
// must name it; what ends while the check waits passes, and what ends only
// after the short bound fails but is waited for.

#include "app/updatedownload.h"
#include "service/apitransfer.h"
#include "support/caseisolation.h"
#include "support/testenvironment.h"
#include "transport/objectthread.h"
#include "transport/threadnames.h"

#include <QSemaphore>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>

#include <unistd.h>

using brenvik::test::CaseIsolation;

namespace {

// Makes one kind of leftover per data row, runs the case check over it and compares the verdict
// and message with what the row expects. verdictNamesWhatIsLeft() begins the check, creates the
// leftover in the fixture's members, waits until its thread shows under its name, then calls
// end(). The members keep what a row made, so cleanup(), which Qt Test runs after each row, can
// take it away through release() even when a failed check returned early. A separate case checks
// that the thread names the verdicts rely on differ from each other.
enum class Leftover {
    Nothing,
    UpdateReader,
    ObjectThreadOfItsOwn,
    ListedPoolJob,
    GlobalPoolJob,
    WebApiRequest,
    PeerExchange,
    EndsWhileChecked,
    EndsAfterTheBound,
};

} // namespace

// Qt Test keeps data cells as QVariant, so the enum needs a metatype. The macro specialises a Qt
// template and has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Leftover)

class TestCaseIsolation : public QObject
{
    Q_OBJECT

private:
    // What the case made, taken away in this order by release().
    std::unique_ptr<UpdateDownload> update_;
    std::unique_ptr<ObjectThread<QObject>> objectThread_;
    std::unique_ptr<QThreadPool> pool_;
    QSemaphore jobsGo_;
    // Jobs started and not yet let go. release() gives exactly this many permits, so none is left
    // over to let a later row's job run through unblocked.
    int jobsStarted_ = 0;
    // Owned through a raw pointer: release() waits for the thread and then deletes it.
    QThread* caller_ = nullptr;
    QSemaphore sendGo_;
    bool hookSet_ = false;
    std::unique_ptr<QTcpServer> silent_;
    // What the peer's callback reports as open exchanges; a plain number stands in for real
    // connections.
    int peerOpen_ = 0;

    // Runs after each row, whatever it made, so each step accepts that its leftover is absent. The
    // order matters: blocked work gets its permit before anything waits for it.
    void release()
    {
        update_.reset();
        objectThread_.reset();
        // Must come before both waitForDone() calls, which would otherwise wait for jobs still
        // blocked in acquire(). With one job started this adds one permit, the job takes it, and
        // the count is back at 0.
        jobsGo_.release(jobsStarted_);
        jobsStarted_ = 0;
        if (pool_) {
            pool_->waitForDone();
            // Taken off the list while the pool still exists, so the list is not left with a
            // pointer to a destroyed one.
            transport::unlistPool(pool_.get());
            pool_.reset();
        }
        QThreadPool::globalInstance()->waitForDone();
        if (caller_) {
            // Lets the held request go on. If the hook has not been reached yet, the permit stays
            // and the hook passes at once, so wait() is not stuck on it.
            sendGo_.release();
            caller_->wait();
            delete caller_;
            caller_ = nullptr;
        }
        // The hook captures this fixture and the held request sits inside it, so it is removed
        // only after the calling thread has ended.
        if (hookSet_) {
            service::setBeforeApiSendHook(nullptr);
            hookSet_ = false;
        }
        silent_.reset();
        peerOpen_ = 0;
    }

    // The count rises on the test's thread, not in the job, so release() also frees a job that is
    // queued but has not begun.
    void blockingJob(QThreadPool* pool)
    {
        ++jobsStarted_;
        pool->start([this] { jobsGo_.acquire(); });
    }

    // A port that takes connections and never answers.
    QUrl silentUrl()
    {
        // With no port given, listen() takes a free one, read back through serverPort(). A failed
        // listen gives an empty URL, which the calling row turns into a failure by isValid().
        silent_ = std::make_unique<QTcpServer>();
        if (!silent_->listen(QHostAddress::LocalHost))
            return {};
        return QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(silent_->serverPort()));
    }

private slots:
    void cleanup() { release(); }

    // The kernel keeps 15 bytes of a thread's name: two names alike in them
    // would be one to the check.
    void threadNamesAreDistinctAsKept()
    {
        const QStringList names = transport::threadname::all();
        // A set drops duplicates, so three names with two alike would give 2 against 3.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
        for (const QString& name : transport::threadname::lifelong())
            QVERIFY2(names.contains(name), qPrintable(name));
    }

    void verdictNamesWhatIsLeft_data()
    {
        QTest::addColumn<Leftover>("leftover");
        QTest::addColumn<bool>("passes");
        // Parts the failure message must contain. Those ending in "(" stop there because the
        // thread's id follows, and it differs from run to run.
        QTest::addColumn<QStringList>("named");
        QTest::newRow("nothing") << Leftover::Nothing << true << QStringList();
        QTest::newRow("a reader's thread") << Leftover::UpdateReader << false
                                           << QStringList{QStringLiteral("threads still running: update download (")};
        QTest::newRow("an object thread") << Leftover::ObjectThreadOfItsOwn << false
                                          << QStringList{QStringLiteral("threads still running: analytics feed (")};
        QTest::newRow("a listed pool's job") << Leftover::ListedPoolJob << false
                                             << QStringList{QStringLiteral("1 job(s) running in the test pool")};
        QTest::newRow("a job of Qt's pool") << Leftover::GlobalPoolJob << false
                                            << QStringList{QStringLiteral("1 job(s) running in the global pool")};
        // One request must be reported twice: in the count of requests and as the thread it runs
        // on.
        QTest::newRow("a web API request")
            << Leftover::WebApiRequest << false
            << QStringList{QStringLiteral("1 web API request(s) in flight"), QStringLiteral("web API request (")};
        QTest::newRow("a peer's exchange") << Leftover::PeerExchange << false
                                           << QStringList{QStringLiteral("1 exchange(s) under way at the test peer")};
        QTest::newRow("ends while checked") << Leftover::EndsWhileChecked << true << QStringList();
        QTest::newRow("ends after the bound")
            << Leftover::EndsAfterTheBound << false
            << QStringList{QStringLiteral("analytics feed ("), QStringLiteral("all of it ended")};
    }

    void verdictNamesWhatIsLeft()
    {
        QFETCH(Leftover, leftover);
        QFETCH(bool, passes);
        QFETCH(QStringList, named);

        CaseIsolation isolation;
        // Begun before the leftover is made, so that the leftover arises within the case being
        // checked.
        isolation.begin();
        // The thread the leftover runs on, as the check names it; a thread's
        // name is its own first act.
        auto threadTid = std::make_shared<std::atomic<int>>(0);
        QString leftThread;
        const auto startObjectThread = [&] {
            objectThread_ = std::make_unique<ObjectThread<QObject>>(
                QLatin1String(transport::threadname::AnalyticsFeed), new QObject);
            // Runs on the new thread, so a non-zero id proves that the thread is up. The counter
            // is shared by value: if the wait below gives up, a late store still has somewhere to
            // write.
            objectThread_->post([threadTid](QObject*) { threadTid->store(int(gettid())); });
            QTRY_VERIFY(threadTid->load() != 0);
            leftThread = QStringLiteral("analytics feed (%1)").arg(threadTid->load());
        };
        QTemporaryDir dir;
        switch (leftover) {
        case Leftover::Nothing:
            break;
        case Leftover::UpdateReader: {
            const QUrl url = silentUrl();
            QVERIFY(url.isValid());
            update_ = std::make_unique<UpdateDownload>();
            update_->start(url, dir.filePath(QStringLiteral("update")), 1 << 20, 0, 60000);
            break;
        }
        case Leftover::ObjectThreadOfItsOwn:
            startObjectThread();
            break;
        case Leftover::ListedPoolJob:
            pool_ = std::make_unique<QThreadPool>();
            transport::listPool(QStringLiteral("test pool"), pool_.get());
            blockingJob(pool_.get());
            break;
        case Leftover::GlobalPoolJob:
            blockingJob(QThreadPool::globalInstance());
            break;
        case Leftover::WebApiRequest: {
            // Held on its own thread before it is sent; the caller waits on a thread of the test's.
            hookSet_ = true;
            // Set before the caller starts; otherwise the request could be sent before anything
            // held it.
            service::setBeforeApiSendHook([this] { sendGo_.acquire(); });
            const QUrl url(QStringLiteral("http://127.0.0.1:9/api/held"));
            caller_ = QThread::create([url] {
                service::ApiTransferBounds bounds;
                bounds.timeoutMs = 60000;
                service::postForm(url, QByteArray("A=1"), bounds);
            });
            caller_->start();
            QTRY_COMPARE(service::apiTransfersInFlight(), 1);
            break;
        }
        case Leftover::PeerExchange:
            peerOpen_ = 1;
            break;
        case Leftover::EndsWhileChecked:
            startObjectThread();
            // Ended by the check's own first turn of events.
            QTimer::singleShot(0, [this] { objectThread_.reset(); });
            break;
        case Leftover::EndsAfterTheBound:
            startObjectThread();
            // Called once the short bound has passed, so the thread outlives that bound but ends
            // within the long one.
            isolation.setOnLeftBehind([this] { objectThread_.reset(); });
            break;
        }

        if (leftover == Leftover::UpdateReader)
            leftThread = QStringLiteral("update download (");
        if (leftover == Leftover::WebApiRequest)
            leftThread = QStringLiteral("web API request (");
        // A new thread may not have named itself yet, and the check would then report it
        // differently. The row that ends while checked is left out, since waiting here may turn
        // events and fire its zero timer before the check begins.
        if (!leftThread.isEmpty() && leftover != Leftover::EndsWhileChecked)
            QTRY_VERIFY(brenvik::test::programThreads().join(' ').contains(leftThread));
        const CaseIsolation::Peer peer{QStringLiteral("the test peer"), nullptr, [this] { return peerOpen_; }};
        QString why;
        // The long bound is two seconds past the short one, room for a late leftover to end.
        const bool verdict = isolation.end(&why, {peer}, CaseIsolation::LeftBehindMs + 2000);
        QCOMPARE(verdict, passes);
        if (passes)
            QVERIFY2(why.isEmpty(), qPrintable(why));
        else
            QVERIFY2(why.startsWith(QStringLiteral("the case left behind it, %1 ms after its end: ")
                                        .arg(CaseIsolation::LeftBehindMs)),
                     qPrintable(why));
        for (const QString& part : named)
            QVERIFY2(why.contains(part), qPrintable(why));
        // Waited for when it ends within the long bound: nothing reaches the next case.
        if (leftover == Leftover::EndsAfterTheBound || leftover == Leftover::EndsWhileChecked)
            QVERIFY2(brenvik::test::programThreads().isEmpty(), qPrintable(brenvik::test::programThreads().join(' ')));
    }
};

BRENVIK_TEST_MAIN(TestCaseIsolation)
#include "tst_caseisolation.moc"
