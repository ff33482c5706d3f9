// From login to a shown main window with 1 000, 5 000 and 20 000 cameras
// from the stand-in, beside reading the same getCameras reply alone; the
// counter "times_parse" is the ratio of the two. Beside it, the minor page
// faults of each on the GUI thread (memory touched for the first time) and
// of the whole process during the login: where faults are slow (a virtual
// machine with shadow page tables) they, not the code, set the ratio, since
// the parse alone runs on memory the login has just freed.

#include "service/servicesession.h"
#include "benchsupport.h"
#include "mainwindow/mainwindow.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cstdio>

#include <sys/resource.h>

namespace {

brenvik::test::StandinFixture* standin = nullptr;

// The demo account's cameras repeated to `count`, each with its own id and name.
QJsonArray manyCameras(int count)
{
    const QJsonArray demo = StandinServer::demoCameras();
    QJsonArray cameras;
    for (int i = 0; i < count; ++i) {
        QJsonObject record = demo.at(i % demo.size()).toObject();
        record.insert(QStringLiteral("CameraID"), 100000 + i);
        record.insert(QStringLiteral("Name"), QStringLiteral("Камера %1").arg(i));
        cameras.append(record);
    }
    return cameras;
}

long minorFaults(int who = RUSAGE_THREAD)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_minflt;
}

double parseSeconds(const QByteArray& body)
{
    QElapsedTimer clock;
    clock.start();
    QJsonDocument reply;
    QString error;
    readApiReply(body, false, &reply, &error);
    benchmark::DoNotOptimize(reply.array().size());
    return double(clock.nsecsElapsed()) / 1e9;
}

void BM_parseCameras(benchmark::State& state)
{
    const QByteArray body = QJsonDocument(manyCameras(int(state.range(0)))).toJson(QJsonDocument::Compact);
    for (auto _ : state)
        state.SetIterationTime(parseSeconds(body));
}
BENCHMARK(BM_parseCameras)->ArgsProduct({benchSizes({1000, 5000, 20000})})->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_loginToWindow(benchmark::State& state)
{
    const QJsonArray cameras = manyCameras(int(state.range(0)));
    const QByteArray body = QJsonDocument(cameras).toJson(QJsonDocument::Compact);
    standin->server()->setCameras(cameras);
    double login = 0;
    double parse = 0;
    long loginFaults = 0;
    long loginFaultsAll = 0;
    long parseFaults = 0;
    for (auto _ : state) {
        const long faultsBefore = minorFaults();
        const long allBefore = minorFaults(RUSAGE_SELF);
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (!loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &error)) {
            state.SkipWithError("login failed");
            break;
        }
        {
            MainWindow window;
            window.resize(1600, 900);
            window.show();
            if (!QTest::qWaitForWindowExposed(&window)) {
                state.SkipWithError("window not exposed");
                break;
            }
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            state.SetIterationTime(seconds);
            login += seconds;
            loginFaults += minorFaults() - faultsBefore;
            loginFaultsAll += minorFaults(RUSAGE_SELF) - allBefore;
            window.close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const long parseStart = minorFaults();
        parse += parseSeconds(body);
        parseFaults += minorFaults() - parseStart;
    }
    if (parse > 0)
        state.counters["times_parse"] = login / parse;
    state.counters["login_faults"] = benchmark::Counter(double(loginFaults), benchmark::Counter::kAvgIterations);
    state.counters["login_faults_all"] =
        benchmark::Counter(double(loginFaultsAll), benchmark::Counter::kAvgIterations);
    state.counters["parse_faults"] = benchmark::Counter(double(parseFaults), benchmark::Counter::kAvgIterations);
    standin->server()->setCameras(StandinServer::demoCameras());
}
BENCHMARK(BM_loginToWindow)->ArgsProduct({benchSizes({1000, 5000, 20000})})->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(benchIterations(3));

} // namespace

int main(int argc, char** argv)
{
    brenvik::test::prepareEnvironment();
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebugHandler);
    brenvik::test::StandinFixture fixture;
    if (!fixture.startAndLogin()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(fixture.lastError()));
        return 1;
    }
    standin = &fixture;
    return runBenchmarks(argc, argv) ? 0 : 1;
}
