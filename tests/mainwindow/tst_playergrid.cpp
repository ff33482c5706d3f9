// The grid of tiles in the main window against the service stand-in,
// offscreen: grid buttons and the last button's menu, the layouts with their
// large first cell, pages, light-stream choices per grid, the guarded rebuild
// and the replacement of a tile's camera. The tiles get scripted stream
// threads; one case plays the stand-in's real streams in a 4 x 4 grid.

#include "idlestreamthread.h"
#include "realstreams.h"
#include "windowprobes.h"

#include "service/servicesession.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/jsontextsettings.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/screens.h"
#include "platform/settingsstores.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "standin/demooperations.h"
#include "standin/streamserver.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <atomic>
#include <memory>

using brenvik::platform::FakeScreens;

namespace {

// Every thread the tiles asked for.
struct ThreadLog
{
    struct Made
    {
        StreamThreadParams params;
        QPointer<FFmpegThread> thread;
    };
    QList<Made> made;
    int outliveStopMs = 0;
    // Runs as a thread is made, inside the rebuild.
    std::function<void()> onMake;

    StreamThreadFactory function()
    {
        return [this](StreamThreadKind, const StreamThreadParams& params) -> FFmpegThread* {
            auto* thread = new IdleStreamThread(params, outliveStopMs);
            made.append({params, thread});
            if (onMake) {
                auto hook = std::move(onMake);
                onMake = nullptr;
                hook();
            }
            return thread;
        };
    }
};

struct Cell
{
    FFmpegPlayer* tile;
    int row, column, rowSpan, columnSpan;
};

QList<Cell> cellsOf(const MainWindow& window)
{
    QList<Cell> cells;
    auto* grid = qobject_cast<QGridLayout*>(window.playerArea()->layout());
    if (!grid)
        return cells;
    for (int i = 0; i < grid->count(); ++i) {
        Cell cell{qobject_cast<FFmpegPlayer*>(grid->itemAt(i)->widget()), 0, 0, 0, 0};
        grid->getItemPosition(i, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
        cells.append(cell);
    }
    return cells;
}

QList<int> cameraIdsOf(const QList<Cell>& cells)
{
    QList<int> ids;
    for (const Cell& cell : cells)
        ids << cell.tile->cameraId();
    return ids;
}

int demoId(int position)
{
    return StandinServer::demoCameras().at(position).toObject().value(QLatin1String("CameraID")).toInt();
}

QString demoName(int position)
{
    return StandinServer::demoCameras().at(position).toObject().value(QLatin1String("Name")).toString();
}

// Cameras with analytics modules always get the full stream.
bool demoHasModules(int position)
{
    return !StandinServer::demoCameras().at(position).toObject().value(QLatin1String("Analytics")).toObject()
                .value(QLatin1String("Modules")).toArray().isEmpty();
}

// The demo cameras from `from` on, `count` places, 0 past the list's end.
QList<int> demoIds(int from, int count)
{
    QList<int> ids;
    const int size = StandinServer::demoCameras().size();
    for (int i = from; i < from + count; ++i)
        ids << (i >= 0 && i < size ? demoId(i) : 0);
    return ids;
}

qint64 pictureKey(const QLabel* label)
{
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    return pixmap.isNull() ? 0 : pixmap.cacheKey();
}

int countOf(const QString& text, const QString& line)
{
    return text.split(QLatin1Char('\n')).filter(line).size();
}

} // namespace

class TestPlayerGrid : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    ThreadLog threads;

    // Chooses the last grid button's menu entry `text`; the entries seen are kept.
    struct MenuChoice
    {
        QStringList texts;
        QStringList checkedTexts;
        int checkable = 0;
    };
    static void chooseFromMenu(MainWindow& window, const QString& text, MenuChoice* seen)
    {
        window.setMenuExec([text, seen](QMenu* menu, const QPoint&) -> QAction* {
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                seen->texts << action->text();
                if (action->isChecked())
                    seen->checkedTexts << action->text();
                if (action->isCheckable())
                    ++seen->checkable;
                if (action->text() == text)
                    chosen = action;
            }
            return chosen;
        });
        QPushButton* last = window.gridButtons().last();
        emit last->customContextMenuRequested(QPoint(5, 5));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(threads.function());
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        resetWindowState();
        threads.made.clear();
        threads.outliveStopMs = 0;
        threads.onMake = nullptr;
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        threads.onMake = nullptr;
        threads.outliveStopMs = 0;
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase() { MainWindow::setStreamThreadFactory(nullptr); }

