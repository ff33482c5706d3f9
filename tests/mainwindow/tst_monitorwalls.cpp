// Walls and grids that follow the operator over one, two and three fake
// monitors: one table of steps (start, unplug, replug, profile switch,
// account switch, SIGTERM, clean close); after each step what each monitor
// shows and what the store and each profile hold.

#include "idlestreamthread.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/jsontextsettings.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/screens.h"
#include "platform/terminationsignals.h"
#include "player/ffmpegplayer.h"
#include "service/settingskeys.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "windowprobes.h"

#include "windowcase.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLayout>
#include <QRegularExpression>

#include <csignal>
#include <memory>

using brenvik::platform::FakeScreens;

namespace {

// The requested kind is ignored, so each tile gets an idle thread whatever stream it asks for, and
// the cases depend only on which camera a tile holds.
FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// Profile and Account act on a live window, so they have to follow a Start. Sigterm and Close
// destroy it, after which only Monitors or another Start makes sense.
enum class Act { Start, Monitors, Profile, Account, Sigterm, Close };

// One action and the full state expected after it. The working store and the profiles are listed
// apart because they may differ: an account switch adjusts the first and must not touch the
// second.
struct Step
{
    Act act;
    int arg;              // Monitors: how many; Profile: its index; Account: 0 demo, 1 the second
    QStringList shown;    // per monitor: "window A 1", "wall B 3" (account, cameras), or ""
    QString store;        // "CameraScreens": "screen:gGRID fFIRST [w]" per entry
    QStringList profiles; // each profile's "CameraScreens", alike
};

} // namespace

// QFETCH needs the list as a registered metatype. The macro specializes a Qt template and so
// belongs at global scope, which is why the unnamed namespace closes before it and opens again
// after it.
Q_DECLARE_METATYPE(QList<Step>)

namespace {

// "0:g0f0 1:g1f0w" <-> the stored entries.
QJsonArray entriesOf(const QString& text)
{
    QJsonArray entries;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "1:g1f4w" splits into "1", "", "1", "4" and "". The empty part between the colon and the
        // g is why the grid is field 2 and the camera field 3.
        const QStringList fields = part.split(QRegularExpression(QStringLiteral("[:gfw]")));
        entries.append(QJsonObject{{"ScreenIndex", fields.at(0).toInt()},
                                   {"GridIndex", fields.at(2).toInt()},
                                   {"FirstCameraIndex", fields.at(3).toInt()},
                                   {"Fullscreen", part.endsWith(QLatin1Char('w'))}});
    }
    return entries;
}

// Only these four fields are written out, so others in an entry do not affect a comparison. A
// missing number reads as 0, and an empty array gives an empty text.
QString textOf(const QJsonArray& entries)
{
    QStringList parts;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        parts << QStringLiteral("%1:g%2f%3%4")
                     .arg(entry.value("ScreenIndex").toInt())
                     .arg(entry.value("GridIndex").toInt())
                     .arg(entry.value("FirstCameraIndex").toInt())
                     .arg(entry.value("Fullscreen").toBool() ? "w" : "");
    }
    return parts.join(QLatin1Char(' '));
}

QString storedText()
{
    return textOf(QJsonDocument::fromJson(readSettingText(keys::CameraScreens).toUtf8()).array());
}

// Lists the profiles in index order, so an added, lost or reordered one fails the comparison as
// surely as a changed one.
QStringList profileTexts()
{
    QStringList texts;
    for (int i = 0; i < screenProfileNames().size(); ++i)
        texts << textOf(screenProfile(i).value("CameraScreens").toArray());
    return texts;
}

// A tile with camera id 0 is empty and left out: a 2 x 2 grid with three cameras gives three ids.
QList<int> camerasOf(const QList<FFmpegPlayer*>& tiles)
{
    QList<int> ids;
    for (FFmpegPlayer* tile : tiles)
        if (tile->cameraId() != 0)
            ids << tile->cameraId();
    return ids;
}

} // namespace

