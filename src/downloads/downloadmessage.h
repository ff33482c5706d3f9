#pragma once

// The white, frameless message box of the download dialog and the download
// manager, with its own buttons in the action role. `parent` is disabled
// while it is open. Returns the place of the clicked button among
// `buttons`, -1 when the box ended otherwise.

#include <QString>
#include <QStringList>

class QWidget;

int showDownloadMessage(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons);

// The style sheet of the white "default" dialogs (download, go-to-time).
QString defaultDialogStyleSheet();
