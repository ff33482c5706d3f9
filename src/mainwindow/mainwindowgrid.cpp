// The grid of tiles in the player area: grid choice and rebuild, the light
// stream choices and the replacement of one tile's camera.

#include "mainwindow/mainwindow.h"
#include "mainwindow/tilebatches.h"
#include "mainwindow/tileclosing.h"

#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "archive/archivepanel.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/jsontextsettings.h"
#include "mainwindow/screenprofiles.h"
#include "platform/settingsstores.h"
#include "player/ffmpegplayer.h"
#include "player/streamcontroller.h"
#include "player/ffmpegthread.h"
#include "player/tilenames.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

std::atomic<int> pendingReloadIntervalMs{MainWindow::PendingReloadInterval};
StreamThreadFactory tileThreadFactory;

// Takes the polish request each widget posts when it is made, once, so that a
// hidden tile is polished when it is shown and not with all the others in the
// next turn. Removing the requests one widget at a time would search the whole
// queue for each of the grid's thousand widgets.
class PolishDeferral : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::PolishRequest)
            return false;
        watched->removeEventFilter(this);
        return true;
    }
};

void deferPolish(QWidget* widget)
{
    static QPointer<PolishDeferral> deferral;
    if (!deferral)
        deferral = new PolishDeferral(qApp);
    widget->installEventFilter(deferral);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(deferral);
}

} // namespace

void MainWindow::setStreamThreadFactory(StreamThreadFactory factory)
{
    tileThreadFactory = std::move(factory);
}

void MainWindow::setPendingReloadInterval(int ms)
{
    pendingReloadIntervalMs.store(std::max(1, ms));
}

QList<FFmpegPlayer*> MainWindow::tilesOf(QLayout* layout)
{
    QList<FFmpegPlayer*> tiles;
    if (!layout)
        return tiles;
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* tile = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()))
            tiles.append(tile);
    }
    return tiles;
}

QList<FFmpegPlayer*> MainWindow::gridTiles() const
{
    return tilesOf(playerArea_ ? playerArea_->layout() : nullptr);
}

FFmpegPlayer* MainWindow::singleTile() const
{
    QLayout* layout = playerArea_ ? playerArea_->layout() : nullptr;
    if (!layout || layout->count() != 1)
        return nullptr;
    return qobject_cast<FFmpegPlayer*>(layout->itemAt(0)->widget());
}

int MainWindow::singleTileCameraId() const
{
    FFmpegPlayer* tile = singleTile();
    return tile ? tile->cameraId() : 0;
}

QPushButton* MainWindow::currentGridButton() const
{
    for (QPushButton* button : gridButtons_) {
        if (button->isChecked())
            return button;
    }
    return nullptr;
}

void MainWindow::applyCheckedGrid()
{
    cameraRecords_.restoreAllCameras();
    QLayout* layout = gridBar_->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (button && button->isChecked() && button->property("grid").isValid()) {
            CameraScreen::current()->setGrid(i, button->property("grid").toString());
            CameraScreen::save();
            return;
        }
    }
}

void MainWindow::reloadGrid()
{
    reloadGrid(0);
}

void MainWindow::reloadGrid(int cameraId)
{
    if (pendingReloadTimer_) {
        pendingReloadCameraId_ = 0;
        pendingReloadTimer_->stop();
        // This may run inside the timer's own timeout.
        pendingReloadTimer_->deleteLater();
        pendingReloadTimer_ = nullptr;
        QApplication::restoreOverrideCursor();
    }
    // A web API wait of a running rebuild can deliver another request: defer it.
    if (reloadBusy_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        pendingReloadTimer_ = new QTimer(this);
        pendingReloadTimer_->setInterval(pendingReloadIntervalMs.load());
        pendingReloadCameraId_ = cameraId;
        connect(pendingReloadTimer_, &QTimer::timeout, this, &MainWindow::reloadGridTimeout);
        pendingReloadTimer_->start();
        return;
    }
    reloadBusy_ = true;

    applyCheckedGrid();
    buildCameraPanel(0, -1);
    // The stored first camera is the one the panel starts the grid with, not
    // one left over from the grid before (none before a grid is chosen: the
    // first rebuild of a new window must not overwrite the stored screens).
    if (currentGridButton())
        CameraScreen::save();

    if (cameraId > 0 && !isSensorMode()) {
        cameraPanel_->selectCamera(cameraId);
        CameraScreen::current()->setFirstCameraIndexById(cameraId, cameraRecords_);
        CameraScreen::save();
        showGridOrCategory();
    } else if (cameraId > 0) {
        // Sensor mode: the camera opens through its object row, or not at all.
        openCameraInObjectRow(cameraId);
    } else {
        showGridOrCategory();
    }

    QLayout* grid = playerArea_->layout();
    archivePanel_->enableSpeedButtons(!grid || grid->count() <= 1);
    reloadBusy_ = false;

    if (getSettingBool(keys::UseCatTree, false) && CameraScreen::current()->gridIndex() > 0)
        cameraPanel_->hideBackButton();
}

