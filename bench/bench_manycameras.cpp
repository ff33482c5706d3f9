// From login to a shown main window with 1 000 to 100 000 cameras from the
// stand-in, beside reading the same getCameras reply alone under its bounds;
// the counter "times_parse" is the ratio of the two. The window counts once
// it holds every camera, its panel lists them and the grid's tiles show the
// first ones; a row where any of that is missing fails. Beside it, the minor page
// faults of each on the GUI thread (memory touched for the first time) and
// of the whole process during the login: where faults are slow (a virtual
// machine with shadow page tables) they, not the code, set the ratio, since
// the parse alone runs on memory the login has just freed.

#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/webapi.h"
#include "standin/demooperations.h"
#include "standinbench.h"
#include "mainwindow/cameradialogs.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"
#include "mainwindow/windowprobes.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

brenvik::test::StandinFixture* standin = nullptr;

long minorFaults(int who = RUSAGE_THREAD)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_minflt;
}

// The reply read as getCameras reads it; -1 when it was refused.
double parseSeconds(const QByteArray& body, int expected)
{
    QElapsedTimer clock;
    clock.start();
    QJsonDocument reply;
    QString error;
    readApiReply(body, false, &reply, &error, cameraListBounds());
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return reply.array().size() == expected ? seconds : -1;
}

