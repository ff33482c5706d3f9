#include "mainwindow/mainwindow.h"

#include "intercom/playaudiodialog.h"

void MainWindow::execIntercomDialog(const QJsonArray& cameras)
{
    // Made anew for each use and gone when it closes.
    PlayAudioDialog dialog;
    dialog.execForCameras(cameras);
}
