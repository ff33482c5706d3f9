// The archive panel's screen-profile menu on the real main window: a new
// profile is added and the window switches between two profiles, each with
// the grid it was left with.

#include "archive/archivepanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/jsontextsettings.h"
#include "mainwindow/screenprofiles.h"
#include "platform/messagebox.h"
#include "platform/screens.h"
#include "service/settingskeys.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "idlestreamthread.h"

#include "windowcase.h"

#include <QAction>
#include <QJsonDocument>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>

#include <memory>

using brenvik::platform::FakeScreens;

namespace {

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// Follows the path down by visible text, one submenu per element: {"Выбрать профиль", "Первый"}
// finds the first text here and looks for the second in its submenu. The path must not be empty. A
// text that isn't found, or a path that goes on below an action without a submenu, gives nullptr.
QAction* entry(const QMenu* menu, const QStringList& path)
{
    for (QAction* action : menu->actions()) {
        if (action->text() != path.first())
            continue;
        if (path.size() == 1)
            return action;
        return action->menu() ? entry(action->menu(), path.mid(1)) : nullptr;
    }
    return nullptr;
}

// The screens as a profile stores them, with monitor 0 as the one entry; only the grid differs
// between callers.
QJsonArray screens(int gridIndex)
{
    return QJsonArray{QJsonObject{
        {"ScreenIndex", 0}, {"GridIndex", gridIndex}, {"FirstCameraIndex", 0}, {"Fullscreen", false}}};
}

} // namespace

