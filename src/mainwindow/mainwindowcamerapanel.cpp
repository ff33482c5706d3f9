// What the main window does with the camera panel's intents: a camera, a
// page, a category or a title chosen, cameras moved, the back button.

#include "mainwindow/mainwindow.h"

#include "service/settings.h"
#include "service/settingskeys.h"
#include "events/eventsthread.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/schemawidget.h"
#include "mainwindow/screenprofiles.h"
#include "player/ffmpegplayer.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QGridLayout>
#include <QPushButton>

namespace {

// Turns the camera panel's signals into changes of the grid, the camera list and the stored
// screen. Some handlers rebuild or reopen the tiles themselves; those that need another grid press
// a button of the grid bar, and gridButtonClicked does the rest. Such a press takes effect later,
// so the category to show is left in the panel beforehand. Grid bar positions serve as grid
// indexes throughout; the lookup here gives null for a missing bar, a position outside it or an
// item that is no button, and callers then skip the press.
QPushButton* gridBarButton(QWidget* gridBar, int position)
{
    QLayout* layout = gridBar ? gridBar->layout() : nullptr;
    if (!layout || position < 0 || position >= layout->count())
        return nullptr;
    return qobject_cast<QPushButton*>(layout->itemAt(position)->widget());
}

} // namespace

void MainWindow::connectCameraPanel()
{
    CameraPanel* panel = cameraPanel_;
    // Panel items are rebuilt from inside their own clicks: the panel queues
    // them, so these run with no item's handler on the stack.
    connect(panel, &CameraPanel::cameraChosen, this, qOverload<int>(&MainWindow::cameraButtonClicked));
    // Goes straight to the first tile, without the return to live and the category tree test of
    // cameraButtonClicked.
    connect(panel, &CameraPanel::objectCameraChosen, this, &MainWindow::cameraObjectButtonClicked);
    connect(panel, &CameraPanel::pageChosen, this, &MainWindow::cameraScreenButtonClicked);
    connect(panel, &CameraPanel::screenPageChosen, this, &MainWindow::screenFilterCurrentIndexChanged);
    connect(panel, &CameraPanel::categoryChosen, this, &MainWindow::camerasFilterCurrentIndexChanged);
    connect(panel, &CameraPanel::categoryTitleClicked, this, &MainWindow::objectTitleClicked);
    connect(panel, &CameraPanel::planLinkClicked, this, &MainWindow::planLabelClicked);
    // Direct, so the swap is complete when the emission returns.
    connect(panel, &CameraPanel::cameraMoved, this, &MainWindow::swapCameras, Qt::DirectConnection);
    connect(panel, &CameraPanel::objectFilterClicked, this, &MainWindow::objectFilterCameraButtonClicked);
    connect(panel, &CameraPanel::backClicked, this, &MainWindow::backButtonClicked);
}

void MainWindow::buildCameraPanel(int firstCameraIndex, int filterIndex)
{
    cameraPanel_->buildCameraPanel(firstCameraIndex, filterIndex);
}

void MainWindow::archivePanelMotionOnSensorCamerasLoaded(EventsThread* eventsThread)
{
    if (eventsThread)
        cameraPanel_->setMotionOnCameras(eventsThread->motionOnSensorCameras());
}

// Leaves the archive first, so that the camera opens live. Without the category tree it goes into
// the grid's first tile, with the tree it opens alone.
void MainWindow::cameraButtonClicked(int cameraId)
{
    if (!live_)
        returnToLive();
    if (!getSettingBool(keys::UseCatTree, false))
        cameraObjectButtonClicked(cameraId);
    else
        openSingleCamera(cameraId);
}

// Makes the camera the first of the current grid: prepares the first tile, moves the screen's
// first camera index to it, then reopens the existing tiles without rebuilding the layout. An
// unknown id changes nothing.
void MainWindow::cameraObjectButtonClicked(int cameraId)
{
    const QJsonObject record = findCamera(cameraId);
    if (record.isEmpty())
        return;
    QLayout* players = playerArea_->layout();
    if (auto* grid = qobject_cast<QGridLayout*>(players)) {
        QLayoutItem* first = grid->count() > 0 ? grid->itemAt(0) : nullptr;
        if (auto* tile = first ? qobject_cast<FFmpegPlayer*>(first->widget()) : nullptr) {
            // A record without "Sound" counts as having sound; only a value that reads as 0 turns
            // it off.
            const bool sound = !record.contains(QLatin1String("Sound")) || record.value(QLatin1String("Sound")).toInt() != 0;
            // The two false values after the name stand where prepareCameraOf passes the light
            // stream choice and the muted state: the tile opens with the full stream and unmuted.
            tile->prepareOpen(cameraId, currentTranslationTime(), cameraRecord::name(record), false, false,
                              record.value(QLatin1String("PTZ")).toInt() != 0, cameraRecord::devices(record), sound,
                              false, cameraRecord::analytics(record), 1.0);
        }
    }
    CameraScreen::current()->setFirstCameraIndexById(cameraId, cameraRecords_);
    CameraScreen::save();
    if (players)
        reopenPlayers(players, false, true);
}

