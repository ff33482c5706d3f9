// The camera dialogs of the main window, offscreen against the service
// stand-in: the find dialog (Ctrl+F) with its list and search, the chooser of
// a tile's add button, and the object filter of sensor mode.

#include "accountcase.h"
#include "idlestreamthread.h"
#include "testwall.h"
#include "windowprobes.h"

#include "service/servicesession.h"
#include "service/settings.h"
#include "mainwindow/cameradialogs.h"
#include "mainwindow/cameralist.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

using brenvik::platform::FakeScreens;

namespace {

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// A null text leaves the member out of the record, while an empty one is stored. So cam(5,
// QString()) has no Name at all, and an address of "" is present but empty.
QJsonObject cam(int id, const QString& name, const QString& object = QString(), const QString& address = QString())
{
    QJsonObject record{{"CameraID", id}};
    if (!name.isNull())
        record.insert("Name", name);
    if (!object.isNull())
        record.insert("AccountObjectName", object);
    if (!address.isNull())
        record.insert("Address", address);
    return record;
}

// The parent id is a JSON value, so a case can pass the text "12" as well as the number 12.
QJsonObject inGroup(int id, const QJsonValue& parentId, const QString& parentName)
{
    QJsonObject record = cam(id, QStringLiteral("Камера %1").arg(id));
    record.insert("ParentAccountGroupID", parentId);
    record.insert("ParentAccountGroupName", parentName);
    return record;
}

// Writes an entry as its item data, a colon and its text, such as "12:Двенадцатая", so one
// comparison covers ids, texts and order.
QStringList comboItems(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << QStringLiteral("%1:%2").arg(combo->itemData(i).toInt()).arg(combo->itemText(i));
    return items;
}

// The object rows and camera buttons of the camera panel.
QStringList panelItems(const MainWindow& window)
{
    QStringList items;
    for (QPushButton* button : window.cameraPanel()->cameraList()->findChildren<QPushButton*>()) {
        // An object row is known by its object name and a camera by its cameraid property; other
        // buttons in the list are passed over.
        if (button->objectName() == QLatin1String("object-button"))
            items << QStringLiteral("row:") + button->text();
        else if (button->property("cameraid").isValid())
            items << QStringLiteral("cam:%1").arg(button->property("cameraid").toInt());
    }
    return items;
}

} // namespace