class TestProfileSwitch : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1600, 900)});
    }

    void init() { standin.beginCase(); }

    void cleanup()
    {
        // The outcome is kept and checked last: a failing QVERIFY2 returns at once and would leave
        // the text hook in place for the next case.
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        brenvik::platform::setTextInputHook(nullptr);
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        brenvik::platform::setTextInputHook(nullptr);
        brenvik::platform::setScreens(nullptr);
        MainWindow::setStreamThreadFactory(nullptr);
    }

    void addAndSwitch()
    {
        brenvik::test::clearSettings();
        CameraScreen::resetForTesting();
        updateScreenProfile(addScreenProfile(QStringLiteral("Первый")), QStringLiteral("Первый"), screens(3),
                            QJsonArray());
        // The profile has to be stored and current before the window is built, as the grid is
        // expected to be 3 right after construction.
        setCurrentScreenProfileIndex(0);

        MainWindow window;
        QCOMPARE(CameraScreen::current()->gridIndex(), 3);
        QStringList choose;
        // Answers in place of the menu's own exec. It reads the path when the menu opens, so the
        // path must be set before the click.
        window.archivePanel()->setMenuExec(
            [&choose](QMenu* menu, const QPoint&) { return entry(menu, choose); });
        brenvik::platform::setTextInputHook([](QWidget*, const brenvik::platform::TextInputRequest&, QString* text) {
            *text = QStringLiteral("Второй");
            return true;
        });
        // The click is handled before this returns, so the profile names and the current index can
        // be compared without waiting. If no button has the tooltip, nothing is chosen and the
        // next comparison fails.
        const auto openMenu = [&window](const QStringList& path, QStringList* chosen) {
            *chosen = path;
            for (QPushButton* b : window.archivePanel()->findChildren<QPushButton*>())
                if (b->toolTip() == QStringLiteral("Профили экрана"))
                    b->click();
        };

        openMenu({QStringLiteral("Добавить новый профиль...")}, &choose);
        QCOMPARE(screenProfileNames(), (QStringList{"Первый", "Второй"}));
        QCOMPARE(currentScreenProfileIndex(), 1);
        // The new profile starts from the screens last shown.
        QCOMPARE(CameraScreen::current()->gridIndex(), 3);

        // A button's position is the grid index it sets, so at(1) turns grid 3 into grid 1.
        window.gridButtons().at(1)->click();
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 1);
        // The change must already be in the second profile here; otherwise coming back to it below
        // would bring grid 3 instead of 1.
        QCOMPARE(screenProfile(1).value("CameraScreens").toArray().first().toObject().value("GridIndex").toInt(), 1);

        openMenu({QStringLiteral("Выбрать профиль"), QStringLiteral("Первый")}, &choose);
        QCOMPARE(currentScreenProfileIndex(), 0);
        // The index changes at once, but the grid and its button may follow later, hence the
        // waiting comparisons.
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 3);
        QTRY_COMPARE(window.currentGridButton(), window.gridButtons().at(3));

        openMenu({QStringLiteral("Выбрать профиль"), QStringLiteral("Второй")}, &choose);
        QCOMPARE(currentScreenProfileIndex(), 1);
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 1);
        QTRY_COMPARE(window.currentGridButton(), window.gridButtons().at(1));
    }

    // Under an account with three cameras, profiles made for a larger one
    // start their screens at the first camera, and choosing them leaves what
    // they hold as it is; what the operator then changes on a screen is
    // written into the current profile, and only that screen's entry.
    void choosingUnderASmallerAccount()
    {
        brenvik::test::clearSettings();
        CameraScreen::resetForTesting();
        fakeScreens.install(2);
        // Runs on a failed check too. It is declared before the window, so the window is gone by
        // the time the monitors and the first login come back.
        const auto restore = qScopeGuard([this] {
            fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1600, 900)});
            QVERIFY(standin.login());
        });
        QVERIFY(standin.login(StandinServer::secondLogin(), StandinServer::secondPassword()));
        // With three cameras the last index is 2, so the first cameras 3 and 5 used below are both
        // out of range.
        QCOMPARE(StandinServer::secondCameras().size(), 3);
        const auto screenEntry = [](int screen, int grid, int first, bool wall) {
            return QJsonObject{{"ScreenIndex", screen}, {"GridIndex", grid}, {"FirstCameraIndex", first},
                               {"Fullscreen", wall}};
        };
        const QJsonArray hall{screenEntry(0, 1, 0, false), screenEntry(1, 1, 3, true)};
        // Both screens start out of range and neither is a wall, so choosing this profile after
        // "Зал" also has to close the wall on monitor 1.
        const QJsonArray second{screenEntry(0, 1, 3, false), screenEntry(1, 2, 5, false)};
        updateScreenProfile(addScreenProfile(QStringLiteral("Зал")), QStringLiteral("Зал"), hall, QJsonArray());
        updateScreenProfile(addScreenProfile(QStringLiteral("Второй")), QStringLiteral("Второй"), second,
                            QJsonArray());
        // Kept as raw text, so a single value written back differently, such as a 5 turned into 0,
        // shows up.
        const QString stored = readSettingText(keys::ScreenProfiles);
        // Starts on "Второй", where 3 and 5 must both become 0 on screen, and which makes every
        // choice in the loop below a real change.
        setCurrentScreenProfileIndex(1);

        MainWindow window;
        window.show();
        QCOMPARE(CameraScreen::of(0)->firstCameraIndex(), 0);
        QCOMPARE(CameraScreen::of(1)->firstCameraIndex(), 0);
        QCOMPARE(readSettingText(keys::ScreenProfiles), stored);
        QStringList choose;
        window.archivePanel()->setMenuExec([&choose](QMenu* menu, const QPoint&) { return entry(menu, choose); });
        const auto chooseProfile = [&](const QString& name) {
            choose = QStringList{QStringLiteral("Выбрать профиль"), name};
            for (QPushButton* b : window.archivePanel()->findChildren<QPushButton*>())
                if (b->toolTip() == QStringLiteral("Профили экрана"))
                    b->click();
        };
        for (const QString& name : {QStringLiteral("Зал"), QStringLiteral("Второй"), QStringLiteral("Зал")}) {
            chooseProfile(name);
            QCOMPARE(screenProfileNames().at(currentScreenProfileIndex()), name);
            // The walls open once the event loop runs, and save the screens again.
            QTRY_COMPARE(CameraScreen::of(1)->fullscreenWidget() != nullptr, name == QStringLiteral("Зал"));
            // Lets saves that are still queued run first; otherwise the comparison could pass
            // before a late one changes the text.
            QCoreApplication::processEvents();
            QVERIFY2(readSettingText(keys::ScreenProfiles) == stored, qPrintable(name));
        }

        // The operator's own change: monitor 1 to 3 x 3.
        CameraScreen::setCurrent(0);
        // Acts on the current screen, which is why monitor 0 is made current first. The loop ended
        // on "Зал", so the change belongs in profile 0.
        window.gridButtons().at(2)->click();
        QTRY_COMPARE(CameraScreen::of(0)->gridIndex(), 2);
        const QJsonArray written = screenProfile(0).value("CameraScreens").toArray();
        // Only monitor 0's grid goes from 1 to 2. Monitor 1 keeps its stored first camera 3,
        // although the screen itself starts at 0 under this account.
        QCOMPARE(written, (QJsonArray{screenEntry(0, 2, 0, false), screenEntry(1, 1, 3, true)}));
        QCOMPARE(screenProfile(1).value("CameraScreens").toArray(), second);
    }
};

BRENVIK_TEST_MAIN(TestProfileSwitch)
#include "tst_profileswitch.moc"