    // First start: the 1 x 1 grid with the camera of the panel's first button
    // (the first camera of the first category by name), then the default last
    // button with its large first cell; the old tiles go with their streams.
    void defaultGridsAndTheLargeFirstCell()
    {
        MainWindow window;
        QList<Cell> cells = cellsOf(window);
        QCOMPARE(cells.size(), 1);
        FFmpegPlayer* single = cells.first().tile;
        QCOMPARE(demoName(9), QStringLiteral("Парковка север"));
        QCOMPARE(single->cameraId(), demoId(9));
        QCOMPARE(single->cameraName(), demoName(9));
        QVERIFY(!single->isLightStream());
        QVERIFY(!single->isMuted());
        QCOMPARE(single->styleSheet(), QStringLiteral("QWidget {border: 0px;}"));
        QCOMPARE(window.playerArea()->layout()->objectName(), QStringLiteral("players-layout"));
        QVERIFY(threads.made.size() >= 1);
        QCOMPARE(threads.made.constLast().params.lightStream, false);

        QPointer<FFmpegPlayer> old(single);
        QPointer<FFmpegThread> oldThread(single->streamThread());
        QVERIFY(oldThread);
        threads.made.clear();
        window.gridButtons().last()->click();

        cells = cellsOf(window);
        QCOMPARE(cells.size(), 8);
        QCOMPARE(CameraScreen::current()->gridIndex(), 4);
        const Cell& large = cells.first();
        QCOMPARE((QList<int>{large.row, large.column, large.rowSpan, large.columnSpan}), (QList<int>{0, 0, 3, 3}));
        QList<QPoint> places;
        for (const Cell& cell : cells.mid(1)) {
            QCOMPARE(cell.rowSpan * cell.columnSpan, 1);
            places << QPoint(cell.column, cell.row);
        }
        QCOMPARE(places, (QList<QPoint>{{3, 0}, {3, 1}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}}));
        // Reading order from the first camera index, the large cell first.
        QCOMPARE(cameraIdsOf(cells), demoIds(0, 8));
        for (int k = 0; k < cells.size(); ++k) {
            FFmpegPlayer* tile = cells.at(k).tile;
            QCOMPARE(tile->cameraName(), demoName(k));
            QCOMPARE(tile->isLightStream(), k != 0 && !demoHasModules(k));
            QVERIFY(tile->isMuted());
            QVERIFY(tile->styleSheet().isEmpty());
            QCOMPARE(tile->property("screenIndex").toInt(), 0);
            QCOMPARE(tile->property("isFullscreen").toBool(), false);
        }
        // Every tile with a camera asked for its stream, the small ones for the light one.
        QCOMPARE(threads.made.size(), 8);
        for (int k = 0; k < 8; ++k) {
            QCOMPARE(threads.made.at(k).params.cameraId, demoId(k));
            QCOMPARE(threads.made.at(k).params.lightStream, k != 0 && !demoHasModules(k));
        }
        auto* grid = qobject_cast<QGridLayout*>(window.playerArea()->layout());
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(grid->rowStretch(i), 1);
            QCOMPARE(grid->columnStretch(i), 1);
        }
        // The old tile is released once control returns; its stream, told to
        // stop, ends on its own and deletes itself.
        QVERIFY(old);
        QTRY_VERIFY(!old);
        QTRY_VERIFY(!oldThread);
    }

    // The last button's menu: its entries, the checked one, and a choice that
    // is stored, applied as a click and read by the next window.
    void lastGridButtonMenu_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("largeSpan");
        QTest::newRow("1 x 2") << "Сетка: 1 x 2 камер" << R"([":/images/1x2.png", 1, 2, 0, 0])" << 2 << 1 << 1;
        QTest::newRow("5 x 4") << "Сетка: 5 x 4 камер" << R"([":/images/5x4.png", 5, 4, 0, 0])" << 20 << 5 << 1;
        QTest::newRow("8 x 5") << "Сетка: 8 x 5 камер" << R"([":/images/6x6.png", 8, 5, 0, 0])" << 40 << 8 << 1;
        QTest::newRow("1 and 7") << "1 камера и 7 камер" << R"([":/images/4x4_3x3.png", 4, 4, 3, 3])" << 8 << 4
                                 << 3;
    }

    void lastGridButtonMenu()
    {
        QFETCH(QString, entry);
        QFETCH(QString, stored);
        QFETCH(int, tiles);
        QFETCH(int, columns);
        QFETCH(int, largeSpan);
        {
            MainWindow window;
            MenuChoice seen;
            chooseFromMenu(window, entry, &seen);
            QCOMPARE(seen.texts,
                     (QStringList{"1 камера и 7 камер", "Сетка: 1 x 2 камер", "Сетка: 5 x 4 камер",
                                  "Сетка: 5 x 5 камер", "Сетка: 6 x 5 камер", "Сетка: 6 x 6 камер",
                                  "Сетка: 7 x 7 камер", "Сетка: 8 x 5 камер", "Сетка: 8 x 8 камер"}));
            // Only the entry of the button's current grid is checkable, and checked.
            QCOMPARE(seen.checkedTexts, QStringList{"1 камера и 7 камер"});
            QCOMPARE(seen.checkable, 1);

            QCOMPARE(brenvik::platform::openMainStore()->value(keys::LastGridButton).toString(), stored);
            QPushButton* last = window.gridButtons().last();
            QVERIFY(last->isChecked());
            QVERIFY(last->styleSheet().contains(QJsonDocument::fromJson(stored.toUtf8()).array().at(0).toString()));
            const QList<Cell> cells = cellsOf(window);
            QCOMPARE(cells.size(), tiles);
            QCOMPARE(CameraScreen::current()->columns(), columns);
            int maxColumn = 0;
            for (const Cell& cell : cells)
                maxColumn = qMax(maxColumn, cell.column + cell.columnSpan);
            QCOMPARE(maxColumn, columns);
            QCOMPARE(cells.first().columnSpan, largeSpan);
            // Only cameras that fit get streams.
            const int cameraCount = StandinServer::demoCameras().size();
            QCOMPARE(threads.made.constLast().params.cameraId, demoId(qMin(tiles, cameraCount) - 1));
            QCOMPARE(cameraIdsOf(cells), demoIds(0, tiles));

            // The next menu shows the new grid checked.
            MenuChoice again;
            chooseFromMenu(window, QString(), &again);
            QCOMPARE(again.checkedTexts, QStringList{entry});
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainWindow next;
        const QJsonArray array = QJsonDocument::fromJson(stored.toUtf8()).array();
        QCOMPARE(next.gridButtons().last()->property("grid").toString(),
                 QStringLiteral("[%1, %2, %3, %4]")
                     .arg(array.at(1).toInt())
                     .arg(array.at(2).toInt())
                     .arg(array.at(3).toInt())
                     .arg(array.at(4).toInt()));
    }

    // Pages of the camera list: a page holds the grid's cells, the large first
    // cell counted once; a page past the cameras leaves its tiles without one.
    void pages_data()
    {
        QTest::addColumn<int>("gridButton");
        QTest::addColumn<int>("page");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("2x2 page 1") << 1 << 1 << demoIds(4, 4);
        QTest::newRow("3x3 page 1") << 2 << 1 << demoIds(9, 9);
        QTest::newRow("4x4 page 0") << 3 << 0 << demoIds(0, 16);
        QTest::newRow("last page 1") << 4 << 1 << demoIds(8, 8);
    }

    void pages()
    {
        QFETCH(int, gridButton);
        QFETCH(int, page);
        QFETCH(QList<int>, expected);
        MainWindow window;
        window.gridButtons().at(gridButton)->click();
        // A page change shows live video.
        window.archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-3600));
        QVERIFY(!window.isLive());
        window.screenFilterCurrentIndexChanged(page);
        QVERIFY(window.isLive());
        const QList<Cell> cells = cellsOf(window);
        QCOMPARE(cameraIdsOf(cells), expected);
        for (const Cell& cell : cells) {
            if (cell.tile->cameraId() == 0) {
                // Left as constructed, with its add button.
                QVERIFY(!cell.tile->streamThread());
                QVERIFY(cell.tile->cameraName().isEmpty());
            }
        }
    }

    // The page buttons carry their first camera index; a first camera index
    // of -1 leaves the first tile without a camera and never reads before the list.
    void pageButtonsAndAnUnsetFirstCamera()
    {
        MainWindow window;
        window.gridButtons().at(1)->click();
        QList<QPushButton*> pageButtons;
        QLayout* list = window.cameraPanel()->cameraList()->layout();
        for (int i = 0; i < list->count(); ++i) {
            auto* button = qobject_cast<QPushButton*>(list->itemAt(i)->widget());
            if (button && button->property("index").isValid())
                pageButtons << button;
        }
        QCOMPARE(pageButtons.size(), 3);
        QCOMPARE(pageButtons.at(2)->property("index").toInt(), 8);

        pageButtons.at(2)->click();
        QTRY_COMPARE(CameraScreen::current()->firstCameraIndex(), 8);
        QCOMPARE(cameraIdsOf(cellsOf(window)), demoIds(8, 4));

        CameraScreen::current()->setFirstCameraIndex(-1);
        threads.made.clear();
        window.reloadPlayersWidget();
        const QList<Cell> cells = cellsOf(window);
        QCOMPARE(cameraIdsOf(cells), demoIds(-1, 4));
        QVERIFY(cells.first().tile->cameraName().isEmpty());
        QCOMPARE(cells.at(1).tile->cameraName(), demoName(0));
        QCOMPARE(threads.made.size(), 3);
    }

    // Light-stream choices are kept per grid and camera.
    void lightStreamsPerGrid()
    {
        brenvik::platform::openMainStore()->setValue(keys::LightStreams, QByteArray("[1, 2]"));
        MainWindow window;
        window.gridButtons().at(1)->click();
        // Text that is not a JSON object reads as nothing stored.
        QCOMPARE(window.getLightStream(demoId(1), true), true);
        QCOMPARE(window.getLightStream(demoId(1), false), false);

        window.setLightStream(demoId(1), false);
        window.setLightStream(demoId(2), true);
        const QJsonObject stored =
            QJsonDocument::fromJson(brenvik::platform::openMainStore()->value(keys::LightStreams).toByteArray()).object();
        QCOMPARE(stored,
                 (QJsonObject{{"[2, 2, 0, 0]", QJsonObject{{QString::number(demoId(1)), false},
                                                           {QString::number(demoId(2)), true}}}}));

        window.gridButtons().at(2)->click();
        QCOMPARE(window.getLightStream(demoId(1), true), true);
        QCOMPARE(cellsOf(window).at(1).tile->isLightStream(), !demoHasModules(1));

        threads.made.clear();
        window.gridButtons().at(1)->click();
        const QList<Cell> cells = cellsOf(window);
        QCOMPARE(cells.at(1).tile->isLightStream(), false);
        QCOMPARE(cells.at(2).tile->isLightStream(), true);
        QCOMPARE(threads.made.at(1).params.lightStream, false);
        QCOMPARE(threads.made.at(3).params.lightStream, true);

        // Whether a camera offers a light stream at all.
        int noLight = -1;
        const QJsonArray demo = StandinServer::demoCameras();
        for (int i = 0; i < demo.size(); ++i) {
            if (demo.at(i).toObject().value(QLatin1String("LightStream")).toInt(1) == 0)
                noLight = i;
        }
        QVERIFY(noLight >= 0);
        QCOMPARE(window.getCameraLightStream(demoId(noLight)), false);
        QCOMPARE(window.getCameraLightStream(demoId(0)), true);
        QCOMPARE(window.getCameraLightStream(999999), true);
    }

    // Requests that arrive while a rebuild waits in a nested event loop: one
    // deferred rebuild with the last request, one wait cursor, restored after.
    void rebuildRequestsDuringARebuild()
    {
        MainWindow window;
        window.gridButtons().at(2)->click();
        const int wanted = demoId(5);
        int cursorsDuring = 0;
        bool cursorWasWait = false;
        threads.onMake = [&] {
            QTimer::singleShot(0, &window, [&] { window.gridButtons().at(1)->click(); });
            QTimer::singleShot(0, &window, [&] { window.openSingleCamera(wanted); });
            QEventLoop loop;
            QTimer::singleShot(60, &loop, &QEventLoop::quit);
            loop.exec();
            cursorWasWait = QApplication::overrideCursor()
                            && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            // Count the cursors on the stack by taking them off, then put them back.
            while (QApplication::overrideCursor()) {
                QApplication::restoreOverrideCursor();
                ++cursorsDuring;
            }
            for (int i = 0; i < cursorsDuring; ++i)
                QApplication::setOverrideCursor(Qt::WaitCursor);
        };

        brenvik::test::MessageCapture capture;
        window.gridButtons().at(3)->click();
        QVERIFY(cursorWasWait);
        QCOMPARE(cursorsDuring, 1);
        // The running rebuild finished its own grid first.
        QCOMPARE(cellsOf(window).size(), 16);

        QTRY_COMPARE(cellsOf(window).size(), 1);
        QCOMPARE(cellsOf(window).first().tile->cameraId(), wanted);
        QTest::qWait(100);
        QCOMPARE(countOf(capture.text(), QStringLiteral("reloadPlayersWidget: start")), 2);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // A grid choice during archive playback shows live video at speed 1.
    void gridChoiceReturnsToLive()
    {
        MainWindow window;
        window.archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-600));
        window.translationSpeedChanged(4.0, false);
        QVERIFY(!window.isLive());
        window.gridButtons().at(1)->click();
        QVERIFY(window.isLive());
        QCOMPARE(window.speed(), 1.0);
        for (const Cell& cell : cellsOf(window))
            QVERIFY(cell.tile->startTime().isNull());
    }

    // Replacing a tile's camera: a swap in a 2 x 2 grid, a camera from outside
    // the grid, and the single view, where the camera list chooses.
    void replaceCamera()
    {
        MainWindow window;
        window.gridButtons().at(1)->click();
        QList<Cell> cells = cellsOf(window);
        QCOMPARE(cameraIdsOf(cells), demoIds(0, 4));

        window.archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-600));
        window.translationSpeedChanged(4.0, false);
        window.replaceCamera(cells.at(0).tile, demoId(2), demoName(2));
        QCOMPARE(cameraIdsOf(cells), (QList<int>{demoId(2), demoId(1), demoId(0), demoId(3)}));
        QCOMPARE(cells.at(0).tile->cameraName(), demoName(2));
        QCOMPARE(cells.at(2).tile->cameraName(), demoName(0));
        QCOMPARE(window.speed(), 1.0);
        for (int k : {0, 2}) {
            QVERIFY(cells.at(k).tile->streamThread());
            QCOMPARE(cells.at(k).tile->streamThread()->startTime(), window.translationTime());
        }
        QList<int> order = demoIds(0, StandinServer::demoCameras().size());
        order.swapItemsAt(0, 2);
        QCOMPARE(idsOf(readJsonArraySetting(keys::Cameras)), order);
        QCOMPARE(idsOf(window.cameras()), order);

        // A camera that is not in the grid replaces only the tile's own.
        window.translationSpeedChanged(2.0, false);
        window.replaceCamera(cells.at(1).tile, demoId(10), demoName(10));
        QCOMPARE(cameraIdsOf(cells), (QList<int>{demoId(2), demoId(10), demoId(0), demoId(3)}));
        QCOMPARE(window.speed(), 1.0);
        order.swapItemsAt(1, 10);
        QCOMPARE(idsOf(readJsonArraySetting(keys::Cameras)), order);

        // The rebuilt grid keeps the new order.
        window.gridButtons().at(1)->click();
        QCOMPARE(cameraIdsOf(cellsOf(window)), order.mid(0, 4));

        // The single view: the camera's button in the camera list is clicked,
        // which shows the camera in the tile; the order stays.
        window.gridButtons().at(0)->click();
        FFmpegPlayer* single = cellsOf(window).first().tile;
        QVERIFY(single->cameraId() != demoId(7));
        window.translationSpeedChanged(2.0, false);
        window.replaceCamera(single, demoId(7), demoName(7));
        QTRY_COMPARE(single->cameraId(), demoId(7));
        QCOMPARE(single->cameraName(), demoName(7));
        QCOMPARE(window.speed(), 1.0);
        QCOMPARE(idsOf(window.cameras()), order);
    }

    // What the window does to all its tiles and goes on with (a pause, a
    // reopen at another time, a new speed) waits for none of their old streams.
    void gridActionsDoNotWaitForOldStreams_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("pause") << QStringLiteral("pause");
        QTest::newRow("reopen at a time") << QStringLiteral("reopen");
        QTest::newRow("new speed") << QStringLiteral("speed");
    }
    void gridActionsDoNotWaitForOldStreams()
    {
        QFETCH(QString, action);
        MainWindow window;
        window.resize(1600, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Slower to stop than the whole close wait.
        threads.outliveStopMs = FFmpegPlayer::DefaultThreadStopWaitMs + 100;
        window.gridButtons().at(3)->click();
        QList<QPointer<FFmpegThread>> old;
        for (const Cell& cell : cellsOf(window)) {
            if (cell.tile->cameraId() == 0)
                continue;
            QTRY_VERIFY(cell.tile->streamThread() && cell.tile->streamThread()->isRunning());
            old << cell.tile->streamThread();
        }
        QCOMPARE(old.size(), int(StandinServer::demoCameras().size()));
        threads.outliveStopMs = 0;
        QElapsedTimer timer;
        timer.start();
        if (action == QLatin1String("pause"))
            window.pausePlayers();
        else if (action == QLatin1String("reopen"))
            window.reopenPlayers(window.playerArea()->layout(), false, true);
        else
            window.translationSpeedChanged(2.0, true);
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed < FFmpegPlayer::DefaultThreadStopWaitMs, qPrintable(QString::number(elapsed)));
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(old.cbegin(), old.cend(),
                                             [](const QPointer<FFmpegThread>& t) { return t.isNull(); }),
                                 10000);
    }

    // A new grid's tiles are polished as they are shown, a few in a turn, not
    // all of them in the turn after the rebuild; the old ones go as they do.
    void newTilesArePolishedAFewATurn()
    {
        MainWindow window;
        window.resize(1600, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.gridButtons().at(3)->click();
        const auto allShown = [&window] {
            const QList<Cell> cells = cellsOf(window);
            return std::all_of(cells.cbegin(), cells.cend(), [](const Cell& c) { return c.tile->isVisible(); });
        };
        QTRY_VERIFY(allShown());
        QList<QPointer<FFmpegPlayer>> old;
        for (const Cell& cell : cellsOf(window))
            old << cell.tile;

        window.reloadPlayersWidget();
        const QList<Cell> cells = cellsOf(window);
        QCOMPARE(cells.size(), 16);
        const auto polished = [&cells] {
            return std::count_if(cells.cbegin(), cells.cend(),
                                 [](const Cell& c) { return c.tile->testAttribute(Qt::WA_WState_Polished); });
        };
        QCOMPARE(polished(), 0);
        QCoreApplication::processEvents();
        QVERIFY2(polished() < cells.size(), qPrintable(QString::number(polished())));
        QTRY_COMPARE(polished(), cells.size());
        QTRY_VERIFY(std::all_of(cells.cbegin(), cells.cend(), [](const Cell& c) { return c.tile->isVisible(); }));
        QTRY_VERIFY(std::all_of(old.cbegin(), old.cend(), [](const QPointer<FFmpegPlayer>& t) { return !t; }));
    }

    // A rebuild tells every old stream to stop and waits for none: streams
    // slower to stop than the whole close wait leave the rebuild as quick, and
    // end on their own. The window's end tells them all to stop before it
    // waits for any: a grid of slow-stopping streams costs one wait, not one per tile.
    void oldTilesStopTogether()
    {
        auto owned = std::make_unique<MainWindow>();
        MainWindow& window = *owned;
        window.resize(1600, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        threads.outliveStopMs = FFmpegPlayer::DefaultThreadStopWaitMs + 100;
        window.gridButtons().at(3)->click();
        QCOMPARE(cellsOf(window).size(), 16);
        QList<QPointer<FFmpegThread>> slow;
        for (const Cell& cell : cellsOf(window)) {
            if (cell.tile->cameraId() == 0)
                continue;
            QVERIFY(cell.tile->streamThread());
            QTRY_VERIFY(cell.tile->streamThread()->isRunning());
            slow << cell.tile->streamThread();
        }
        QCOMPARE(slow.size(), int(StandinServer::demoCameras().size()));
        // Waiting for them at all would spend the whole close wait.
        threads.outliveStopMs = 150;
        QElapsedTimer timer;
        timer.start();
        window.reloadPlayersWidget();
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed < FFmpegPlayer::DefaultThreadStopWaitMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(cellsOf(window).size(), 16);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(slow.cbegin(), slow.cend(),
                                             [](const QPointer<FFmpegThread>& t) { return t.isNull(); }),
                                 10000);

        // The window's end waits for its streams, all told to stop first:
        // as the first of them ends, every one has been told.
        slow.clear();
        QList<FFmpegThread*> ending;
        for (const Cell& cell : cellsOf(window)) {
            if (cell.tile->cameraId() == 0)
                continue;
            QTRY_VERIFY(cell.tile->streamThread()->isRunning());
            slow << cell.tile->streamThread();
            ending << cell.tile->streamThread();
        }
        struct FirstEnd
        {
            QMutex mutex;
            int told = -1;   // of the streams, those told to stop when the first ended
        };
        const auto first = std::make_shared<FirstEnd>();
        // On the ending thread; none is deleted before the first end is counted.
        for (FFmpegThread* thread : qAsConst(ending)) {
            connect(thread, &QThread::finished, thread, [ending, first] {
                QMutexLocker lock(&first->mutex);
                if (first->told >= 0)
                    return;
                first->told = int(std::count_if(ending.cbegin(), ending.cend(),
                                                [](const FFmpegThread* t) { return t->isStopped(); }));
            }, Qt::DirectConnection);
        }
        window.close();
        owned.reset();
        QCOMPARE(first->told, int(ending.size()));
        for (const auto& thread : slow)
            QVERIFY(!thread);
        threads.outliveStopMs = 0;
    }

    // The stand-in's real streams: a 4 x 4 grid of the demo cameras plays in
    // every tile, and an 8 x 8 grid is rebuilt while they play.
    void realStreamsInAGrid()
    {
        RealStreams streams(*standin.server(), threads.function());
        QVERIFY2(streams.started(), qPrintable(streams.errorString()));
        {
            MainWindow window;
            window.resize(1600, 900);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.gridButtons().at(3)->click();
            QList<Cell> cells = cellsOf(window);
            QCOMPARE(cells.size(), 16);
            QCOMPARE(cameraIdsOf(cells), demoIds(0, 16));
            const int cameraCount = qMin(16, int(StandinServer::demoCameras().size()));
            QHash<FFmpegPlayer*, qint64> first;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (int k = 0; k < cameraCount; ++k) {
                        if (pictureKey(cells.at(k).tile->videoLabel()) == 0)
                            return false;
                    }
                    return true;
                }(),
                20000);
            for (int k = 0; k < cameraCount; ++k)
                first.insert(cells.at(k).tile, pictureKey(cells.at(k).tile->videoLabel()));
            // Moving pictures: every tile shows a newer one.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (int k = 0; k < cameraCount; ++k) {
                        if (pictureKey(cells.at(k).tile->videoLabel()) == first.value(cells.at(k).tile))
                            return false;
                    }
                    return true;
                }(),
                10000);

            // 8 x 8 to 8 x 8 while the streams play (its cost: bench_gridreload).
            CameraScreen::current()->setGrid(4, QStringLiteral("[8, 8, 0, 0]"));
            window.reloadPlayersWidget();
            window.reloadPlayersWidget();
            QCOMPARE(cellsOf(window).size(), 64);
            window.close();
        }
    }
};

BRENVIK_TEST_MAIN(TestPlayerGrid)
#include "tst_playergrid.moc"
