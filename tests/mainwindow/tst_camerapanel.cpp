// The camera panel beside the grid, offscreen against the service stand-in:
// pages, the flat list and the category tree, the object rows of sensor
// mode with their motion marks, the panel's width, and what clicks on
// cameras, titles, object rows, the category combo and the header do.

#include "idlestreamthread.h"
#include "windowprobes.h"

#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "events/eventsthread.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/cameralist.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <memory>

using brenvik::platform::FakeScreens;

namespace {

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// A camera record; without groups and object it has no category.
QJsonObject cam(int id, const QStringList& groups = {}, const QString& object = QString(), int groupId = 0)
{
    QJsonObject record{{"CameraID", id}, {"Name", QStringLiteral("Камера %1").arg(id)}};
    if (!groups.isEmpty()) {
        QJsonArray array;
        for (const QString& group : groups)
            array.append(QJsonObject{{"Name", group}});
        record.insert(QStringLiteral("AccountGroups"), array);
    }
    if (!object.isEmpty())
        record.insert(QStringLiteral("AccountObjectName"), object);
    if (groupId)
        record.insert(QStringLiteral("AccountGroupID"), groupId);
    return record;
}

// `count` cameras from `firstId` on, all in `group`.
QJsonArray camsIn(const QString& group, int firstId, int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(cam(firstId + i, {group}));
    return list;
}

QJsonArray joined(std::initializer_list<QJsonArray> parts)
{
    QJsonArray all;
    for (const QJsonArray& part : parts) {
        for (const QJsonValue& value : part)
            all.append(value);
    }
    return all;
}

QPushButton* cameraButton(const MainWindow& window, int cameraId)
{
    for (QWidget* widget : itemsOf(window)) {
        if (widget->property("cameraid").toInt() == cameraId)
            return qobject_cast<QPushButton*>(widget);
    }
    return nullptr;
}

// The rules of the list's style sheet that select this camera button.
QStringList rulesOf(const QPushButton* button)
{
    const QString selector =
        QStringLiteral("QPushButton[cameraButton=\"%1\"]").arg(button->property("cameraButton").toString());
    QStringList rules;
    for (const QString& rule : button->parentWidget()->styleSheet().split(QLatin1Char('}'))) {
        if (rule.trimmed().startsWith(selector))
            rules << rule.trimmed();
    }
    return rules;
}

// The left padding the button is given.
QString cameraLook(const QPushButton* button)
{
    for (const QString& rule : rulesOf(button)) {
        const int at = rule.indexOf(QLatin1String("padding-left:"));
        if (at >= 0)
            return rule.mid(at, rule.indexOf(QLatin1Char(';'), at) - at);
    }
    return QString();
}

bool hasCheckedLook(const QPushButton* button)
{
    for (const QString& rule : rulesOf(button)) {
        if (rule.contains(QLatin1String(":checked")))
            return true;
    }
    return false;
}

QList<int> checkedCameras(const MainWindow& window)
{
    QList<int> ids;
    for (QWidget* widget : itemsOf(window)) {
        auto* button = qobject_cast<QPushButton*>(widget);
        if (button && button->isChecked() && button->property("cameraid").isValid())
            ids << button->property("cameraid").toInt();
    }
    return ids;
}

QLabel* title(const MainWindow& window, const QString& category)
{
    for (QWidget* widget : itemsOf(window)) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (label && label->property("category").toString() == category)
            return label;
    }
    return nullptr;
}

QWidget* objectRow(const MainWindow& window, const QString& category)
{
    for (QWidget* widget : itemsOf(window)) {
        auto* button = widget->findChild<QPushButton*>(QStringLiteral("object-button"));
        if (button && button->text() == category)
            return widget;
    }
    return nullptr;
}

// Clicks a title's link with the mouse, as the operator does.
void clickLink(QLabel* label)
{
    QVERIFY(label);
    // Items of a rebuilt list are shown once the event loop runs.
    QTRY_VERIFY(label->isVisible());
    // The link's text starts past the document margin (4 px).
    const QRect text = label->contentsRect();
    const QString shown = label->property("category").toString().left(3);
    const int x = text.left() + 4 + QFontMetrics(label->font()).horizontalAdvance(shown) / 2;
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(x, text.center().y()));
}

int firstTileCamera(const MainWindow& window)
{
    const QList<FFmpegPlayer*> tiles = tilesOf(window);
    return tiles.isEmpty() ? -1 : tiles.first()->cameraId();
}

bool showsIcon(const QLabel* label, const char* path)
{
    return label->pixmap(Qt::ReturnByValue).toImage() == QPixmap(QLatin1String(path)).toImage();
}

int expectedWidth(const QWidget* widget, const QString& text)
{
    return qBound(100, QFontMetrics(widget->font()).horizontalAdvance(text) + 50, 350);
}

} // namespace

