/*
 * Builds a dialog with one line edit and finds that edit again in a built dialog. make() neither
 * shows the dialog nor gives it a parent, so the caller runs and deletes it; the widgets and
 * layouts go with it.
 */
#include "player/tiledialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tiledialog {

QDialog* make(const QString& label, const QString& editObjectName, const QString& text)
{
    auto* dialog = new QDialog(nullptr);
    dialog->setFixedSize(400, 100);
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(5);
    auto* caption = new QLabel(label, dialog);
    // Markup in the label is shown as typed, not rendered.
    caption->setTextFormat(Qt::PlainText);
    layout->addWidget(caption);
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(editObjectName);
    edit->setText(text);
    layout->addWidget(edit);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    auto* save = new QPushButton(QDialog::tr("Сохранить"), dialog);
    auto* cancel = new QPushButton(QDialog::tr("Отмена"), dialog);
    // Enter in the line edit then accepts the dialog.
    save->setDefault(true);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return dialog;
}

QLineEdit* lineEdit(QDialog* dialog)
{
    // Searches by type, so the object name given to make() is not needed.
    return dialog ? dialog->findChild<QLineEdit*>() : nullptr;
}

} // namespace tiledialog