class TestCameraDialogs : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    QPointer<QDialog> shownDialog;

    // The cases that pass 1 get the 2x2 grid and wait for its four tiles.
    std::unique_ptr<MainWindow> openWindow(int gridButton = 0) { return openShownWindow(gridButton, &shownDialog); }

    FindCameraDialog* openFind(MainWindow& window)
    {
        // Cleared first, so a dialog left from an earlier opening cannot pass for the new one. The
        // cast also gives null when a dialog of another type was shown.
        shownDialog = nullptr;
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        return qobject_cast<FindCameraDialog*>(shownDialog.data());
    }

    // Clicks the tile's add button and waits for the chooser.
    CameraChooserDialog* openChooser(FFmpegPlayer* tile)
    {
        shownDialog = nullptr;
        tile->addButton()->click();
        // The chooser does not have to be up when click() returns, so events run until it is
        // reported. A time-out gives null, which the callers check.
        if (!QTest::qWaitFor([this] { return !shownDialog.isNull(); }))
            return nullptr;
        return qobject_cast<CameraChooserDialog*>(shownDialog.data());
    }

    // Looks the dialog up among the window's children, so a later call can return the same object
    // as an earlier one.
    static ObjectFilterDialog* openObjectFilter(MainWindow& window)
    {
        window.cameraPanel()->objectFilterButton()->click();
        return window.findChild<ObjectFilterDialog*>(QStringLiteral("object-filter-dialog"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        resetWindowState();
        // One screen of 1600 by 900, set up anew for each case and removed in cleanup().
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1600, 900)});
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        shownDialog = nullptr;
        // Cases replace the account's cameras. They are restored before the check below, which
        // leaves the method when it fails.
        standin->setCameras(StandinServer::demoCameras());
        QString left;
        QVERIFY2(endAccountCase(standin, &left), qPrintable(left));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    // The find list: one entry a name (the later camera), by name, with the
    // object and the address beneath; missing members read empty.
    void findList_data()
    {
        // The expected entries are written as id, a bar and the text, with a line break before the
        // object and address.
        QTest::addColumn<QJsonArray>("cameras");
        QTest::addColumn<QStringList>("entries");

        // Cameras 1 and 3 share a name, and only 3 is left. The rest follow by name, not by id or
        // arrival.
        QTest::newRow("equal names: the later stays, sorted")
            << QJsonArray{cam(1, "Склад"), cam(2, "Вход"), cam(3, "Склад"), cam(4, "Арка")}
            << QStringList{"4|Арка", "2|Вход", "3|Склад"};
        // Compares character codes: B is 66, a is 97 and b is 98, so the capital comes first.
        QTest::newRow("case-sensitive order") << QJsonArray{cam(1, "b"), cam(2, "B"), cam(3, "a")}
                                              << QStringList{"2|B", "3|a", "1|b"};
        QTest::newRow("object and address") << QJsonArray{cam(1, "Вход", "Офис", "ул. Ленина, 7")}
                                            << QStringList{"1|Вход\nОфис, ул. Ленина, 7"};
        QTest::newRow("address alone") << QJsonArray{cam(1, "Вход", QString(), "ул. Ленина, 7")}
                                       << QStringList{"1|Вход\nул. Ленина, 7"};
        // An empty address counts as a missing one: no comma is left after the object.
        QTest::newRow("object alone") << QJsonArray{cam(1, "Вход", "Офис", "")} << QStringList{"1|Вход\nОфис"};
        // With nothing to show beneath the name, there is no second line either.
        QTest::newRow("no name, object or address") << QJsonArray{cam(5, QString())} << QStringList{"5|"};
        QTest::newRow("empty list") << QJsonArray() << QStringList();
    }

    void findList()
    {
        QFETCH(QJsonArray, cameras);
        QFETCH(QStringList, entries);
        // Set before the window opens, because the window takes its camera list then.
        standin->setCameras(cameras);
        std::unique_ptr<MainWindow> window = openWindow();
        QVERIFY(window);
        FindCameraDialog* dialog = openFind(*window);
        QVERIFY(dialog);
        QCOMPARE(entryTexts(dialog->list()), entries);
        QCOMPARE(dialog->size(), QSize(400, 700));
        QCOMPARE(dialog->findTextEdit()->objectName(), QStringLiteral("findTextEdit"));
        QCOMPARE(dialog->findTextEdit()->placeholderText(), QStringLiteral("Название камеры"));
        QCOMPARE(dialog->findButton()->text(), QStringLiteral("Найти"));
        // The name role must match the first line of the shown text, as section() with 0, 0 takes
        // what stands before the first line break.
        for (int row = 0; row < dialog->list()->model()->rowCount(); ++row) {
            const QModelIndex entry = dialog->list()->model()->index(row, 0);
            QCOMPARE(entry.data(CameraEntriesModel::NameRole).toString(), entry.data().toString().section('\n', 0, 0));
        }

        // A second Ctrl+F makes a new dialog in place of the first.
        QPointer<FindCameraDialog> first = dialog;
        // Checks that the shortcut gives a dialog again; the guarded pointer then shows that the
        // first one was deleted.
        QVERIFY(openFind(*window));
        QVERIFY(first.isNull());
    }

    // "Найти" over the demo account: any case, any part of the entry's
    // text, the typed text taken as it is; an empty text shows all.
    void search_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<int>>("shown");

        QTest::newRow("lower case finds the name") << "вход" << QList<int>{1001};
        // The word comes from the second line of an entry, so the search covers the address as
        // well as the name.
        QTest::newRow("part of an address") << "рампа" << QList<int>{2002};
        QTest::newRow("a site") << "ВАРШАВСКОЕ"
                                << QList<int>{2001, 2002, 3001, 3002, 2003, 2004, 3003};
        // As a regular expression a lone parenthesis would be an error. Taken literally, it finds
        // the one entry that contains it.
        QTest::newRow("a parenthesis is plain text") << "(" << QList<int>{1003};
        QTest::newRow("a star is plain text") << "*" << QList<int>{};
        QTest::newRow("a backslash is plain text") << "\\" << QList<int>{};
        // All twelve demo cameras, in the order of their names and not of their ids.
        QTest::newRow("empty text shows all")
            << "" << QList<int>{2001, 1001, 1005, 2002, 3001, 3002, 1004, 1002, 2003, 2004, 1003, 3003};
    }

    void search()
    {
        QFETCH(QString, typed);
        QFETCH(QList<int>, shown);
        std::unique_ptr<MainWindow> window = openWindow();
        QVERIFY(window);
        FindCameraDialog* dialog = openFind(*window);
        QVERIFY(dialog);
        // Something else hidden first: the empty text must bring all back.
        dialog->findTextEdit()->setText("Парковка");
        dialog->findButton()->click();
        // Makes sure that entries really are hidden before the tested text is applied.
        QCOMPARE(entryIds(dialog->list()), (QList<int>{3001, 3002, 3003}));

        dialog->findTextEdit()->setText(typed);
        dialog->findButton()->click();
        QCOMPARE(entryIds(dialog->list()), shown);
    }

    // A found camera closes the current wall, which rebuilds the grid, and
    // opens alone; the find dialog closes.
    void foundCameraOpensAlone()
    {
        std::unique_ptr<MainWindow> window = openWindow(1);
        QVERIFY(window);
        QTRY_COMPARE(tilesOf(*window).size(), 4);
        auto* wall = new TestWall;
        wall->setProperty("screenIndex", CameraScreen::currentIndex());
        // Closing the wall has to reach the window as fullscreenClosed, as it would with a wall
        // the window opened itself.
        QObject::connect(wall, &TestWall::onClose, window.get(), &MainWindow::fullscreenClosed);
        CameraScreen::current()->setFullscreenWidget(wall);
        wall->show();
        // The wall is deleted on closing, so only a guarded pointer may be looked at afterwards.
        QPointer<TestWall> wallGuard = wall;

        FindCameraDialog* dialog = openFind(*window);
        QVERIFY(dialog);
        dialog->findTextEdit()->setText("Варшавское");
        dialog->findButton()->click();
        // Chosen from a list already narrowed by the search, so a click has to lead to the camera
        // of the visible entry.
        QVERIFY(clickEntry(dialog->list(), 2002));

        QTRY_VERIFY(wallGuard.isNull());
        QCOMPARE(CameraScreen::current()->fullscreenWidget(), nullptr);
        QVERIFY(dialog->isHidden());
        QVERIFY(window->oneCellGridButton()->isChecked());
        // The single-cell grid is built later, on the event loop, and its tile gets its camera
        // after that.
        QTRY_COMPARE(tilesOf(*window).size(), 1);
        QTRY_COMPARE(tilesOf(*window).first()->cameraId(), 2002);
    }

    // The chooser lists the working list in its order, a category filter
    // narrowing it; a choice plays in the tile and, on 2x2, is stored as
    // the new camera order.
    void chooserPutsTheCameraIntoItsTile()
    {
        std::unique_ptr<MainWindow> window = openWindow(1);
        QVERIFY(window);
        QTRY_COMPARE(tilesOf(*window).size(), 4);

        const int store = window->cameraPanel()->filterEntryOf(QStringLiteral("Склад Южный"));
        // Entry 0 stands for all cameras, so a real category must be above it.
        QVERIFY(store > 0);
        window->camerasFilterCurrentIndexChanged(store);
        QCOMPARE(idsOf(window->cameras()), (QList<int>{2001, 2002, 2003, 2004, 3003}));
        // Waits until the filtered list has reached the grid, so that the tile taken next shows
        // the new state.
        QTRY_COMPARE(tilesOf(*window).first()->cameraId(), 2001);
        CameraChooserDialog* chooser = openChooser(tilesOf(*window).first());
        QVERIFY(chooser);
        QCOMPARE(entryTexts(chooser->list()).first(), QStringLiteral("2001|Ворота склада\nСклад Южный"));
        // Unlike the find dialog, the chooser keeps the order of the working list and does not
        // sort by name.
        QCOMPARE(entryIds(chooser->list()), idsOf(window->cameras()));
        QCOMPARE(chooser->size(), QSize(300, 300));
        // Closed without a choice, so the tiles and the order stay as they are.
        chooser->reject();

        // Back to all cameras; the fourth tile takes the last camera.
        window->camerasFilterCurrentIndexChanged(0);
        // The fourth tile must show the fourth camera of the full list first, since the expected
        // swap starts from that state.
        QTRY_COMPARE(tilesOf(*window).at(3)->cameraId(), idsOf(window->cameras()).at(3));
        const QList<int> before = idsOf(window->cameras());
        FFmpegPlayer* fourth = tilesOf(*window).at(3);
        chooser = openChooser(fourth);
        QVERIFY(chooser);
        QCOMPARE(entryIds(chooser->list()).size(), 12);
        QVERIFY(clickEntry(chooser->list(), before.last()));
        QVERIFY(chooser->isHidden());
        QTRY_COMPARE(tilesOf(*window).at(3)->cameraId(), before.last());
        QList<int> swapped = before;
        // The choice swaps two places in the list: the last of the twelve cameras moves to index
        // 3, and the one that stood there moves to index 11. The others stay.
        swapped.swapItemsAt(3, swapped.size() - 1);
        QCOMPARE(idsOf(storedCameraOrder()), swapped);
    }

    // A grid rebuild inside the chooser's loop deletes its tile: the choice
    // then only closes the chooser.
    void chooserOutlivesItsTile()
    {
        std::unique_ptr<MainWindow> window = openWindow(1);
        QVERIFY(window);
        QTRY_COMPARE(tilesOf(*window).size(), 4);
        // Guarded, because its deletion is the event that this case waits for.
        QPointer<FFmpegPlayer> tile = tilesOf(*window).at(2);
        const QList<int> order = idsOf(window->cameras());
        bool chose = false;
        QPointer<CameraChooserDialog> chooser;
        MainWindow* w = window.get();
        // Runs the chooser in place of the window's usual way, so that timers can be set up just
        // before its loop starts.
        window->setDialogExec([&](QDialog* dialog) {
            chooser = qobject_cast<CameraChooserDialog*>(dialog);
            // A zero timer fires only once the loop of exec() below is running, so the rebuild
            // happens while the chooser is open.
            QTimer::singleShot(0, w, [w] { w->reloadPlayersWidget(); });
            // A child of the dialog, so it cannot fire after the dialog is gone.
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [&, poll] {
                if (!tile.isNull())
                    return;
                poll->stop();
                // Records that the chooser no longer points to the deleted tile before a row is
                // clicked.
                chose = !chooser->tile();
                clickEntryRow(chooser->list(), -1);
            });
            poll->start(5);
            // Ends the dialog's loop after ten seconds if the tile is never deleted; exec() would
            // not return otherwise.
            QTimer::singleShot(10000, dialog, &QDialog::reject);
            dialog->exec();
        });
        tile->addButton()->click();
        QTRY_VERIFY(chose);
        QVERIFY(chooser && chooser->isHidden());
        QCOMPARE(idsOf(window->cameras()), order);
        // Either nothing was stored or the stored order equals the list; both mean that the choice
        // changed nothing.
        const QList<int> stored = idsOf(storedCameraOrder());
        QVERIFY(stored.isEmpty() || stored == order);
        QTRY_COMPARE(tilesOf(*window).size(), 4);
        // The tile rebuilt in the same place shows its own camera and not the chosen one.
        QCOMPARE(tilesOf(*window).at(2)->cameraId(), order.at(2));
    }

    // Sensor mode: the parent groups of the demo; a group narrows the list
    // and the panel, "Все камеры" brings all back and keeps the copy; a
    // later opening keeps the first groups.
    void objectFilter()
    {
        // Switched on before the window opens, which then starts in sensor mode.
        QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        std::unique_ptr<MainWindow> window = openWindow();
        QVERIFY(window);
        ObjectFilterDialog* dialog = openObjectFilter(*window);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Выбрать категорию"));
        QCOMPARE(dialog->camerasFilter()->objectName(), QStringLiteral("cameras-filter"));
        // The entries are the one for all cameras, with id 0, and then the groups by id. In this
        // list an entry's index and its id happen to agree.
        const QStringList groups{"0:Все камеры", "1:Москва, Тверская ул., 1", "2:Москва, Варшавское ш., 120"};
        QCOMPARE(comboItems(dialog->camerasFilter()), groups);

        dialog->camerasFilter()->setCurrentIndex(2);
        dialog->applyButton()->click();
        QVERIFY(dialog->isHidden());
        const QList<int> south{2001, 2002, 2003, 2004, 3001, 3002, 3003};
        QCOMPARE(idsOf(window->cameras()), south);
        // The filter narrows only cameras(); the full list of twelve is kept beside it, and from
        // there the rest can come back.
        QCOMPARE(window->unfilteredCameras().size(), 12);
        // The button's background shows that a filter is on, and it changes back once all cameras
        // are chosen.
        QVERIFY(window->cameraPanel()->objectFilterButton()->styleSheet().contains("background-color: #616c75;"));
        QTRY_VERIFY(panelItems(*window).contains("row:Склад Южный"));
        QVERIFY(!panelItems(*window).contains("row:Офис на Тверской"));
        for (const QString& item : panelItems(*window)) {
            // Only camera buttons carry this prefix. mid(4) cuts off "cam:", so "cam:2001" gives
            // 2001.
            if (item.startsWith("cam:"))
                QVERIFY2(south.contains(item.mid(4).toInt()), qPrintable(item));
        }
        QTRY_COMPARE(tilesOf(*window).first()->cameraId(), 2001);

        dialog = openObjectFilter(*window);
        // The dialog opens with the last choice still selected.
        QCOMPARE(dialog->camerasFilter()->currentIndex(), 2);
        dialog->camerasFilter()->setCurrentIndex(0);
        dialog->applyButton()->click();
        QCOMPARE(window->cameras().size(), 12);
        QCOMPARE(idsOf(window->unfilteredCameras()), idsOf(window->cameras()));
        QVERIFY(window->cameraPanel()->objectFilterButton()->styleSheet().contains("background-color: #26333f;"));
        QTRY_VERIFY(panelItems(*window).contains("row:Офис на Тверской"));

        // Other cameras, other groups: the dialog keeps its first ones.
        standin->setCameras(QJsonArray{inGroup(1, 12, "Двенадцатая")});
        window->restoreProfile();
        QCOMPARE(window->cameras().size(), 1);
        QCOMPARE(openObjectFilter(*window), dialog);
        QCOMPARE(comboItems(dialog->camerasFilter()), groups);
    }

    // Groups from records the demo lacks: id 0 and a text are no group, a
    // later name replaces an earlier; 12 passes 12 only; no cameras, no groups.
    void objectFilterGroups()
    {
        QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        standin->setCameras(QJsonArray{inGroup(1, 12, "Старое имя"), inGroup(2, 0, "Никакая"),
                                       inGroup(3, "12", "Текст"), inGroup(4, 1, "Первая"), inGroup(5, 12, "Двенадцатая"),
                                       cam(6, "Без группы")});
        std::unique_ptr<MainWindow> window = openWindow();
        QVERIFY(window);
        ObjectFilterDialog* dialog = openObjectFilter(*window);
        QVERIFY(dialog);
        // Cameras 1 and 5 both name group 12, and the later name is shown. Cameras 2, 3 and 6 add
        // no entry, and 1 sorts before 12 as a number.
        QCOMPARE(comboItems(dialog->camerasFilter()), (QStringList{"0:Все камеры", "1:Первая", "12:Двенадцатая"}));
        // This is the third entry and not group 2: its id is 12.
        dialog->camerasFilter()->setCurrentIndex(2);
        dialog->applyButton()->click();
        // Camera 3 is left out because its parent id is the text "12", and camera 4 because 1 is a
        // different group.
        QCOMPARE(idsOf(window->cameras()), (QList<int>{1, 5}));

        standin->setCameras(QJsonArray());
        // A second window is needed, since the dialog of the first keeps the groups it was made
        // with.
        std::unique_ptr<MainWindow> empty = openWindow();
        QVERIFY(empty);
        dialog = openObjectFilter(*empty);
        QVERIFY(dialog);
        QCOMPARE(comboItems(dialog->camerasFilter()), QStringList{"0:Все камеры"});
        // Applying the only entry on an empty account must work and leave the list empty.
        dialog->applyButton()->click();
        QVERIFY(empty->cameras().isEmpty());
        QCOMPARE(cameraDialogs::parentGroups(QJsonArray()).size(), 0);
    }
};

BRENVIK_TEST_MAIN(TestCameraDialogs)
#include "tst_cameradialogs.moc"