void MainWindow::reloadGridTimeout()
{
    reloadGrid(pendingReloadCameraId_ >= 1 ? pendingReloadCameraId_ : 0);
}

void MainWindow::gridButtonClicked()
{
    if (!live_)
        returnToLive();
    const QString category = cameraPanel_->currentCategory();
    if (!getSettingBool(keys::UseCatTree, false) || category.isEmpty()) {
        reloadGrid(0);
        return;
    }
    // A grid chosen while a category is shown is kept for that category.
    applyCheckedGrid();
    const int gridIndex = CameraScreen::current()->gridIndex();
    qDebug() << "gridIndex=" << gridIndex;
    QMap<QString, int> indexes = objectGridIndexes();
    indexes.insert(category, gridIndex);
    saveObjectGridIndexes(indexes);
    if (gridIndex >= 0 && gridIndex < gridBar_->layout()->count()) {
        if (auto* button = qobject_cast<QPushButton*>(gridBar_->layout()->itemAt(gridIndex)->widget()))
            button->setChecked(true);
    }
    if (cameraPanel_->hasCategoryFilter())
        camerasFilterCurrentIndexChanged(cameraPanel_->filterEntryOf(category));
}

void MainWindow::showGridOrCategory()
{
    const QString category = cameraPanel_->currentCategory();
    if (category.isEmpty() || !cameraPanel_->hasCategoryFilter()) {
        reloadPlayersWidget();
        return;
    }
    if (!getSettingBool(keys::UseCatTree, false))
        cameraPanel_->setCurrentCategory(QString());
    // The combo's handler filters to it and builds the grid.
    cameraPanel_->chooseFilterCategory(category);
}

void MainWindow::reloadPlayersWidget()
{
    // A window on its way out does not open its streams again.
    if (closing_)
        return;
    qDebug() << "reloadPlayersWidget: start";
    if (!tileBatches_)
        tileBatches_ = new TileBatches(this);
    // What the last rebuild left is finished before this one adds its own.
    tileBatches_->beginRebuild();
    if (QLayout* old = playerArea_->layout()) {
        QList<FFmpegPlayer*> tiles;
        while (QLayoutItem* item = old->takeAt(0)) {
            if (auto* tile = qobject_cast<FFmpegPlayer*>(item->widget())) {
                old->removeWidget(tile);
                tiles.append(tile);
            }
            delete item;
        }
        delete old;
        closeTiles(tiles);
        for (FFmpegPlayer* tile : tiles)
            tile->hide();
        tileBatches_->deleteInTurns(tiles);
    }
    QLayout* layout = buildPlayersLayout(false);
    if (!layout)
        return;
    const QList<FFmpegPlayer*> tiles = tilesOf(layout);
    for (FFmpegPlayer* tile : tiles) {
        QSizePolicy policy = tile->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        tile->setSizePolicy(policy);
        tile->hide();
        // Polished when shown, a few at a time, not all in the next turn.
        deferPolish(tile);
    }
    playerArea_->setLayout(layout);
    // The first ones too in a turn of their own: the build has had this one.
    tileBatches_->showInTurns(playerArea_, tiles);
}

void MainWindow::closeTiles(const QList<FFmpegPlayer*>& tiles)
{
    closeTilesTogether(tiles, TileStreams::Released);
}

FFmpegPlayer* MainWindow::createPlayer(bool fullscreen)
{
    auto* tile = new FFmpegPlayer(this, fullscreen ? nullptr : playerArea_);
    if (tileThreadFactory)
        tile->setStreamThreadFactory(tileThreadFactory);
    tile->setLightStream(true);
    tile->setProperty("screenIndex", CameraScreen::currentIndex());
    tile->setProperty("isFullscreen", fullscreen);

    connect(tile, &FFmpegPlayer::dateTimeSelected, this, &MainWindow::playerDateTimeSelected);
    connect(tile, &FFmpegPlayer::mouseDoubleClickEvent, this, &MainWindow::playerMouseDoubleClickEvent);
    connect(tile, &FFmpegPlayer::connectionLost, this, &MainWindow::playerConnectionLost);
    connect(tile->streamController(), &StreamController::picture, this, [this, tile] { followPicture(tile); });
    if (!fullscreen) {
        connect(tile, &FFmpegPlayer::fullscreenButtonClicked, this, &MainWindow::playerFullscreenButtonClicked);
        connect(tile, &FFmpegPlayer::addButtonClicked, this, &MainWindow::addButtonClicked);
        CameraScreen* screen = CameraScreen::current();
        if (screen->columns() * screen->rows() == 1)
            connect(tile, &FFmpegPlayer::onFinished, this, &MainWindow::playerFinished);
    }
    return tile;
}

