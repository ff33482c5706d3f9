// Tiles, walls and grids after a camera changes place, against the service
// stand-in, offscreen on idle streams: a wall stays a wall after a swap or an
// outside camera; each tile keeps the controls and analytics of the camera it
// now plays; a cell that gives its camera away becomes an empty cell; the grid
// shows the same cameras after the settings, an account switch and a restart;
// the map and the schema close with the window; names fit their tiles.

#include "idlestreamthread.h"
#include "windowprobes.h"

#include "archive/archivepanel.h"
#include "mainwindow/cameradialogs.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/camerasmap.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/schemawidget.h"
#include "platform/browserengine.h"
#include "platform/screens.h"
#include "platform/settingsstores.h"
#include "player/ffmpegplayer.h"
#include "player/playerbuttonswidget.h"
#include "player/ptzbutton.h"
#include "service/namecuts.h"
#include "player/titleelider.h"
#include "service/servicesession.h"
#include "service/settingskeys.h"
#include "support/democameras.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDropEvent>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTextDocumentFragment>

#include <memory>

using brenvik::test::demoCamera;

namespace {

// The parameters of the last stream each video label was given.
QHash<const QWidget*, StreamThreadParams>& streams()
{
    static QHash<const QWidget*, StreamThreadParams> map;
    return map;
}

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    streams().insert(params.videoLabel, params);
    return new IdleStreamThread(params);
}

int demoId(int position)
{
    return StandinServer::demoCameras().at(position).toObject().value(QLatin1String("CameraID")).toInt();
}

int idOfName(const QString& name)
{
    for (const QJsonValue& value : StandinServer::demoCameras()) {
        if (value.toObject().value(QLatin1String("Name")).toString() == name)
            return value.toObject().value(QLatin1String("CameraID")).toInt();
    }
    return 0;
}

QList<FFmpegPlayer*> layoutTiles(QLayout* layout)
{
    QList<FFmpegPlayer*> tiles;
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto* tile = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()))
            tiles << tile;
    }
    return tiles;
}

QList<int> idsOfTiles(const QList<FFmpegPlayer*>& tiles)
{
    QList<int> ids;
    for (FFmpegPlayer* tile : tiles)
        ids << tile->cameraId();
    return ids;
}

bool recordHasSound(const QJsonObject& record)
{
    return !record.contains(QLatin1String("Sound")) || record.value(QLatin1String("Sound")).toInt() != 0;
}

QString plain(const QString& richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}

// Drops the camera of `from` onto `onto` as a drag between tiles does.
void dropTile(FFmpegPlayer* from, FFmpegPlayer* onto)
{
    std::unique_ptr<QMimeData> data(from->createDragData());
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(onto, &enter);
    QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(onto, &drop);
}

// Chooses the camera in the tile's own menu.
void chooseInTileMenu(FFmpegPlayer* tile, int cameraId)
{
    FFmpegPlayer::setMenuExec([cameraId](QMenu* menu, const QPoint&) -> QAction* {
        for (QAction* action : menu->findChildren<QAction*>()) {
            if (action->data().toInt() == cameraId && !action->menu())
                return action;
        }
        return nullptr;
    });
    emit tile->customContextMenuRequested(QPoint(20, 20));
    FFmpegPlayer::setMenuExec(nullptr);
}

} // namespace