void MainWindow::openSensorCategoryOfSingleTile(QLayout* layout)
{
    if (!layout || layout->count() != 1)
        return;
    const QList<FFmpegPlayer*> tiles = tilesOf(layout);
    // The one item may be something other than a player, hence the second count.
    if (tiles.size() == 1)
        cameraPanel_->openSensorCategoryOfSingleTile(tiles.first()->cameraId());
}

// The sensor mode branch of reloadGrid. A camera without an object row leaves the tiles as they
// are.
void MainWindow::openCameraInObjectRow(int cameraId)
{
    if (!cameraPanel_->hasObjectRowOf(cameraId))
        return;
    reloadPlayersWidget();
    cameraPanel_->openObjectRowOf(cameraId);
}

// Shows a category in a fitting grid. With the category tree that is the grid kept for the
// category, else the current one; without the tree the number of cameras decides. Where the panel
// has a category filter, the tree's choice goes through it and no button is pressed, except when a
// single view has to give way to 2 x 2.
void MainWindow::objectTitleClicked(const QString& name)
{
    qDebug().noquote() << "link=" << loggedText(name);
    int count = 0;
    for (const QJsonValue& record : cameras())
        count += CameraPanel::checkCameraCategory(record.toObject(), name) ? 1 : 0;
    qDebug() << "camerasCount=" << count;

    int b = 0;
    if (getSettingBool(keys::UseCatTree, false)) {
        const QMap<QString, int> stored = objectGridIndexes();
        if (stored.contains(name)) {
            b = stored.value(name);
            // Checking alone emits no clicked, so applyCheckedGrid is called by hand to move the
            // screen to this grid.
            if (QPushButton* button = gridBarButton(gridBar_, b))
                button->setChecked(true);
            applyCheckedGrid();
            if (cameraPanel_->hasCategoryFilter()) {
                cameraPanel_->setCurrentCategory(name);
                cameraPanel_->chooseFilterCategory(name);
                return;
            }
        } else {
            b = CameraScreen::current()->gridIndex();
            // Position 0 is the 1 x 1 grid, too small for a category: 2 x 2 is pressed instead.
            if (b == 0) {
                b = 1;
            } else if (cameraPanel_->hasCategoryFilter()) {
                cameraPanel_->setCurrentCategory(name);
                cameraPanel_->chooseFilterCategory(name);
                return;
            }
        }
    } else {
        // Positions 1, 2 and 3 are 2 x 2, 3 x 3 and 4 x 4: 8 cameras give 2 x 2, 9 to 15 give 3 x
        // 3, 16 or more 4 x 4.
        b = count < 9 ? 1 : count < 16 ? 2 : 3;
    }
    if (QPushButton* button = gridBarButton(gridBar_, b)) {
        // Set before the press: the click follows about 100 ms later, and gridButtonClicked then
        // reads the category from the panel.
        cameraPanel_->setCurrentCategory(name);
        button->animateClick(100);
    }
}

void MainWindow::camerasFilterCurrentIndexChanged(int index)
{
    // Undoes the previous filter first; an entry without a category then simply keeps the complete
    // list.
    cameraRecords_.restoreAllCameras();
    const QString category = cameraPanel_->filterCategory(index);
    const bool chosen = !category.isEmpty();
    if (chosen) {
        cameraRecords_.applyFilter(
            [&category](const QJsonObject& record) { return CameraPanel::checkCameraCategory(record, category); });
    }
    CameraScreen* screen = CameraScreen::current();
    // Few cameras in a large grid switch to 2 x 2: 3 cameras in 4 x 4 (16 cells) do, in 3 x 3 (9
    // cells) they do not. The press leads back here with 4 cells, so the second pass goes on to
    // the rebuild.
    if (chosen && screen->columns() * screen->rows() > 9 && cameras().size() <= 4) {
        if (QPushButton* button = gridBarButton(gridBar_, 1)) {
            cameraPanel_->setCurrentCategory(category);
            button->animateClick(100);
            return;
        }
    }
    buildCameraPanel(0, index);
    reloadPlayersWidget();
}

void MainWindow::backButtonClicked()
{
    // The panel returns the bar position to go back to; one outside the bar finds no button, and
    // nothing is pressed.
    if (QPushButton* button = gridBarButton(gridBar_, cameraPanel_->restoreBackPoint()))
        button->animateClick(100);
}

void MainWindow::planLabelClicked(int accountGroupId)
{
    qDebug() << "planLabelClicked: AccountGroupID=" << accountGroupId;
    // A window of its own on the first screen; the page closes it.
    auto* schema = new SchemaWidget(accountGroupId, this);
    schema->open(this);
}
