/*
 * Sets the exit flag before the new process is started, so the order of the calls matters.
 */
#include "archive/logoutrestart.h"

#include "service/settings.h"
#include "service/settingskeys.h"
#include "platform/restart.h"

#include <QCoreApplication>
#include <QDebug>

void restartLoggedOut()
{
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    setSettingBool(keys::OnExit, true);
    // This only tells the event loop to end; the restart below still runs.
    QCoreApplication::quit();
    if (!brenvik::platform::restartProgram(arguments))
        qWarning() << "logOut: the program could not be started again";
}
