#pragma once

// The tile's one-line dialogs (camera name, ticker text): a label, a line
// edit and "Сохранить" / "Отмена", top-level and of a fixed size.

#include <QString>

class QDialog;
class QLineEdit;

namespace tiledialog {

// "Сохранить" accepts the dialog, "Отмена" rejects it.
QDialog* make(const QString& label, const QString& editObjectName, const QString& text);
// The dialog's line edit (null when it has none).
QLineEdit* lineEdit(QDialog* dialog);

} // namespace tiledialog
