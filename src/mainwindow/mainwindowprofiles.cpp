// The screen profiles as the archive panel's menu sees them: the main
// store's profiles (screenprofiles.h).

#include "mainwindow/mainwindow.h"

#include "mainwindow/screenprofiles.h"

int MainWindow::currentScreenProfileIndex() const
{
    // The leading :: picks the free function; without it the name would find this method again and
    // recurse without end. The same holds for each forwarder below.
    return ::currentScreenProfileIndex();
}

QStringList MainWindow::screenProfileNames() const
{
    return ::screenProfileNames();
}

QJsonObject MainWindow::screenProfile(int index) const
{
    return ::screenProfile(index);
}

int MainWindow::addScreenProfile(const QString& name)
{
    return ::addScreenProfile(name);
}

// The index goes on unchecked, and both arrays are passed as given, not gathered from the open
// screens here.
void MainWindow::updateScreenProfile(int index, const QString& name, const QJsonArray& cameraScreens,
                                     const QJsonArray& cameras)
{
    ::updateScreenProfile(index, name, cameraScreens, cameras);
}

void MainWindow::removeScreenProfile(int index)
{
    ::removeScreenProfile(index);
}

// Hands on the index alone: no view is closed or rebuilt here, which is the work of
// restoreProfile.
void MainWindow::setCurrentScreenProfileIndex(int index)
{
    ::setCurrentScreenProfileIndex(index);
}