class TestTileSwaps : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;

    static QWidget* currentWall() { return CameraScreen::current()->fullscreenWidget(); }

    static void chooseGridFromMenu(MainWindow& window, const QString& text)
    {
        window.setMenuExec([text](QMenu* menu, const QPoint&) -> QAction* {
            for (QAction* action : menu->actions()) {
                if (action->text() == text)
                    return action;
            }
            return nullptr;
        });
        emit window.gridButtons().last()->customContextMenuRequested(QPoint(5, 5));
        window.setMenuExec(nullptr);
    }

    // A tile of a wall: full screen, reopened, its bar as the setting says.
    // Shown within its bar: not hidden, nor left out of it.
    static bool onBar(const QWidget* button)
    {
        return !button->isHidden() && button->parentWidget()->rect().intersects(button->geometry());
    }

    static void checkWallTile(FFmpegPlayer* tile, int namesInFullscreen)
    {
        QVERIFY(tile->isFullscreenView());
        QVERIFY(tile->property("isFullscreen").toBool());
        QVERIFY(tile->streamThread());
        QCOMPARE(TitleElider::fullText(tile->titleLabel()), demoCamera(tile->cameraId()).value("Name").toString());
        if (namesInFullscreen < 1) {
            QVERIFY(tile->buttonsWidget()->isHidden());
        } else {
            // The name alone; the analytics button follows the camera's modules, as on any wall.
            QVERIFY(!tile->buttonsWidget()->isHidden());
            for (QPushButton* button : tile->buttonsWidget()->findChildren<QPushButton*>()) {
                if (button != tile->analyticsButton())
                    QVERIFY2(!onBar(button), qPrintable(button->objectName()));
            }
        }
        QVERIFY(!tile->hasPtz());
        QVERIFY(tile->devices().isEmpty());
    }

    // The tile has what its own camera has, and so has its stream.
    static void checkControls(FFmpegPlayer* tile)
    {
        const int id = tile->cameraId();
        const QJsonObject record = demoCamera(id);
        QVERIFY(!record.isEmpty());
        const QString name = record.value("Name").toString();
        const bool ptz = record.value("PTZ").toInt() != 0;
        const QJsonArray devices = record.value("Devices").toArray();
        const QJsonObject analytics = record.value("Analytics").toObject();
        QCOMPARE(tile->cameraName(), name);
        QCOMPARE(tile->hasPtz(), ptz);
        QCOMPARE(tile->devices(), devices);
        QCOMPARE(tile->hasSound(), recordHasSound(record));
        QCOMPARE(tile->cameraAnalytics(), analytics);
        QCOMPARE(tile->devicesButton()->isHidden(), devices.isEmpty());
        QCOMPARE(tile->tickerButton()->isHidden(), devices.isEmpty());
        const bool offered = analytics.contains("RO") && !analytics.value("RO").toBool()
                             && analytics.contains("AllowedModules");
        QCOMPARE(tile->analyticsButton()->isHidden(), !offered);
        // The PTZ button comes with the camera's PTZ information.
        if (ptz)
            QTRY_VERIFY2(!tile->ptzButton()->isHidden(), qPrintable(name));
        else
            QVERIFY2(tile->ptzButton()->isHidden(), qPrintable(name));
        QVERIFY(streams().contains(tile->videoLabel()));
        const StreamThreadParams& stream = streams().value(tile->videoLabel());
        QCOMPARE(stream.cameraId, id);
        QCOMPARE(stream.analytics, analytics);
        QCOMPARE(stream.hasSound, recordHasSound(record));
    }

    // As a rebuild leaves a cell without a camera.
    static void checkEmptyCell(FFmpegPlayer* tile)
    {
        QCOMPARE(tile->cameraId(), 0);
        QVERIFY(!tile->streamThread());
        QVERIFY(!tile->buttonsWidget()->isHidden());
        QVERIFY(!tile->addButton()->isHidden());
        QCOMPARE(tile->videoLabel()->text(), QStringLiteral("Нет сигнала"));
        QVERIFY(tile->devicesButton()->isHidden());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
        brenvik::platform::setBrowserEngineFactory(
            [](QWidget* parent) { return new brenvik::platform::FakeBrowserEngine(parent); });
        CamerasMap::setStreamThreadFactory(&makeThread);
    }

    void init()
    {
        resetWindowState();
        streams().clear();
        fakeScreens.install(1);
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        FFmpegPlayer::setMenuExec(nullptr);
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        CamerasMap::setStreamThreadFactory({});
        brenvik::platform::setBrowserEngineFactory({});
        CameraScreen::resetForTesting();
    }

    void wallStaysAWall_data()
    {
        QTest::addColumn<int>("namesInFullscreen");
        QTest::newRow("names hidden") << 0;
        QTest::newRow("names shown") << 1;
    }

    // A camera chosen on a wall tile of a 2 x 2 wall, from the wall and from
    // outside it: every tile of the wall stays full screen with the bar the
    // setting gives, and the window's grid behind the wall stays closed.
    void wallStaysAWall()
    {
        QFETCH(int, namesInFullscreen);
        brenvik::platform::openMainStore()->setValue(keys::ShowCameraNamesInFullscreen, namesInFullscreen);
        MainWindow window;
        window.gridButtons().at(1)->click();
        window.openCurrentFullscreen();
        QWidget* wall = currentWall();
        QVERIFY(wall);
        QList<FFmpegPlayer*> tiles = layoutTiles(wall->layout());
        QCOMPARE(idsOfTiles(tiles), (QList<int>{demoId(0), demoId(1), demoId(2), demoId(3)}));
        for (FFmpegPlayer* tile : tiles)
            checkWallTile(tile, namesInFullscreen);

        window.replaceCamera(tiles.at(0), demoId(2), demoCamera(demoId(2)).value("Name").toString());
        QCOMPARE(layoutTiles(wall->layout()), tiles);
        QCOMPARE(idsOfTiles(tiles), (QList<int>{demoId(2), demoId(1), demoId(0), demoId(3)}));
        for (FFmpegPlayer* tile : tiles)
            checkWallTile(tile, namesInFullscreen);
        for (FFmpegPlayer* tile : tilesOf(window))
            QVERIFY(!tile->streamThread());

        window.replaceCamera(tiles.at(1), demoId(10), demoCamera(demoId(10)).value("Name").toString());
        QCOMPARE(idsOfTiles(tiles), (QList<int>{demoId(2), demoId(10), demoId(0), demoId(3)}));
        for (FFmpegPlayer* tile : tiles)
            checkWallTile(tile, namesInFullscreen);
        for (FFmpegPlayer* tile : tilesOf(window))
            QVERIFY(!tile->streamThread());
        QCOMPARE(currentWall(), wall);
    }

    // Swaps in a 4 x 4 grid by drag and drop, by the tile menu and by the
    // chooser of an empty cell: every tile ends with the buttons and the
    // analytics of its own camera, and the key opens that camera's device.
    void swapsKeepEachCamerasControls()
    {
        MainWindow window;
        window.gridButtons().at(3)->click();
        QCOMPARE(tilesOf(window).size(), 16);
        const int entrance = idOfName("Вход");
        const int loading = idOfName("Зона погрузки");
        const int intercom = idOfName("Домофон");
        const int gate = idOfName("Ворота склада");
        for (int id : {entrance, loading, intercom, gate})
            QVERIFY(tileShowing(window, id));
        for (FFmpegPlayer* tile : tilesOf(window)) {
            if (tile->cameraId() > 0)
                checkControls(tile);
        }

        // Drag and drop: "Зона погрузки" onto "Вход".
        FFmpegPlayer* entranceTile = tileShowing(window, entrance);
        FFmpegPlayer* loadingTile = tileShowing(window, loading);
        dropTile(loadingTile, entranceTile);
        QCOMPARE(entranceTile->cameraId(), loading);
        QCOMPARE(loadingTile->cameraId(), entrance);
        checkControls(entranceTile);
        checkControls(loadingTile);

        // The tile menu: "Ворота склада" on the "Домофон" tile.
        FFmpegPlayer* intercomTile = tileShowing(window, intercom);
        FFmpegPlayer* gateTile = tileShowing(window, gate);
        chooseInTileMenu(intercomTile, gate);
        QCOMPARE(intercomTile->cameraId(), gate);
        QCOMPARE(gateTile->cameraId(), intercom);
        for (FFmpegPlayer* tile : tilesOf(window)) {
            if (tile->cameraId() > 0)
                checkControls(tile);
        }

        // The key of the tile now showing "Домофон" opens its lock; the tile
        // showing "Ворота склада" has none and sends nothing.
        standin->clearRequests();
        gateTile->devicesButtonClicked();
        intercomTile->devicesButtonClicked();
        const auto calls = standin->requests(QStringLiteral("/api/callControlledDevice"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().field(QStringLiteral("CameraID")), QString::number(intercom));
        QCOMPARE(calls.first().field(QStringLiteral("ControlledDeviceID")), QStringLiteral("501"));

        // The chooser of an empty cell takes a camera shown elsewhere: that
        // tile becomes an empty cell in its place.
        FFmpegPlayer* empty = tilesOf(window).last();
        QCOMPARE(empty->cameraId(), 0);
        const int taken = demoId(1);
        FFmpegPlayer* giver = tileShowing(window, taken);
        const int giverPlace = tilesOf(window).indexOf(giver);
        QPointer<FFmpegPlayer> gone(giver);
        window.setDialogExec([taken](QDialog* dialog) {
            emit qobject_cast<CameraChooserDialog*>(dialog)->cameraChosen(taken, QString());
        });
        emit empty->addButtonClicked();
        QTRY_COMPARE(empty->cameraId(), taken);
        checkControls(empty);
        FFmpegPlayer* cell = tilesOf(window).at(giverPlace);
        QVERIFY(cell != giver);
        checkEmptyCell(cell);
        QTRY_VERIFY(!gone);
        QCOMPARE(tilesOf(window).size(), 16);

        // The new empty cell takes a camera like any other.
        window.replaceCamera(cell, demoId(11), QString());
        QCOMPARE(cell->cameraId(), demoId(11));
        checkControls(cell);
    }

    // An empty cell of a wall that takes a wall camera: the other wall tile
    // becomes an empty wall cell.
    void emptyWallCellTakesACamera()
    {
        MainWindow window;
        chooseGridFromMenu(window, QStringLiteral("Сетка: 5 x 4 камер"));
        window.openCurrentFullscreen();
        QWidget* wall = currentWall();
        QVERIFY(wall);
        QList<FFmpegPlayer*> tiles = layoutTiles(wall->layout());
        QCOMPARE(tiles.size(), 20);
        FFmpegPlayer* empty = tiles.last();
        QCOMPARE(empty->cameraId(), 0);
        window.replaceCamera(empty, demoId(0), QString());
        QCOMPARE(empty->cameraId(), demoId(0));
        QVERIFY(empty->isFullscreenView());
        FFmpegPlayer* cell = layoutTiles(wall->layout()).first();
        QVERIFY(cell != tiles.first());
        QCOMPARE(cell->cameraId(), 0);
        QVERIFY(!cell->streamThread());
        QCOMPARE(cell->videoLabel()->text(), QStringLiteral("Нет сигнала"));
        QVERIFY(cell->property("isFullscreen").toBool());
    }

    void emptyCellsOfGridsAndWalls_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("namesInFullscreen");
        for (int first = 0; first < StandinServer::demoCameras().size(); ++first)
            QTest::newRow(qPrintable(QStringLiteral("from camera %1").arg(first + 1))) << first << first % 2;
    }

    // A 3 x 3 grid and its wall starting at every camera of the list: the
    // cells past the list's end are empty, the grid's with their bar and
    // add button, the wall's without a bar, whatever the wall starts at.
    void emptyCellsOfGridsAndWalls()
    {
        QFETCH(int, first);
        QFETCH(int, namesInFullscreen);
        brenvik::platform::openMainStore()->setValue(keys::ShowCameraNamesInFullscreen, namesInFullscreen);
        const int cameras = int(StandinServer::demoCameras().size());
        MainWindow window;
        window.gridButtons().at(2)->click();
        window.cameraScreenButtonClicked(first);
        const QList<FFmpegPlayer*> grid = tilesOf(window);
        QCOMPARE(grid.size(), 9);
        const auto expectedId = [&](int k) { return first + k < cameras ? demoId(first + k) : 0; };
        int empty = 0;
        for (int k = 0; k < grid.size(); ++k) {
            QCOMPARE(grid.at(k)->cameraId(), expectedId(k));
            if (expectedId(k) == 0) {
                checkEmptyCell(grid.at(k));
                ++empty;
            }
        }
        QCOMPARE(empty, std::max(0, 9 - (cameras - first)));

        window.openCurrentFullscreen();
        QWidget* wall = currentWall();
        QVERIFY(wall);
        const QList<FFmpegPlayer*> tiles = layoutTiles(wall->layout());
        QCOMPARE(tiles.size(), 9);
        for (int k = 0; k < tiles.size(); ++k) {
            FFmpegPlayer* tile = tiles.at(k);
            const QByteArray where = "cell " + QByteArray::number(k);
            QVERIFY2(tile->cameraId() == expectedId(k), where);
            QVERIFY2(tile->isFullscreenView(), where);
            if (expectedId(k) != 0) {
                checkWallTile(tile, namesInFullscreen);
                continue;
            }
            QVERIFY2(tile->buttonsWidget()->isHidden(), where);
            QVERIFY2(!tile->streamThread(), where);
            QCOMPARE(tile->videoLabel()->text(), QStringLiteral("Нет сигнала"));
        }
        brenvik::platform::openMainStore()->remove(keys::ShowCameraNamesInFullscreen);
    }

    // The grid shows the same cameras after "Сохранить" in the settings (a
    // profile restore), after a restart, and the first cameras of an account
    // switched to, also when the first view was the single one.
    void sameCamerasAfterSaveRestartAndAccountSwitch()
    {
        const QList<int> firstFour{demoId(0), demoId(1), demoId(2), demoId(3)};
        {
            MainWindow window;
            // The first start shows one camera, from the middle of the list.
            QCOMPARE(tilesOf(window).size(), 1);
            QVERIFY(tilesOf(window).first()->cameraId() != demoId(0));
            window.gridButtons().at(1)->click();
            QCOMPARE(idsOfTiles(tilesOf(window)), firstFour);

            window.restoreProfile();
            QCOMPARE(idsOfTiles(tilesOf(window)), firstFour);
        }
        // A new process keeps nothing of the screens but what was stored.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CameraScreen::resetForTesting();
        {
            MainWindow restarted;
            QCOMPARE(idsOfTiles(tilesOf(restarted)), firstFour);

            // Another account: its own first cameras.
            QVERIFY(standin.login(StandinServer::secondLogin(), StandinServer::secondPassword()));
            restarted.restoreProfile();
            QList<int> second;
            const QJsonArray secondCameras = StandinServer::secondCameras();
            for (int i = 0; i < 4; ++i)
                second << (i < secondCameras.size() ? secondCameras.at(i).toObject().value("CameraID").toInt() : 0);
            QCOMPARE(idsOfTiles(tilesOf(restarted)), second);

            QVERIFY(standin.login());
            restarted.restoreProfile();
            QCOMPARE(idsOfTiles(tilesOf(restarted)), firstFour);
        }
    }

    // The camera map and a site schema left open close with the window.
    void pagesCloseWithTheWindow()
    {
        MainWindow window;
        window.show();
        emit window.archivePanel()->mapRequested();
        window.planLabelClicked(11);
        QPointer<CamerasMap> map(window.findChild<CamerasMap*>());
        QPointer<SchemaWidget> schema(window.findChild<SchemaWidget*>());
        QVERIFY(map && schema);
        QVERIFY(map->isVisible() && schema->isVisible());
        window.close();
        QTRY_VERIFY(!map);
        QTRY_VERIFY(!schema);
    }

    void namesFitTheirTiles_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::newRow("4 x 4") << QString();
        QTest::newRow("8 x 8") << QStringLiteral("Сетка: 8 x 8 камер");
    }

    // Names at 4 x 4 and 8 x 8 on a 1920 x 1080 screen: whole, or cut with
    // "…" within the bar, six letters at least, the whole name in the tile's
    // tool tip.
    void namesFitTheirTiles()
    {
        QFETCH(QString, grid);
        MainWindow window;
        window.setGeometry(0, 0, 1920, 1080);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (grid.isEmpty())
            window.gridButtons().at(3)->click();
        else
            chooseGridFromMenu(window, grid);
        int cut = 0;
        QList<FFmpegPlayer*> named;
        for (FFmpegPlayer* tile : tilesOf(window)) {
            if (tile->cameraId() > 0)
                named << tile;
        }
        QCOMPARE(named.size(), StandinServer::demoCameras().size());
        for (FFmpegPlayer* tile : named)
            QTRY_VERIFY(tile->isVisible() && tile->buttonsWidget()->width() > 0);
        QCoreApplication::processEvents();
        for (FFmpegPlayer* tile : named) {
            QLabel* title = tile->titleLabel();
            const QString name = tile->cameraName();
            const QString shown = title->text();
            QCOMPARE(plain(tile->toolTip()), name);
            if (shown != name) {
                ++cut;
                // Its beginning, "…" and the end that tells it from the names beside it, if any.
                const int mark = shown.indexOf(QChar(0x2026));
                QVERIFY2(mark > 0 && namecuts::letters(shown) >= TitleElider::LeastLetters, qPrintable(shown));
                QVERIFY2(name.startsWith(shown.left(mark)) && name.endsWith(shown.mid(mark + 1)), qPrintable(shown));
            }
            // Where the buttons leave room, the label holds its whole text,
            // which ends before the first button on the bar.
            int buttonsLeft = tile->buttonsWidget()->width();
            int buttonsWidth = 0;
            for (QPushButton* button : tile->buttonsWidget()->findChildren<QPushButton*>()) {
                if (onBar(button)) {
                    buttonsLeft = qMin(buttonsLeft, button->x());
                    buttonsWidth += button->width();
                }
            }
            // (At 8 x 8 the buttons alone may be wider than the bar.)
            if (buttonsWidth + title->sizeHint().width() <= tile->buttonsWidget()->width()) {
                QTRY_VERIFY2(title->width() >= title->sizeHint().width(), qPrintable(name));
                QVERIFY2(title->x() + title->sizeHint().width() <= buttonsLeft, qPrintable(name));
            }
        }
        if (!grid.isEmpty())
            QVERIFY(cut > 0);
    }
};

BRENVIK_TEST_MAIN(TestTileSwaps)
#include "tst_tileswaps.moc"