QLayout* MainWindow::buildPlayersLayout(bool fullscreen)
{
    // Each tile reads a few options as it is made and opened.
    const SettingsReadScope settings;
    CameraScreen* screen = CameraScreen::current();
    auto* layout = new QGridLayout;
    layout->setObjectName(QStringLiteral("players-layout"));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Its tiles' names are cut so that each tells its camera from the others.
    TileNames::attach(layout);

    const QJsonArray& list = cameras();
    const int columns = screen->columns();
    const int rows = screen->rows();
    const int spanCols = qMax(1, screen->firstColSpan());
    const int spanRows = qMax(1, screen->firstRowSpan());
    const bool oneCell = columns * rows == 1;

    QList<FFmpegPlayer*> tiles;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const bool first = r == 0 && c == 0;
            if (!first && c < spanCols && r < spanRows)
                continue;
            const int rowSpan = first ? spanRows : 1;
            const int colSpan = first ? spanCols : 1;

            FFmpegPlayer* tile = createPlayer(fullscreen);
            if (oneCell)
                tile->setStyleSheet(QStringLiteral("QWidget {border: 0px;}"));
            tile->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
            layout->addWidget(tile, r, c, rowSpan, colSpan);
            tiles.append(tile);
            if (rowSpan > 1 || colSpan > 1 || oneCell)
                tile->setLightStream(false);
        }
    }

    // The tiles draw their hourly reopen jitter from it.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // A summary: the whole list is as long as the account (thousands of records).
    qDebug() << "cameras=" << list.size() << "tiles=" << tiles.size() << "first=" << screen->firstCameraIndex();

    const int firstIndex = screen->firstCameraIndex();
    const QJsonObject lightStreams = lightStreamChoices();
    for (int k = 0; k < tiles.size(); ++k) {
        const int i = k + firstIndex;
        FFmpegPlayer* tile = tiles.at(k);
        // Past the list's end, or a screen whose first camera was never set: no
        // camera. A wall's empty cell is told so, without a bar; the grid's keeps
        // its bar with the add button.
        if (i < 0 || i >= list.size()) {
            if (fullscreen)
                tile->prepareOpen(0, QDateTime(), QString(), false, false, false, QJsonArray(), false, true,
                                  QJsonObject(), 1.0);
            continue;
        }
        const QJsonObject record = list.at(i).toObject();
        const int cameraId = cameraRecord::cameraId(record);
        tile->prepareOpen(cameraId, currentTranslationTime(), cameraRecord::name(record),
                          lightStreamOf(lightStreams, cameraId, tile->isLightStream()), !oneCell,
                          cameraRecord::hasPtz(record), cameraRecord::devices(record), cameraRecord::hasSound(record),
                          fullscreen, cameraRecord::analytics(record), 1.0);
    }

    reopenPlayers(layout, fullscreen, true);

    for (int r = 0; r < layout->rowCount(); ++r)
        layout->setRowStretch(r, 1);
    for (int c = 0; c < layout->columnCount(); ++c)
        layout->setColumnStretch(c, 1);
    return layout;
}

void MainWindow::cameraScreenButtonClicked(int firstCameraIndex)
{
    if (!live_)
        returnToLive();
    CameraScreen::current()->setFirstCameraIndex(firstCameraIndex);
    reloadPlayersWidget();
}

void MainWindow::screenFilterCurrentIndexChanged(int page)
{
    if (!live_)
        returnToLive();
    CameraScreen* screen = CameraScreen::current();
    screen->setFirstCameraIndex(screen->camerasPerPage() * page);
    reloadPlayersWidget();
}

bool MainWindow::getLightStream(int cameraId, bool defaultValue) const
{
    return lightStreamOf(lightStreamChoices(), cameraId, defaultValue);
}

QJsonObject MainWindow::lightStreamChoices() const
{
    QPushButton* button = currentGridButton();
    const QString grid = button ? button->property("grid").toString() : QString();
    qDebug() << "grid=" << grid;
    QJsonObject all;
    parseJsonObjectText(readSettingText(keys::LightStreams), &all);
    return all.value(grid).toObject();
}

bool MainWindow::lightStreamOf(const QJsonObject& choices, int cameraId, bool defaultValue)
{
    const QJsonValue choice = choices.value(QString::number(cameraId));
    return choice.isUndefined() ? defaultValue : choice.toBool();
}

