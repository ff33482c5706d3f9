// The main window over an account of 100 000 cameras, offscreen against the
// service stand-in: after the login the panel and the grid show the first
// cameras in each of the panel's shapes; a grid switch, the find dialog and
// the chooser work over the whole list.

#include "accountcase.h"
#include "idlestreamthread.h"
#include "windowcase.h"
#include "windowprobes.h"

#include "mainwindow/cameradialogs.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int Count = 100000;
constexpr int FirstId = StandinServer::FirstManyCameraId;

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// The grid's tiles that show a camera on screen, by camera id.
QList<int> shownTileCameras(const MainWindow& window)
{
    QList<int> ids;
    for (FFmpegPlayer* tile : tilesOf(window)) {
        if (tile->isVisible())
            ids << tile->cameraId();
    }
    return ids;
}

QList<int> idRange(int first, int count)
{
    QList<int> ids;
    for (int i = 0; i < count; ++i)
        ids << first + i;
    return ids;
}

enum PanelShape { List, Tree, Sensor };

} // namespace

class TestLargeAccount : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    QPointer<QDialog> shownDialog;

    std::unique_ptr<MainWindow> openWindow(int gridButton = 0) { return openShownWindow(gridButton, &shownDialog); }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        // The stand-in makes a day of events for each camera on every events
        // page of sensor mode's poller, on the thread that also answers the
        // camera list; none here, so that the list is not kept waiting.
        DemoOperations::install(*standin.server())->setScriptedEvents(QJsonArray());
        MainWindow::setStreamThreadFactory(&makeThread);
        // Served to every case: the list is written out once.
        standin->setCameras(StandinServer::manyCameras(Count));
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1600, 900)});
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        shownDialog = nullptr;
        QString left;
        QVERIFY2(endAccountCase(standin, &left), qPrintable(left));
    }

    void cleanupTestCase()
    {
        standin->setCameras(StandinServer::demoCameras());
        DemoOperations::install(*standin.server());
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    // Every camera loaded; the panel's first items and the grid's tiles are
    // the list's first cameras, in each shape of the panel.
    void loginShowsTheAccount_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QStringList>("firstItems");
        QTest::addColumn<int>("gridButton");
        QTest::addColumn<QList<int>>("tiles");

        // The first object, "Объект 1", holds the first 25 cameras.
        QStringList firstObject{"title:Объект 1"};
        for (int id : idRange(FirstId, 25))
            firstObject << QStringLiteral("cam:%1").arg(id);
        QTest::newRow("list of a single cell") << int(List) << (firstObject + QStringList{"title:Объект 10"}) << 0
                                               << idRange(FirstId, 1);
        QTest::newRow("category tree of 2 x 2") << int(Tree) << (QStringList{"combo"} + firstObject) << 1
                                                << idRange(FirstId, 4);
        // The single tile's object open; by name, "Объект 10" comes before "Объект 2".
        firstObject[0] = "row:Объект 1";
        QTest::newRow("sensor objects") << int(Sensor)
                                        << (firstObject + QStringList{"row:Объект 10", "row:Объект 100"}) << 0
                                        << idRange(FirstId, 1);
    }

    void loginShowsTheAccount()
    {
        QFETCH(int, shape);
        QFETCH(QStringList, firstItems);
        QFETCH(int, gridButton);
        QFETCH(QList<int>, tiles);
        setSettingBool(keys::UseCatTree, shape == Tree);
        if (shape == Sensor)
            QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));

        std::unique_ptr<MainWindow> window = openWindow(gridButton);
        QVERIFY(window);
        QCOMPARE(window->cameras().size(), Count);
        QCOMPARE(idsOf(window->cameras()).last(), FirstId + Count - 1);
        QTRY_VERIFY2(describe(*window).mid(0, firstItems.size()) == firstItems,
                     qPrintable(describe(*window).mid(0, firstItems.size()).join(' ')));
        QTRY_COMPARE(shownTileCameras(*window), tiles);
    }

    // From 2 x 2 to 3 x 3: the panel's pages of four become pages of nine,
    // the nine tiles show the first nine cameras. The find
    // dialog lists every camera, finds the last one by its name and opens it
    // alone; the chooser of that tile lists every camera and swaps in the one
    // clicked.
    void gridFindAndChooserOverTheWholeList()
    {
        std::unique_ptr<MainWindow> window = openWindow(1);
        QVERIFY(window);
        QTRY_COMPARE(shownTileCameras(*window), idRange(FirstId, 4));
        QTRY_COMPARE(describe(*window).mid(0, 4), (QStringList{"combo", "page:0", "page:4", "page:8"}));
        window->gridButtons().at(2)->click();
        QTRY_COMPARE(shownTileCameras(*window), idRange(FirstId, 9));
        QTRY_COMPARE(describe(*window).mid(0, 4), (QStringList{"combo", "page:0", "page:9", "page:18"}));

        shownDialog = nullptr;
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        auto* find = qobject_cast<FindCameraDialog*>(shownDialog.data());
        QVERIFY(find);
        QCOMPARE(find->shownCount(), Count);
        const int last = FirstId + Count - 1;
        find->findTextEdit()->setText(cameraRecord::name(window->cameras().last().toObject()));
        find->findButton()->click();
        QCOMPARE(entryIds(find->list()), QList<int>{last});
        QVERIFY(clickEntry(find->list(), last));
        QVERIFY(find->isHidden());
        QVERIFY(window->oneCellGridButton()->isChecked());
        QTRY_COMPARE(shownTileCameras(*window), QList<int>{last});
        // The panel's list is not made down to the camera: its button is
        // checked once the list is scrolled to it; none is checked till then.
        const QList<QWidget*> made = itemsOf(*window);
        QVERIFY(made.size() < 2000);
        QVERIFY(std::none_of(made.cbegin(), made.cend(), [](QWidget* item) {
            auto* button = qobject_cast<QPushButton*>(item);
            return button && button->isChecked();
        }));

        shownDialog = nullptr;
        tilesOf(*window).first()->addButton()->click();
        QTRY_VERIFY(shownDialog);
        auto* chooser = qobject_cast<CameraChooserDialog*>(shownDialog.data());
        QVERIFY(chooser);
        QCOMPARE(chooser->list()->model()->rowCount(), Count);
        // Deep in the list: the view brings it into sight for the click.
        const int chosen = FirstId + Count / 2;
        QVERIFY(clickEntry(chooser->list(), chosen));
        QVERIFY(chooser->isHidden());
        QTRY_COMPARE(shownTileCameras(*window), QList<int>{chosen});
    }
};

BRENVIK_TEST_MAIN(TestLargeAccount)
#include "tst_largeaccount.moc"