class TestCameraPanel : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;

    // A shown window over these cameras with the given grid button checked.
    std::unique_ptr<MainWindow> openWindow(const QJsonArray& cameras, int gridButton)
    {
        standin->setCameras(cameras);
        return openShownWindow(gridButton);
    }

    static void applyGrid(MainWindow& window, int gridIndex, const QString& descriptor)
    {
        CameraScreen::current()->setGrid(gridIndex, descriptor);
        window.buildCameraPanel(0, -1);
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
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1600, 900)});
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        // The service's own answers again where a case put its own.
        DemoOperations::install(*standin.server());
        standin->setCameras(StandinServer::demoCameras());
        if (isSensorMode())
            QVERIFY2(standin.setSensorMode(false), qPrintable(standin.lastError()));
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase() { MainWindow::setStreamThreadFactory(nullptr); }

    // Page buttons per grid: their first camera index, the first one checked,
    // and the scroll area only when there is something to choose.
    void pages_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QJsonArray>("cameras");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("scrollArea");

        QJsonArray ten;
        for (int i = 0; i < 10; ++i)
            ten.append(cam(100 + i));
        QJsonArray thirteen = ten;
        for (int i = 10; i < 13; ++i)
            thirteen.append(cam(100 + i));

        QTest::newRow("2x2, 10 cameras") << "[2, 2, 0, 0]" << ten
                                         << QStringList{"page:0", "page:4", "page:8"} << true;
        QTest::newRow("3x3 with a 2x2 first cell: 6 a page") << "[3, 3, 2, 2]" << thirteen
                                                             << QStringList{"page:0", "page:6", "page:12"} << true;
        QTest::newRow("one page, no category") << "[2, 2, 0, 0]" << QJsonArray{cam(1), cam(2), cam(3)} << QStringList{"page:0"}
                                               << false;
        QTest::newRow("one page with categories") << "[2, 2, 0, 0]" << camsIn("Офис", 1, 3)
                                                  << QStringList{"combo", "page:0"} << true;
    }

    void pages()
    {
        QFETCH(QString, grid);
        QFETCH(QJsonArray, cameras);
        QFETCH(QStringList, items);
        QFETCH(bool, scrollArea);

        standin->setCameras(cameras);
        MainWindow window;
        applyGrid(window, 1, grid);
        QCOMPARE(describe(window), items);
        QCOMPARE(!window.cameraPanel()->cameraPanelScrollArea()->isHidden(), scrollArea);
        QVERIFY(window.cameraPanel()->cameraPanelHeader()->isHidden());
        auto* first = qobject_cast<QPushButton*>(itemsOf(window).at(items.first() == "combo" ? 1 : 0));
        QVERIFY(first->isChecked());
        QCOMPARE(first->text(), QStringLiteral("Экран #1"));
        if (QComboBox* combo = window.cameraPanel()->camerasFilterCombo()) {
            QCOMPARE(combo->itemText(0), QStringLiteral("Все камеры"));
            QCOMPARE(combo->itemText(1), QStringLiteral("Офис"));
        }
    }

    // The flat list of a single cell: titles in the order of their UTF-16
    // code units, a camera of two groups under both, the cameras without a
    // category last, once each; the first button is checked and shown.
    void flatList()
    {
        const QJsonArray cameras{cam(1, {"alpha"}),          cam(2, {"Beta"}),   cam(3, {"Zulu", "alpha"}),
                                 cam(4, {}, "Склад"),        cam(5),             cam(6, {"Beta"}, "Склад"),
                                 cam(7)};
        std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
        QVERIFY(window);
        QCOMPARE(describe(*window), (QStringList{"title:Beta", "cam:2", "cam:6", "title:Zulu", "cam:3",
                                                 "title:alpha", "cam:1", "cam:3", "title:Склад", "cam:4", "cam:5",
                                                 "cam:7"}));
        QCOMPARE(checkedCameras(*window), QList<int>{2});
        QCOMPARE(firstTileCamera(*window), 2);
        QVERIFY(!window->cameraPanel()->cameraPanelHeader()->isHidden());
        QVERIFY(!window->cameraPanel()->cameraPanelScrollArea()->isHidden());
        QCOMPARE(window->cameraPanel()->camerasFilterCombo(), nullptr);

        // The left padding follows the object; the button carries the record.
        QCOMPARE(cameraLook(cameraButton(*window, 4)), QStringLiteral("padding-left: 20px"));
        QCOMPARE(cameraLook(cameraButton(*window, 5)), QStringLiteral("padding-left: 10px"));
        QVERIFY(hasCheckedLook(cameraButton(*window, 5)));
        QPushButton* five = cameraButton(*window, 5);
        QCOMPARE(five->text(), QStringLiteral("Камера 5"));
        QCOMPARE(five->property("sound").toInt(), 1);
        QCOMPARE(five->property("ptz").toInt(), 0);
        QCOMPARE(five->property("analytics").toJsonObject(), QJsonObject());
        QCOMPARE(five->property("devices").toJsonArray(), QJsonArray());
        QVERIFY(title(*window, "Beta")->text().contains("text-decoration: none;"));
    }

    // A single camera without category needs no panel; two do.
    void singleCameraHidesThePanel()
    {
        standin->setCameras(QJsonArray{cam(1)});
        MainWindow window;
        QVERIFY(window.cameraPanel()->cameraPanelScrollArea()->isHidden());
        standin->setCameras(QJsonArray{cam(1), cam(2)});
        window.restoreProfile();
        QVERIFY(!window.cameraPanel()->cameraPanelScrollArea()->isHidden());
    }

    // The tree over a multi-cell grid: the hidden combo, titles over the
    // complete list, no checked look and nothing checked, the page combo in
    // the header instead of the up and down buttons.
    void categoryTree()
    {
        setSettingBool(keys::UseCatTree, true);
        const QJsonArray cameras = joined({camsIn("Склад", 11, 2), camsIn("Офис", 1, 4)});
        std::unique_ptr<MainWindow> window = openWindow(cameras, 1);
        QVERIFY(window);
        QCOMPARE(describe(*window), (QStringList{"combo", "title:Офис", "cam:1", "cam:2", "cam:3", "cam:4",
                                                 "title:Склад", "cam:11", "cam:12"}));
        QCOMPARE(firstTileCamera(*window), 11);
        QVERIFY(window->cameraPanel()->camerasFilterCombo()->isHidden());
        QVERIFY(checkedCameras(*window).isEmpty());
        // Nothing checked, nothing skipped: the grid starts at the list's start.
        QCOMPARE(CameraScreen::current()->firstCameraIndex(), 0);
        QVERIFY(!hasCheckedLook(cameraButton(*window, 1)));
        auto* pages = window->cameraPanel()->cameraPanelHeader()->findChild<QComboBox*>("screen-filter");
        QVERIFY(pages);
        QCOMPARE(pages->count(), 2);
        QCOMPARE(pages->itemText(1), QStringLiteral("Экран #2"));
        QVERIFY(!window->cameraPanel()->cameraPanelHeader()->isHidden());
        QVERIFY(window->cameraPanel()->upButton()->isHidden());
        QVERIFY(window->cameraPanel()->downButton()->isHidden());

        // The next build replaces the page combo; a single cell shows the arrows.
        window->gridButtons().at(0)->click();
        QCOMPARE(window->cameraPanel()->cameraPanelHeader()->findChildren<QComboBox*>("screen-filter").size(), 0);
        QVERIFY(!window->cameraPanel()->upButton()->isHidden());
        QCOMPARE(checkedCameras(*window), QList<int>{1});

        // The page combo picks the page's first camera.
        window->gridButtons().at(1)->click();
        pages = window->cameraPanel()->cameraPanelHeader()->findChild<QComboBox*>("screen-filter");
        QVERIFY(pages);
        pages->setCurrentIndex(1);
        QTRY_COMPARE(firstTileCamera(*window), 3);
    }

    // The tree's page combo reaches every camera whatever the grid of the
    // bar: its pages and the grid's pages are one size (the large first cell
    // counts once).
    void treePagesReachEveryCamera_data()
    {
        QTest::addColumn<int>("gridButton");
        QTest::addColumn<int>("count");
        const char* const grids[] = {"1x1", "2x2", "3x3", "4x4", "4x4 with 3x3"};
        for (int button = 0; button < 5; ++button) {
            for (int count : {5, 14, 30})
                QTest::addRow("%s, %d cameras", grids[button], count) << button << count;
        }
    }

    void treePagesReachEveryCamera()
    {
        QFETCH(int, gridButton);
        QFETCH(int, count);
        setSettingBool(keys::UseCatTree, true);
        const QJsonArray cameras = camsIn("Склад", 1, count);
        std::unique_ptr<MainWindow> window = openWindow(cameras, gridButton);
        QVERIFY(window);
        const QList<int> all = idsOf(cameras);
        QSet<int> reached;
        if (gridButton == 0) {
            // The single cell: the list holds a button for every camera.
            for (int id : all) {
                if (cameraButton(*window, id))
                    reached.insert(id);
            }
        } else {
            auto* pages = window->cameraPanel()->cameraPanelHeader()->findChild<QComboBox*>("screen-filter");
            const int pageCount = pages ? pages->count() : 1;
            for (int page = 0; page < pageCount; ++page) {
                if (page > 0) {
                    pages->setCurrentIndex(page);
                    QTRY_COMPARE(CameraScreen::current()->firstCameraIndex(),
                                 CameraScreen::current()->camerasPerPage() * page);
                }
                for (FFmpegPlayer* tile : tilesOf(*window)) {
                    if (tile->cameraId() > 0)
                        reached.insert(tile->cameraId());
                }
                // No page is empty.
                QVERIFY2(firstTileCamera(*window) > 0, qPrintable(QStringLiteral("page %1").arg(page + 1)));
            }
        }
        QCOMPARE(reached.size(), all.size());
    }

    // The page-mode category combo and the tree's page combo show their text whole.
    void combosShowTheirTextWhole()
    {
        const auto textFits = [](QComboBox* combo) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.currentText = combo->currentText();
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            const int text = QFontMetrics(combo->font()).horizontalAdvance(combo->currentText());
            return field.width() >= text ? QString()
                                         : QStringLiteral("%1: %2 px for %3 px").arg(combo->currentText()).arg(field.width()).arg(text);
        };

        // Page mode over a 2x2 grid: the categories combo heads the list.
        std::unique_ptr<MainWindow> window = openWindow(joined({camsIn("Склад", 11, 2), camsIn("Офис", 1, 4)}), 1);
        QVERIFY(window);
        QComboBox* categories = window->cameraPanel()->camerasFilterCombo();
        QVERIFY(categories);
        QTRY_VERIFY(categories->isVisible());
        QCOMPARE(textFits(categories), QString());

        // The tree's page combo in the header.
        window.reset();
        setSettingBool(keys::UseCatTree, true);
        window = openWindow(camsIn("Склад", 1, 14), 1);
        QVERIFY(window);
        auto* pages = window->cameraPanel()->cameraPanelHeader()->findChild<QComboBox*>("screen-filter");
        QVERIFY(pages);
        QTRY_VERIFY(pages->isVisible());
        QCOMPARE(textFits(pages), QString());
    }

    // A camera chosen far down a single cell's list opens without the list
    // being made down to it: no button is checked meanwhile, and its own is
    // once the list is scrolled to it, unless the operator chose another one
    // in between. A camera near the top is checked at once.
    void chosenCameraCheckedOnceMade_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("clickedBetween");
        QTest::addColumn<int>("checked");

        QTest::newRow("near: at once") << 500 << 0 << 500;
        QTest::newRow("far: when scrolled to") << 1400 << 0 << 1400;
        QTest::newRow("far, another clicked before") << 1400 << 2 << 2;
    }

    void chosenCameraCheckedOnceMade()
    {
        QFETCH(int, chosen);
        QFETCH(int, clickedBetween);
        QFETCH(int, checked);
        std::unique_ptr<MainWindow> window = openWindow(camsIn("Склад", 1, 1500), 0);
        QVERIFY(window);
        QCOMPARE(checkedCameras(*window), QList<int>{1});

        window->chooseFoundCameraButtonClicked(chosen);
        QTRY_COMPARE(firstTileCamera(*window), chosen);
        const bool far = chosen > 1000;
        QCOMPARE(itemsOf(*window).size() < chosen, far);
        QCOMPARE(checkedCameras(*window), far ? QList<int>{} : QList<int>{chosen});
        if (clickedBetween > 0) {
            QTest::mouseClick(cameraButton(*window, clickedBetween), Qt::LeftButton);
            QTRY_COMPARE(firstTileCamera(*window), clickedBetween);
        }

        // Scrolled down batch after batch until the whole list is made.
        QScrollBar* bar = window->cameraPanel()->cameraPanelScrollArea()->verticalScrollBar();
        const auto scrolledToTheEnd = [&] {
            bar->setValue(bar->maximum());
            return cameraButton(*window, 1500) != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(scrolledToTheEnd(), 60000);
        QCOMPARE(checkedCameras(*window), QList<int>{checked});
        QCOMPARE(firstTileCamera(*window), checked);
    }

    // The page-mode categories combo over a 4x4 grid stands whole at the top
    // of the visible list: its full height, above the first page button.
    void categoriesComboShownWhole()
    {
        // The operator's saved screen: the window opens on the 4x4 grid.
        setSettingString(keys::CameraScreens,
                         QStringLiteral("[{\"ScreenIndex\": 0, \"GridIndex\": 3, \"FirstCameraIndex\": 0, \"Fullscreen\": false}]"));
        std::unique_ptr<MainWindow> window = openWindow(StandinServer::demoCameras(), 0);
        QVERIFY(window);
        QCOMPARE(CameraScreen::current()->columns() * CameraScreen::current()->rows(), 16);
        CameraPanel* panel = window->cameraPanel();
        QComboBox* combo = panel->camerasFilterCombo();
        QVERIFY(combo);
        QTRY_VERIFY(combo->isVisible());
        QCoreApplication::processEvents();
        // The height a combo of this look and text asks for when asked afresh:
        // the panel's own may be a stale hint taken before its style sheet.
        QComboBox fresh;
        fresh.setStyleSheet(combo->styleSheet());
        fresh.addItem(combo->currentText());
        QScrollArea* area = panel->cameraPanelScrollArea();
        const QRect inViewport(combo->mapTo(area->viewport(), QPoint(0, 0)), combo->size());
        const QString where = QStringLiteral("combo %1,%2 %3x%4 (needs %5), viewport %6x%7, scrolled %8")
                                  .arg(inViewport.x()).arg(inViewport.y()).arg(inViewport.width())
                                  .arg(inViewport.height()).arg(fresh.sizeHint().height())
                                  .arg(area->viewport()->width()).arg(area->viewport()->height())
                                  .arg(area->verticalScrollBar()->value());
        QVERIFY2(combo->height() >= fresh.sizeHint().height(), qPrintable(where));
        QVERIFY2(combo->height() >= combo->sizeHint().height(), qPrintable(where));
        QVERIFY2(area->viewport()->rect().contains(inViewport), qPrintable(where));
        const QList<QWidget*> items = itemsOf(*window);
        QVERIFY(items.size() > 1);
        QCOMPARE(items.at(1)->property("index").toInt(), 0);
        QVERIFY2(items.at(1)->geometry().top() >= combo->geometry().bottom(), qPrintable(where));
    }

    // Sensor mode: a row per category with its plan link; a camera that
    // moves lights its category's row; an object button opens its category
    // beneath it and shows the category's first camera.
    void sensorRows()
    {
        QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        QJsonArray cameras = joined({camsIn("Офис", 1, 2), camsIn("Склад", 7, 3)});
        QJsonObject withGroup = cameras.at(3).toObject();
        withGroup.insert("AccountGroupID", 42);
        cameras.replace(3, withGroup);
        std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
        QVERIFY(window);

        // The shown camera's category opens by itself.
        QCOMPARE(describe(*window), (QStringList{"row:Офис", "cam:1", "cam:2", "row:Склад"}));
        QCOMPARE(firstTileCamera(*window), 1);
        QLabel* plan = objectRow(*window, "Склад")->findChildren<QLabel*>().last();
        QCOMPARE(plan->property("AccountGroupID").toInt(), 42);
        QVERIFY(!objectRow(*window, "Офис")->findChildren<QLabel*>().last()->property("AccountGroupID").isValid());

        standin->setHandler("/api/getMotionOnSensorCameras",
                            [](const StandinServer::Request&) { return StandinServer::Reply::json(QJsonArray{8}); });
        EventsThread poller(0, QDate::currentDate());
        poller.loadMotionOnSensorCameras();
        standin->removeHandler("/api/getMotionOnSensorCameras");
        window->archivePanelMotionOnSensorCamerasLoaded(&poller);
        QCOMPARE(window->cameraPanel()->motionOnCameras(), QJsonArray{8});
        auto status = [&window](const char* category) {
            return objectRow(*window, category)->findChild<QLabel*>("status-label");
        };
        QVERIFY(showsIcon(status("Склад"), ":/images/status-motion-on-icon.png"));
        QVERIFY(showsIcon(status("Офис"), ":/images/status-motion-off-icon.png"));

        QPushButton* objectButton = objectRow(*window, "Склад")->findChild<QPushButton*>("object-button");
        objectButton->click();
        QTRY_COMPARE(firstTileCamera(*window), 7);
        QCOMPARE(describe(*window), (QStringList{"row:Офис", "row:Склад", "cam:7", "cam:8", "cam:9"}));
        QCOMPARE(checkedCameras(*window), QList<int>{7});
        const QFontMetrics metrics(cameraButton(*window, 7)->font());
        QCOMPARE(window->cameraPanel()->cameraPanelScrollArea()->width(), metrics.horizontalAdvance("Камера 7") + 100);

        // A fresh build counts no object row for the width.
        window->buildCameraPanel(0, -1);
        QCOMPARE(window->cameraPanel()->cameraPanelScrollArea()->width(), 100);
        QVERIFY(!window->cameraPanel()->cameraPanelHeader()->isHidden());
    }

    // A camera of two categories shown alone opens one of them, once; opening
    // the other would close the first and reopen the tiles without end.
    void sensorCameraInTwoCategories()
    {
        QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        const QJsonArray cameras = joined({QJsonArray{cam(5, {"Двор", "Склад"})}, camsIn("Двор", 1, 2),
                                           camsIn("Склад", 7, 1)});
        std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
        QVERIFY(window);
        QCOMPARE(describe(*window), (QStringList{"row:Двор", "row:Склад", "cam:5", "cam:7"}));
        QCOMPARE(firstTileCamera(*window), 5);
        QTest::mouseClick(cameraButton(*window, 7), Qt::LeftButton);
        QTRY_COMPARE(firstTileCamera(*window), 7);
        QTest::mouseClick(cameraButton(*window, 5), Qt::LeftButton);
        QTRY_COMPARE(firstTileCamera(*window), 5);
        QCOMPARE(describe(*window), (QStringList{"row:Двор", "row:Склад", "cam:5", "cam:7"}));

        // A rebuild for a camera goes through the first row holding it.
        window->reloadGrid(2);
        QCOMPARE(describe(*window), (QStringList{"row:Двор", "cam:5", "cam:1", "cam:2", "row:Склад"}));
        QCOMPARE(firstTileCamera(*window), 2);
    }

    // The width is the widest text + 50, kept within 100 to 350.
    void width_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("very long") << QString(120, QLatin1Char('W'));
        QTest::newRow("narrowest") << QStringLiteral("A");
        QTest::newRow("between") << QStringLiteral("Ворота склада");
    }

    void width()
    {
        QFETCH(QString, name);
        QJsonObject record = cam(1);
        record.insert("Name", name);
        QJsonObject other = cam(2);
        other.insert("Name", "B");
        standin->setCameras(QJsonArray{record, other});
        MainWindow window;
        QPushButton* button = cameraButton(window, 1);
        QVERIFY(button);
        QCOMPARE(window.cameraPanel()->cameraPanelScrollArea()->width(), expectedWidth(button, name));
        if (name.size() > 100)
            QCOMPARE(window.cameraPanel()->cameraPanelScrollArea()->width(), 350);
        if (name.size() == 1)
            QCOMPARE(window.cameraPanel()->cameraPanelScrollArea()->width(), 100);
    }

    // A long list makes its buttons as it is scrolled (or as a camera is
    // asked for), in the list's order, and is as wide as its widest name
    // from the start.
    void longListMakesItsButtonsAsNeeded()
    {
        constexpr int Count = 1000;
        QJsonArray cameras;
        for (int id = 1; id <= Count; ++id)
            cameras.append(cam(id));
        QJsonObject last = cam(Count);
        last.insert("Name", QString(120, QLatin1Char('W')));
        cameras.replace(Count - 1, last);
        std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
        QVERIFY(window);
        CameraPanel* panel = window->cameraPanel();
        const auto madeIds = [panel] {
            QList<int> ids;
            QLayout* list = panel->cameraList()->layout();
            for (int i = 0; i < list->count(); ++i) {
                QWidget* widget = list->itemAt(i)->widget();
                if (widget && widget->property("cameraid").isValid())
                    ids << widget->property("cameraid").toInt();
            }
            return ids;
        };
        const int first = madeIds().size();
        QVERIFY2(first >= 30 && first < Count, qPrintable(QString::number(first)));
        QCOMPARE(checkedCameras(*window), QList<int>{1});
        QCOMPARE(panel->cameraPanelScrollArea()->width(), 350);

        // A camera further down is made (with those before it) when it is chosen.
        QVERIFY(panel->selectCamera(900));
        QCOMPARE(checkedCameras(*window), QList<int>{900});
        QVERIFY(madeIds().size() >= 900);

        // Scrolled to the end, the list holds every camera once, in order.
        QScrollBar* bar = panel->cameraPanelScrollArea()->verticalScrollBar();
        for (int step = 0; step < 20 && madeIds().size() < Count; ++step) {
            QCoreApplication::processEvents();
            bar->setValue(bar->maximum());
        }
        QList<int> expected;
        for (int id = 1; id <= Count; ++id)
            expected << id;
        QCOMPARE(madeIds(), expected);
    }

    // The widths of a long list are kept from build to build in the list's
    // font: a rebuild in another font measures the names not made yet anew.
    void longListWidthFollowsTheFont()
    {
        constexpr int Count = 400;
        const QString wideName = QStringLiteral("Ворота дальнего склада");
        QJsonArray cameras;
        for (int id = 1; id <= Count; ++id)
            cameras.append(cam(id));
        QJsonObject last = cam(Count);
        last.insert("Name", wideName);
        cameras.replace(Count - 1, last);
        std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
        QVERIFY(window);
        CameraPanel* panel = window->cameraPanel();
        QWidget* list = panel->cameraList();
        QVERIFY(!cameraButton(*window, Count));
        const int before = panel->cameraPanelScrollArea()->width();
        QCOMPARE(before, expectedWidth(list, wideName));

        QFont larger = list->font();
        larger.setPointSize(larger.pointSize() * 3 / 2);
        list->setFont(larger);
        window->buildCameraPanel(0, -1);
        QVERIFY(!cameraButton(*window, Count));
        QCOMPARE(panel->cameraPanelScrollArea()->width(), expectedWidth(list, wideName));
        QVERIFY(panel->cameraPanelScrollArea()->width() > before);
    }

    // Outside the tree a title chooses the grid from its category's size and
    // the grid shows that category.
    void titleChoosesTheGrid_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("gridIndex");
        QTest::newRow("8 cameras: 2x2") << 8 << 1;
        QTest::newRow("9 cameras: 3x3") << 9 << 2;
        QTest::newRow("16 cameras: 4x4") << 16 << 3;
    }

    void titleChoosesTheGrid()
    {
        QFETCH(int, count);
        QFETCH(int, gridIndex);
        const QJsonArray cameras = joined({camsIn("Большой", 100, count), camsIn("Малый", 1, 2)});
        std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
        QVERIFY(window);
        clickLink(title(*window, "Большой"));
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), gridIndex);
        QTRY_COMPARE(window->cameras().size(), count);
        QCOMPARE(window->unfilteredCameras().size(), count + 2);
        QCOMPARE(window->cameraPanel()->camerasFilterCombo()->currentText(), QStringLiteral("Большой"));
        QCOMPARE(tilesOf(*window).size(), (gridIndex + 1) * (gridIndex + 1));
        QCOMPARE(firstTileCamera(*window), 100);
        QVERIFY(window->cameraPanel()->currentCategory().isEmpty());
    }

    // Category names with markup characters are shown as they are and open
    // their own category.
    void titlesWithMarkupCharacters()
    {
        const QStringList names{"A & B", "<b>x</b>", "Say \"hi\" 'there'"};
        const QJsonArray cameras = joined({camsIn(names.at(0), 1, 2), camsIn(names.at(1), 11, 3),
                                           camsIn(names.at(2), 21, 4)});
        for (const QString& name : names) {
            std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
            QVERIFY(window);
            QLabel* label = title(*window, name);
            QVERIFY(label);
            QVERIFY(label->text().contains(name.toHtmlEscaped()));
            clickLink(label);
            QTRY_COMPARE(CameraScreen::current()->gridIndex(), 1);
            QTRY_VERIFY(window->unfilteredCameras().size() == cameras.size());
            QCOMPARE(window->cameraPanel()->camerasFilterCombo()->currentText(), name);
            for (const QJsonValue& record : window->cameras())
                QVERIFY(CameraPanel::checkCameraCategory(record.toObject(), name));
            window.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            brenvik::test::clearSettings();
            CameraScreen::resetForTesting();
        }
    }

    // Membership: the groups when the record has them, else the object.
    void categoryMembership_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("member");
        QTest::newRow("group") << cam(1, {"Офис", "Склад"}) << "Склад" << true;
        QTest::newRow("object without groups") << cam(1, {}, "Склад") << "Склад" << true;
        QTest::newRow("object beside groups") << cam(1, {"Офис"}, "Склад") << "Склад" << false;
        QTest::newRow("case counts") << cam(1, {"Офис"}) << "офис" << false;
    }

    void categoryMembership()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, category);
        QFETCH(bool, member);
        QCOMPARE(CameraPanel::checkCameraCategory(record, category), member);
    }

    // In the tree a category chosen over a grid of more than 9 cells with at
    // most 4 cameras switches to 2x2; over 3x3 it only filters; "Все камеры"
    // ends the filter.
    void categoryFilter_data()
    {
        QTest::addColumn<int>("gridButton");
        QTest::addColumn<int>("gridAfter");
        QTest::newRow("from 4x4") << 3 << 1;
        QTest::newRow("from 3x3") << 2 << 2;
    }

    void categoryFilter()
    {
        QFETCH(int, gridButton);
        QFETCH(int, gridAfter);
        setSettingBool(keys::UseCatTree, true);
        const QJsonArray cameras = joined({camsIn("Малый", 1, 3), camsIn("Офис", 11, 10)});
        std::unique_ptr<MainWindow> window = openWindow(cameras, gridButton);
        QVERIFY(window);
        QComboBox* combo = window->cameraPanel()->camerasFilterCombo();
        QCOMPARE(combo->itemText(1), QStringLiteral("Малый"));
        combo->setCurrentIndex(1);
        QTRY_COMPARE(window->cameras().size(), 3);
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), gridAfter);
        QTRY_COMPARE(window->cameraPanel()->camerasFilterCombo()->currentIndex(), 1);
        QCOMPARE(idsOf(window->cameras()), (QList<int>{1, 2, 3}));
        QCOMPARE(tilesOf(*window).size(), (gridAfter + 1) * (gridAfter + 1));

        window->cameraPanel()->camerasFilterCombo()->setCurrentIndex(0);
        QTRY_COMPARE(window->cameras().size(), cameras.size());
        QVERIFY(window->unfilteredCameras().isEmpty());
        QCOMPARE(window->cameraPanel()->camerasFilterCombo()->currentIndex(), 0);
    }

    // The tree: a title keeps the grid; a grid chosen while it is shown is
    // stored for it and used by its title later, also when the category is
    // shown already; a camera opened alone leaves a way back.
    void treeTitlesAndBack()
    {
        setSettingBool(keys::UseCatTree, true);
        const QJsonArray cameras = joined({camsIn("Офис", 1, 6), camsIn("Склад", 11, 3)});
        std::unique_ptr<MainWindow> window = openWindow(cameras, 2);
        QVERIFY(window);
        clickLink(title(*window, "Склад"));
        QTRY_COMPARE(idsOf(window->cameras()), (QList<int>{11, 12, 13}));
        QCOMPARE(CameraScreen::current()->gridIndex(), 2);
        QCOMPARE(window->cameraPanel()->currentCategory(), QStringLiteral("Склад"));
        QVERIFY(title(*window, "Склад")->styleSheet().contains("#616c75"));
        QVERIFY(!title(*window, "Офис")->styleSheet().contains("#616c75"));

        window->gridButtons().at(1)->click();
        QTRY_COMPARE(tilesOf(*window).size(), 4);
        QCOMPARE(objectGridIndexes().value("Склад"), 1);
        QCOMPARE(idsOf(window->cameras()), (QList<int>{11, 12, 13}));

        // The stored grid is applied although the category is shown already.
        QMap<QString, int> stored = objectGridIndexes();
        stored.insert("Склад", 2);
        saveObjectGridIndexes(stored);
        clickLink(title(*window, "Склад"));
        QTRY_COMPARE(tilesOf(*window).size(), 9);
        QCOMPARE(idsOf(window->cameras()), (QList<int>{11, 12, 13}));

        // A camera opened alone; back returns to the grid and the category.
        QPushButton* twelve = cameraButton(*window, 12);
        QTest::mouseClick(twelve, Qt::LeftButton);
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 0);
        QCOMPARE(firstTileCamera(*window), 12);
        QVERIFY(!window->cameraPanel()->backButton()->isHidden());
        QVERIFY(window->cameraPanel()->currentCategory().isEmpty());
        window->cameraPanel()->backButton()->click();
        QVERIFY(window->cameraPanel()->backButton()->isHidden());
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 2);
        QTRY_COMPARE(idsOf(window->cameras()), (QList<int>{11, 12, 13}));
        QCOMPARE(window->cameraPanel()->currentCategory(), QStringLiteral("Склад"));

        // From the single cell, a title without a stored grid takes 2x2.
        window->gridButtons().at(0)->click();
        clickLink(title(*window, "Офис"));
        QTRY_COMPARE(CameraScreen::current()->gridIndex(), 1);
        QTRY_COMPARE(window->cameras().size(), 6);
    }

    // Up and down move the checked camera within its block; a title or the
    // end of the list stops it; the order is kept for the next window.
    void upAndDown()
    {
        const QJsonArray cameras = joined({camsIn("Офис", 1, 3), camsIn("Склад", 11, 2)});
        std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
        QVERIFY(window);
        const QStringList before = describe(*window);
        QCOMPARE(before, (QStringList{"title:Офис", "cam:1", "cam:2", "cam:3", "title:Склад", "cam:11", "cam:12"}));

        struct Step
        {
            int camera;
            QPushButton* button;
            QStringList after;
        };
        const QList<Step> steps{
            {11, window->cameraPanel()->upButton(), before},
            {12, window->cameraPanel()->downButton(), before},
            {1, window->cameraPanel()->upButton(), before},
            {2, window->cameraPanel()->downButton(), {"title:Офис", "cam:1", "cam:3", "cam:2", "title:Склад", "cam:11", "cam:12"}},
            {2, window->cameraPanel()->upButton(), before},
        };
        for (const Step& step : steps) {
            QTest::mouseClick(cameraButton(*window, step.camera), Qt::LeftButton);
            QTRY_COMPARE(firstTileCamera(*window), step.camera);
            step.button->click();
            QCOMPARE(describe(*window), step.after);
            QCOMPARE(checkedCameras(*window), QList<int>{step.camera});
        }

        QTest::mouseClick(cameraButton(*window, 12), Qt::LeftButton);
        QTRY_COMPARE(firstTileCamera(*window), 12);
        window->cameraPanel()->upButton()->click();
        QCOMPARE(idsOf(window->cameras()), (QList<int>{1, 2, 3, 12, 11}));
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        std::unique_ptr<MainWindow> again = openWindow(cameras, 0);
        QVERIFY(again);
        QCOMPARE(describe(*again), (QStringList{"title:Офис", "cam:1", "cam:2", "cam:3", "title:Склад", "cam:12",
                                                "cam:11"}));
    }

    // Many clicks in a row on cameras, titles and object rows, each landing
    // while the last one's rebuild is still queued: the panel stays whole.
    void clicksInARow_data()
    {
        QTest::addColumn<bool>("tree");
        QTest::addColumn<bool>("sensor");
        QTest::newRow("list") << false << false;
        QTest::newRow("tree") << true << false;
        QTest::newRow("sensor") << false << true;
    }

    void clicksInARow()
    {
        QFETCH(bool, tree);
        QFETCH(bool, sensor);
        setSettingBool(keys::UseCatTree, tree);
        if (sensor)
            QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        const QJsonArray cameras = joined({camsIn("Офис", 1, 5), camsIn("Склад", 11, 4),
                                           QJsonArray{cam(21, {"Офис", "Двор"}), cam(22)}});
        std::unique_ptr<MainWindow> window = openWindow(cameras, 0);
        QVERIFY(window);
        QRandomGenerator random(17);
        for (int i = 0; i < 60; ++i) {
            const QList<QWidget*> items = itemsOf(*window);
            QVERIFY(!items.isEmpty());
            QWidget* item = items.at(random.bounded(items.size()));
            if (auto* label = qobject_cast<QLabel*>(item))
                emit label->linkActivated(label->property("category").toString());
            else if (auto* button = qobject_cast<QPushButton*>(item))
                button->click();
            else if (auto* objectButton = item->findChild<QPushButton*>("object-button"))
                objectButton->click();
            else if (i % 7 == 0)
                window->gridButtons().at(random.bounded(window->gridButtons().size()))->click();
            QTest::qWait(i % 5 == 0 ? 120 : 2);
        }
        QTest::qWait(250);
        QVERIFY(!itemsOf(*window).isEmpty());
        for (QWidget* item : itemsOf(*window))
            QCOMPARE(item->parentWidget(), window->cameraPanel()->cameraList());
    }
};

BRENVIK_TEST_MAIN(TestCameraPanel)
#include "tst_camerapanel.moc"