void MainWindow::setLightStream(int cameraId, bool on)
{
    QPushButton* button = currentGridButton();
    const QString grid = button ? button->property("grid").toString() : QString();
    QJsonObject all;
    parseJsonObjectText(readSettingText(keys::LightStreams), &all);
    QJsonObject choices = all.value(grid).toObject();
    all.remove(grid);
    choices.insert(QString::number(cameraId), on);
    all.insert(grid, choices);
    const QByteArray text = QJsonDocument(all).toJson(QJsonDocument::Indented);
    qDebug().noquote() << text;
    brenvik::platform::openMainStore()->setValue(keys::LightStreams, text);
}

bool MainWindow::getCameraLightStream(int cameraId) const
{
    const int index = cameraRecords_.indexOf(cameraId);
    return index < 0 || cameraRecord::lightStream(cameras().at(index).toObject());
}

void MainWindow::replaceCamera(FFmpegPlayer* tile, int cameraId, const QString& name)
{
    if (!tile)
        return;
    CameraScreen* screen = CameraScreen::current();
    const bool onWall = tile->property("isFullscreen").toBool();

    // The single view: the camera is chosen in the camera panel instead.
    if (!onWall && screen->columns() * screen->rows() == 1) {
        cameraPanel_->clickCamera(cameraId);
        return;
    }

    const int oldId = tile->cameraId();
    const QString oldName = tile->cameraName();
    tile->close();

    // Only the tiles beside this one reopen: a wall's, or the window's grid.
    QLayout* layout = nullptr;
    if (onWall) {
        CameraScreen* wallScreen = CameraScreen::screens().value(tile->property("screenIndex").toInt());
        QWidget* wall = wallScreen ? wallScreen->fullscreenWidget() : nullptr;
        layout = wall ? wall->layout() : nullptr;
    } else {
        layout = playerArea_->layout();
    }

    if (layout && oldId >= 0) {
        for (FFmpegPlayer* other : tilesOf(layout)) {
            if (other == tile || other->cameraId() != cameraId)
                continue;
            if (oldId == 0)
                makeEmptyCell(layout, other, onWall);
            else
                prepareCameraOf(other, oldId, oldName);
            break;
        }
    }
    prepareCameraOf(tile, cameraId, name);

    if (screen->columns() * screen->rows() > 1)
        swapCameras(oldId, cameraId);
    if (layout)
        reopenPlayers(layout, onWall, true);
    else if (tile->cameraId() > 0)
        tile->reopen();
}

void MainWindow::prepareCameraOf(FFmpegPlayer* tile, int cameraId, const QString& name)
{
    // The camera's own controls and analytics; the view (muted, wall) stays the tile's.
    const QJsonObject record = cameraRecords_.listedCamera(cameraId);
    const QString listed = cameraRecord::name(record);
    tile->prepareOpen(cameraId, currentTranslationTime(), listed.isEmpty() ? name : listed,
                      getLightStream(cameraId, tile->isLightStream()), tile->isMuted(),
                      cameraRecord::hasPtz(record), cameraRecord::devices(record), cameraRecord::hasSound(record),
                      tile->property("isFullscreen").toBool(), cameraRecord::analytics(record), speed_);
}

void MainWindow::makeEmptyCell(QLayout* layout, FFmpegPlayer* tile, bool fullscreen)
{
    if (!layout || layout->indexOf(tile) < 0)
        return;
    // A new tile is the empty cell a rebuild would make, in the same place of
    // the layout's order; the old one may be the source of the drag that is
    // being dropped: it goes later.
    const int current = CameraScreen::currentIndex();
    CameraScreen::setCurrent(tile->property("screenIndex").toInt());
    FFmpegPlayer* cell = createPlayer(fullscreen);
    CameraScreen::setCurrent(current);
    cell->setStyleSheet(tile->styleSheet());
    cell->setSizePolicy(tile->sizePolicy());
    cell->setLightStream(tile->isLightStream());
    if (fullscreen)
        cell->prepareOpen(0, QDateTime(), QString(), false, false, false, QJsonArray(), false, true, QJsonObject(),
                          1.0);
    // A wall's tiles show its tools when the mouse moves over them; the event lives only during the emission.
    if (auto* wall = qobject_cast<FullscreenWidget*>(layout->parentWidget()))
        connect(cell, &FFmpegPlayer::eventFilterSignal, wall, &FullscreenWidget::playerEventFilter,
                Qt::DirectConnection);
    delete layout->replaceWidget(tile, cell, Qt::FindDirectChildrenOnly);
    tile->close();
    tile->hide();
    tile->deleteLater();
    cell->show();
}
