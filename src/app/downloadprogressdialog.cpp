/*
 * Turns closing the window into canceled(), ignoring the close event itself.
 */
#include "app/downloadprogressdialog.h"

#include <QCloseEvent>

void DownloadProgressDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    emit canceled();
}
