#pragma once

// The white, frameless message box of the download dialog and the download
// manager, with its own buttons in the action role. `parent` is disabled
// while it is open. Returns the place of the clicked button among
// `buttons`, -1 when the box ended otherwise.

#include <QString>
#include <QStringList>
#include <utility>

class QDateTimeEdit;
class QDialog;
class QPushButton;
class QVBoxLayout;
class QWidget;

int showDownloadMessage(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons);

// The style sheet of the white "default" dialogs (download, go-to-time).
QString defaultDialogStyleSheet();

// Makes `dialog` a frameless "default" dialog: its style sheet, and a centred
// column with the title label and a date-time editor (dd.MM.yyyy hh:mm:ss,
// named `editorName`), which it returns through `editor`.
QVBoxLayout* setUpDefaultDialog(QDialog* dialog, const QString& title, const QString& editorName,
                                QDateTimeEdit** editor);
// The column of the action button (named `actionName`) and "Закрыть"
// ("closeButton") at the end of `layout`; returns the two buttons.
std::pair<QPushButton*, QPushButton*> addDefaultDialogButtons(QDialog* dialog, QVBoxLayout* layout,
                                                              const QString& actionText, const QString& actionName);
