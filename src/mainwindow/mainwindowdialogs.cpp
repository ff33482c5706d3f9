// The main window's camera dialogs: the chooser of an empty tile, the find
// dialog (Ctrl+F) and the object filter of sensor mode.

#include "mainwindow/mainwindow.h"

#include "mainwindow/cameradialogs.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerarecord.h"
#include "player/ffmpegplayer.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

const QString ObjectFilterAppliedStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(:/images/list-button.png); border: 0px; border-radius: 2px; "
    "background-color: %1;}");

void runModal(const MainWindow::DialogExec& exec, QDialog* dialog)
{
    if (exec)
        exec(dialog);
    else
        dialog->exec();
}

} // namespace

void MainWindow::addButtonClicked()
{
    // Right after a large account's login the entries may still be in the
    // making: the chooser opens once they are, the window meanwhile free.
    QPointer<FFmpegPlayer> tile = qobject_cast<FFmpegPlayer*>(sender());
    cameraRecords_.whenEntriesReady(CameraEntries::Kind::Chooser, [this, tile] {
        if (!tile)
            return;
        delete cameraChooserDialog_;
        auto* chooser = new CameraChooserDialog(tile, cameraRecords_.entries(CameraEntries::Kind::Chooser));
        cameraChooserDialog_ = chooser;
        connect(chooser, &CameraChooserDialog::cameraChosen, this, &MainWindow::chooseCameraButtonClicked);
        // The modal loop starts from the event loop, not inside the tile's own
        // click: a grid rebuild in that loop may delete the tile.
        QTimer::singleShot(0, chooser, [this, chooser] { runModal(dialogExec_, chooser); });
    });
}

void MainWindow::chooseCameraButtonClicked(int cameraId, const QString& name)
{
    auto* chooser = qobject_cast<CameraChooserDialog*>(cameraChooserDialog_);
    if (!chooser)
        return;
    // A tile that a rebuild took away gets nothing; the chooser just closes.
    if (FFmpegPlayer* tile = chooser->tile())
        replaceCamera(tile, cameraId, name);
    chooser->close();
}

void MainWindow::openFindCameraDialog()
{
    cameraRecords_.whenEntriesReady(CameraEntries::Kind::Find, [this] {
        delete findCameraDialog_;
        auto* dialog = new FindCameraDialog(cameraRecords_.entries(CameraEntries::Kind::Find));
        findCameraDialog_ = dialog;
        connect(dialog, &FindCameraDialog::cameraChosen, this, &MainWindow::chooseFoundCameraButtonClicked);
        runModal(dialogExec_, dialog);
    });
}

void MainWindow::chooseFoundCameraButtonClicked(int cameraId)
{
    closeFullscreen(true);
    openSingleCamera(cameraId);
    if (findCameraDialog_)
        findCameraDialog_->close();
}

void MainWindow::objectFilterCameraButtonClicked()
{
    const QMap<int, QString> groups = cameraDialogs::parentGroups(currentCameras());
    // Made once: later openings keep the groups of the first.
    if (!objectFilterDialog_) {
        auto* dialog = new ObjectFilterDialog(groups, this);
        connect(dialog, &ObjectFilterDialog::applyClicked, this, &MainWindow::applyObjectFilterButtonClicked);
        objectFilterDialog_ = dialog;
    }
    objectFilterDialog_->show();
}

void MainWindow::applyObjectFilterButtonClicked()
{
    auto* dialog = findChild<ObjectFilterDialog*>(QStringLiteral("object-filter-dialog"));
    if (!dialog)
        return;
    // Id 0 passes every record; the complete list stays set aside as well.
    const int groupId = dialog->chosenGroupId();
    cameraRecords_.applyFilter([groupId](const QJsonObject& record) {
        return groupId == 0 || cameraRecord::parentAccountGroupId(record) == groupId;
    });
    buildCameraPanel(0, -1);
    reloadPlayersWidget();
    dialog->reject();
    if (QPushButton* button = cameraPanel_->objectFilterButton())
        button->setStyleSheet(ObjectFilterAppliedStyle.arg(groupId > 0 ? QStringLiteral("#616c75")
                                                                      : QStringLiteral("#26333f")));
}