class TestMonitorWalls : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    // Kept as a member because a failed check leaves steps() at once, and cleanup() then still has
    // to destroy the window. It is null between a closing step and the next Start.
    std::unique_ptr<MainWindow> window;

    // "A 0-3": the cameras at those places of account A's list as the
    // window has it ("B": the second account's); else the ids themselves.
    QString describe(const QString& kind, const QList<int>& ids) const
    {
        const QList<int> listed = idsOf(window->cameras());
        const QString account = login_ == StandinServer::secondLogin() ? "B" : "A";
        const int at = ids.isEmpty() ? -1 : listed.indexOf(ids.first());
        // Ids count as a range only if they stand in the list one after another: four ids that
        // begin at place 4 give "4-7". In any other case the ids are printed, so a failure shows
        // what was really there.
        if (at >= 0 && listed.mid(at, ids.size()) == ids)
            return QStringLiteral("%1 %2 %3-%4").arg(kind, account).arg(at).arg(at + ids.size() - 1);
        QStringList raw;
        for (int id : ids)
            raw << QString::number(id);
        return kind + QLatin1Char(' ') + raw.join(QLatin1Char(','));
    }

    // What each monitor shows: the window's grid and the visible walls on it.
    QStringList shown() const
    {
        QStringList monitors;
        // Every monitor gets an entry, even an empty one, so the number of monitors is compared
        // along with their content.
        for (int i = 0; i < fakeScreens->count(); ++i)
            monitors << QString();
        if (!window)
            return monitors;
        const auto add = [&monitors](int monitor, const QString& text) {
            // The index is clamped, so a window that is on no known monitor appears under an
            // existing one instead of reaching past the list.
            QString& slot = monitors[qBound(0, monitor, monitors.size() - 1)];
            // Two things on one monitor are joined, which makes a doubled wall visible as a
            // mismatch.
            slot = slot.isEmpty() ? text : slot + QStringLiteral(" + ") + text;
        };
        if (window->isVisible())
            add(qMax(0, fakeScreens->screenOf(window.get())), describe("window", camerasOf(tilesOf(*window))));
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<FullscreenWidget*>(widget) && widget->isVisible())
                add(fakeScreens->screenOf(widget), describe("wall", camerasOf(wallTiles(widget))));
        }
        return monitors;
    }

    // No visible tile anywhere shows a camera outside the account's own list.
    QList<int> foreignCameras(const QJsonArray& own) const
    {
        const QList<int> allowed = idsOf(own);
        QList<int> foreign;
        // Goes over all widgets rather than the known walls, so that a tile left in a forgotten
        // window is found too.
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* tile = qobject_cast<FFmpegPlayer*>(widget);
            if (tile && tile->isVisible() && tile->cameraId() != 0 && !allowed.contains(tile->cameraId()))
                foreign << tile->cameraId();
        }
        return foreign;
    }

    // The account the session is logged in to. It selects the letter in describe() and tells
    // cleanup() whether the demo account has to be restored.
    QString login_;

    // Objects released with deleteLater() normally wait for the event loop. Delivering their
    // deletion here keeps walls of the old window out of the widget lists that the next step
    // reads.
    void endWindow()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        // The factory has to be set before the first window is built, or its tiles would start
        // real stream threads.
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        resetWindowState();
        login_ = StandinServer::demoLogin();
        standin.beginCase();
    }

    // The window goes first, while the fake monitors it stands on still exist. The login returns
    // to the demo account only if a step changed it.
    void cleanup()
    {
        endWindow();
        fakeScreens.remove();
        if (login_ != StandinServer::demoLogin())
            QVERIFY(standin.login());
        const bool isolated = standin.endCase();
        QVERIFY2(isolated, qPrintable(standin.lastError()));
        resetWindowState();
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    void steps_data()
    {
        QTest::addColumn<int>("monitors");
        QTest::addColumn<QList<Step>>("steps");

        // Profile 0 ("Зал") has walls on monitors 2 and 3; profile 1
        // ("Второй") only a grid on monitor 1. All grids are 2 x 2. The
        // second account has three cameras: its lists start at the first,
        // and the profiles keep what they hold (only the operator changes them).
        const QString hall = QStringLiteral("0:g1f0 1:g1f0w 2:g1f4w");
        const QString second = QStringLiteral("0:g1f4");
        const QStringList both{hall, second};
        // The second account has no camera at place 4, so the entry for the third monitor starts
        // at 0 in the store, while the profile keeps f4.
        const QString hallB = QStringLiteral("0:g1f0 1:g1f0w 2:g1f0w");
        const QString secondB = QStringLiteral("0:g1f0");

        // The entry for the third monitor stays in the store although only two are present. After
        // the unplug the second monitor's entry keeps its w as well, which is what brings the wall
        // back on replugging.
        QTest::newRow("two monitors") << 2 << QList<Step>{
            {Act::Start, 0, {"window A 0-3", "wall A 0-3"}, hall, both},
            {Act::Monitors, 1, {"window A 0-3"}, hall, both},
            {Act::Monitors, 2, {"window A 0-3", "wall A 0-3"}, hall, both},
            {Act::Profile, 1, {"window A 4-7", ""}, second, both},
            {Act::Profile, 0, {"window A 0-3", "wall A 0-3"}, hall, both},
            {Act::Account, 1, {"window B 0-2", "wall B 0-2"}, hallB, both},
            {Act::Sigterm, 0, {"", ""}, hallB, both},
            {Act::Start, 0, {"window B 0-2", "wall B 0-2"}, hallB, both},
            {Act::Close, 0, {"", ""}, hallB, both},
        };
        // The second monitor appears while no window exists, so the wall at the second Start can
        // come only from the stored entry, which has to survive a run on one monitor.
        QTest::newRow("one monitor, then two") << 1 << QList<Step>{
            {Act::Start, 0, {"window A 0-3"}, hall, both},
            {Act::Close, 0, {""}, hall, both},
            {Act::Monitors, 2, {"", ""}, hall, both},
            {Act::Start, 0, {"window A 0-3", "wall A 0-3"}, hall, both},
            {Act::Sigterm, 0, {"", ""}, hall, both},
        };
        QTest::newRow("three monitors") << 3 << QList<Step>{
            {Act::Start, 0, {"window A 0-3", "wall A 0-3", "wall A 4-7"}, hall, both},
            {Act::Monitors, 2, {"window A 0-3", "wall A 0-3"}, hall, both},
            {Act::Monitors, 1, {"window A 0-3"}, hall, both},
            {Act::Monitors, 3, {"window A 0-3", "wall A 0-3", "wall A 4-7"}, hall, both},
            {Act::Account, 1, {"window B 0-2", "wall B 0-2", "wall B 0-2"}, hallB, both},
            {Act::Profile, 1, {"window B 0-2", "", ""}, secondB, both},
            {Act::Profile, 0, {"window B 0-2", "wall B 0-2", "wall B 0-2"}, hallB, both},
            {Act::Close, 0, {"", "", ""}, hallB, both},
        };
    }

    void steps()
    {
        QFETCH(int, monitors);
        QFETCH(QList<Step>, steps);
        fakeScreens.install(monitors);
        // addScreenProfile() returns the new index, which updateScreenProfile() fills at once.
        // Created in this order, the profiles get the indexes 0 and 1 that the steps use.
        updateScreenProfile(addScreenProfile(QStringLiteral("Зал")), QStringLiteral("Зал"),
                            entriesOf(QStringLiteral("0:g1f0 1:g1f0w 2:g1f4w")), QJsonArray());
        updateScreenProfile(addScreenProfile(QStringLiteral("Второй")), QStringLiteral("Второй"),
                            entriesOf(QStringLiteral("0:g1f4")), QJsonArray());
        setCurrentScreenProfileIndex(0);
        // Installed before any step runs: without a handler, SIGTERM would end the test process
        // itself.
        brenvik::platform::TerminationSignals termination;
        QVERIFY(termination.isInstalled());

        for (int k = 0; k < steps.size(); ++k) {
            const Step& step = steps.at(k);
            const QByteArray where = QByteArray("step ") + QByteArray::number(k + 1);
            switch (step.act) {
            case Act::Start:
                window = std::make_unique<MainWindow>();
                // The connection ends with its window, so each Start has to connect the new one.
                connect(&termination, &brenvik::platform::TerminationSignals::terminationRequested,
                        window.get(), &QWidget::close);
                window->show();
                break;
            case Act::Monitors:
                // Nothing is called on the window here; it has to notice the change of monitors
                // and move its walls by itself.
                fakeScreens->setGeometries(FakeScreens::sideBySide(step.arg));
                break;
            case Act::Profile:
                setCurrentScreenProfileIndex(step.arg);
                window->restoreProfile();
                break;
            case Act::Account:
                login_ = step.arg == 1 ? StandinServer::secondLogin() : StandinServer::demoLogin();
                // The login comes first, because the profile has to be restored with the new
                // account's cameras.
                QVERIFY(standin.login(login_, step.arg == 1 ? StandinServer::secondPassword()
                                                            : StandinServer::demoPassword()));
                window->restoreProfile();
                // Not for a moment: the old account's walls are gone before the event loop runs.
                QVERIFY2(foreignCameras(StandinServer::secondCameras()).isEmpty(), where.constData());
                break;
            case Act::Sigterm:
                ::raise(SIGTERM);
                // The signal reaches the window through the event loop, so the closing is awaited
                // before the window is destroyed; otherwise endWindow() would hide a missing
                // reaction.
                QTRY_VERIFY2(!window->isVisible(), where.constData());
                endWindow();
                break;
            case Act::Close:
                window->close();
                endWindow();
                break;
            }
            // Walls and tiles settle over several turns of the event loop, hence the wait. The
            // store and the profiles are checked only after that, and without waiting.
            QTRY_VERIFY2_WITH_TIMEOUT(shown() == step.shown, qPrintable(where + ": " + shown().join(" | ") + " / " + storedText()), 20000);
            QVERIFY2(storedText() == step.store, qPrintable(where + ": " + storedText()));
            QVERIFY2(profileTexts() == step.profiles, qPrintable(where + ": " + profileTexts().join(" / ")));
            // Checked again once the display has settled, since a late reload could bring back
            // tiles of the first account.
            if (window && login_ == StandinServer::secondLogin())
                QVERIFY2(foreignCameras(StandinServer::secondCameras()).isEmpty(), where.constData());
        }
    }
};

BRENVIK_TEST_MAIN(TestMonitorWalls)
#include "tst_monitorwalls.moc"
