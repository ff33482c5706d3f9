// The archive panel's screen-profile menu on the real main window: a new
// profile is added and the window switches between two profiles, each with
// the grid it was left with.

#include "archive/archivepanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/messagebox.h"
#include "platform/screens.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "idlestreamthread.h"

#include "windowcase.h"

#include <QAction>
#include <QJsonDocument>
#include <QMenu>
#include <QPushButton>

#include <memory>

using brenvik::platform::FakeScreens;

namespace {

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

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
        setCurrentScreenProfileIndex(0);

        MainWindow window;
        QCOMPARE(CameraScreen::current()->gridIndex(), 3);
        QStringList choose;
        window.archivePanel()->setMenuExec(
            [&choose](QMenu* menu, const QPoint&) { return entry(menu, choose); });
        brenvik::platform::setTextInputHook([](QWidget*, const brenvik::platform::TextInputRequest&, QString* text) {
            *text = QStringLiteral("Второй");
            return true;
        });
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

        window.gridButtons().at(1)->click();
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 1);
        QCOMPARE(screenProfile(1).value("CameraScreens").toArray().first().toObject().value("GridIndex").toInt(), 1);

        openMenu({QStringLiteral("Выбрать профиль"), QStringLiteral("Первый")}, &choose);
        QCOMPARE(currentScreenProfileIndex(), 0);
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 3);
        QTRY_COMPARE(window.currentGridButton(), window.gridButtons().at(3));

        openMenu({QStringLiteral("Выбрать профиль"), QStringLiteral("Второй")}, &choose);
        QCOMPARE(currentScreenProfileIndex(), 1);
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 1);
        QTRY_COMPARE(window.currentGridButton(), window.gridButtons().at(1));
    }
};

BRENVIK_TEST_MAIN(TestProfileSwitch)
#include "tst_profileswitch.moc"