void BM_parseCameras(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QByteArray body = QJsonDocument(StandinServer::manyCameras(count)).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        const double seconds = parseSeconds(body, count);
        if (seconds < 0) {
            state.SkipWithError("the reply was not read whole");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// What the window shows of the account: every camera in its list, the
// panel's first items, and tiles with the first cameras; empty when all is there.
QString missingFromWindow(const MainWindow& window, int count)
{
    if (window.cameras().size() != count)
        return QStringLiteral("%1 cameras of %2 loaded").arg(window.cameras().size()).arg(count);
    if (window.cameraPanel()->cameraList()->findChildren<QPushButton*>().isEmpty())
        return QStringLiteral("no camera in the panel");
    const QList<FFmpegPlayer*> tiles = tilesOf(window);
    if (tiles.isEmpty())
        return QStringLiteral("no tile");
    for (FFmpegPlayer* tile : tiles) {
        if (tile->cameraId() <= 0 || !tile->isVisible())
            return QStringLiteral("a tile without its camera on screen");
    }
    return QString();
}
BENCHMARK(BM_parseCameras)->ArgsProduct({benchSizes({1000, 5000, 20000, 100000})})->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The camera panel's shapes: the flat list of a single cell, the category
// tree, the object rows of sensor mode.
enum PanelMode { ListMode, TreeMode, SensorMode };

// Puts the account and the settings in the mode for the logins that follow.
void setPanelMode(int mode)
{
    setSettingBool(keys::UseCatTree, mode == TreeMode);
    QJsonObject settings = standin->server()->userSettings();
    settings.insert(QStringLiteral("IsSensorMode"), mode == SensorMode ? 1 : 0);
    standin->server()->setUserSettings(settings);
}

void BM_loginToWindow(benchmark::State& state)
{
    const int count = int(state.range(0));
    setPanelMode(int(state.range(1)));
    const QJsonArray cameras = StandinServer::manyCameras(count);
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
            // The grid shows its tiles a few in each event-loop turn.
            (void)QTest::qWaitFor([&window, count] { return missingFromWindow(window, count).isEmpty(); }, 30000);
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            const QString missing = missingFromWindow(window, count);
            if (!missing.isEmpty()) {
                state.SkipWithError(qPrintable(missing));
                break;
            }
            state.SetIterationTime(seconds);
            login += seconds;
            loginFaults += minorFaults() - faultsBefore;
            loginFaultsAll += minorFaults(RUSAGE_SELF) - allBefore;
            window.close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const long parseStart = minorFaults();
        const double parsed = parseSeconds(body, count);
        if (parsed < 0) {
            state.SkipWithError("the reply was not read whole");
            break;
        }
        parse += parsed;
        parseFaults += minorFaults() - parseStart;
    }
    if (parse > 0)
        state.counters["times_parse"] = login / parse;
    state.counters["login_faults"] = benchmark::Counter(double(loginFaults), benchmark::Counter::kAvgIterations);
    state.counters["login_faults_all"] =
        benchmark::Counter(double(loginFaultsAll), benchmark::Counter::kAvgIterations);
    state.counters["parse_faults"] = benchmark::Counter(double(parseFaults), benchmark::Counter::kAvgIterations);
    standin->server()->setCameras(StandinServer::demoCameras());
    setPanelMode(ListMode);
}
BENCHMARK(BM_loginToWindow)
    ->ArgNames({"cameras", "panel"})
    ->ArgsProduct({benchSizes({1000, 5000, 20000, 100000}), {ListMode, TreeMode, SensorMode}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(benchIterations(3));

// A logged-in, shown window over an account of `count` cameras whose modal
// dialogs only show; null, the row failed with the reason, when it did not
// show them all.
std::unique_ptr<MainWindow> windowOf(benchmark::State& state, int count)
{
    standin->server()->setCameras(StandinServer::manyCameras(count));
    QString missing;
    std::unique_ptr<MainWindow> window;
    if (!loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &missing)) {
        missing = QStringLiteral("login failed");
    } else {
        window = std::make_unique<MainWindow>();
        window->setDialogExec([](QDialog* dialog) { dialog->show(); });
        window->resize(1600, 900);
        window->show();
        if (QTest::qWaitForWindowExposed(window.get())) {
            (void)QTest::qWaitFor([&window, count] { return missingFromWindow(*window, count).isEmpty(); }, 60000);
            missing = missingFromWindow(*window, count);
        } else {
            missing = QStringLiteral("window not exposed");
        }
    }
    if (missing.isEmpty())
        return window;
    state.SkipWithError(qPrintable(missing));
    window.reset();
    standin->server()->setCameras(StandinServer::demoCameras());
    return nullptr;
}

void closeWindow(std::unique_ptr<MainWindow> window)
{
    if (window)
        window->close();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    standin->server()->setCameras(StandinServer::demoCameras());
}

constexpr double GoalMs = 100;

void reportAgainstGoal(benchmark::State& state, const std::vector<double>& ms)
{
    if (ms.empty())
        return;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["longest_ms"] = sorted.back();
    state.counters["goal_ms"] = GoalMs;
    state.counters["longest_vs_goal"] = sorted.back() / GoalMs;
}

// The dialog the window's modal hook was handed last.
QDialog* shownDialog = nullptr;

// Ctrl+F until the find dialog has painted its list, and a typed text until
// the list shows what holds it. The counters "listed" and "found" say what it
// listed at first and then; a row whose dialog lists nothing, or finds
// nothing of what was typed, fails.
void BM_findDialog(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool filter = state.range(1) != 0;
    std::unique_ptr<MainWindow> window = windowOf(state, count);
    if (!window)
        return;
    window->setDialogExec([](QDialog* dialog) {
        dialog->show();
        shownDialog = dialog;
    });
    std::vector<double> ms;
    int listed = 0;
    int found = 0;
    // The last camera's own name: one entry of the whole list holds it.
    const QString typed = cameraRecord::name(window->cameras().last().toObject());
    for (auto _ : state) {
        shownDialog = nullptr;
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        auto* dialog = qobject_cast<FindCameraDialog*>(shownDialog);
        if (!dialog) {
            state.SkipWithError("no find dialog");
            break;
        }
        dialog->repaint();
        const double opened = double(clock.nsecsElapsed()) / 1e6;
        listed = dialog->shownCount();
        if (filter) {
            clock.restart();
            dialog->findTextEdit()->setText(typed);
            dialog->findButton()->click();
            dialog->repaint();
            found = dialog->shownCount();
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        } else {
            ms.push_back(opened);
        }
        dialog->close();
        if (listed < 1 || (filter && found != 1)) {
            state.SkipWithError("the list is not what was asked");
            break;
        }
        state.SetIterationTime(ms.back() / 1e3);
    }
    state.counters["listed"] = listed;
    if (filter)
        state.counters["found"] = found;
    reportAgainstGoal(state, ms);
    closeWindow(std::move(window));
}
BENCHMARK(BM_findDialog)
    ->ArgNames({"cameras", "filter"})
    ->ArgsProduct({benchSizes({5, 5000, 100000}), {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(benchIterations(5));

// A grid button's click from 3 x 3 to 4 x 4 and back: the click's own time and
// the longest stall of the GUI thread until the new tiles are all shown; the
// row fails unless every tile shows a camera afterwards.
void BM_gridSwitch(benchmark::State& state)
{
    const int count = int(state.range(0));
    std::unique_ptr<MainWindow> window = windowOf(state, count);
    if (!window)
        return;
    std::vector<double> stalls;
    int step = 0;
    for (auto _ : state) {
        QPushButton* button = window->gridButtons().at(2 + step++ % 2);
        const int tiles = button == window->gridButtons().at(2) ? 9 : 16;
        const int expected = std::min(count, tiles);
        GuiStallProbe probe;
        QElapsedTimer clock;
        clock.start();
        button->click();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        const auto shown = [&window, expected] {
            int showing = 0;
            for (FFmpegPlayer* tile : tilesOf(*window))
                showing += tile->cameraId() > 0 && tile->isVisible() ? 1 : 0;
            return showing == expected;
        };
        if (!QTest::qWaitFor(shown, 30000)) {
            state.SkipWithError("the new grid did not show its cameras");
            break;
        }
        QTest::qWait(50);
        probe.stop();
        stalls.push_back(double(probe.longest()));
    }
    reportAgainstGoal(state, stalls);
    closeWindow(std::move(window));
}
BENCHMARK(BM_gridSwitch)
    ->ArgName("cameras")
    ->ArgsProduct({benchSizes({5, 5000, 100000})})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(benchIterations(6));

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
    // The stand-in makes a day of events for each of its cameras on every
    // events page, on the thread that also answers the camera list, which
    // would wait behind them; the polled events are not measured here.
    const std::shared_ptr<DemoOperations> demo = DemoOperations::install(*fixture.server());
    demo->setScriptedEvents(QJsonArray());
    return runBenchmarks(argc, argv) ? 0 : 1;
}
