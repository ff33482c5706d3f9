#include "analytics/detectordialog.h"

#include <QBoxLayout>
#include <QPushButton>

namespace analytics {

DetectorDialog::DetectorDialog() : dialog_(new QDialog) {}

DetectorDialog::~DetectorDialog()
{
    *alive = false;
    if (!dialog_)
        return;
    // Its owner is going: no signal may reach it any more.
    dialog_->blockSignals(true);
    if (running) {
        // Inside exec() the loop still runs on it: end the loop, release later.
        dialog_->close();
        dialog_->deleteLater();
    } else {
        delete dialog_.data();
    }
}

void DetectorDialog::exec()
{
    if (!dialog_ || running)
        return;
    running = true;
    QPointer<QDialog> dialog = dialog_;
    const std::shared_ptr<bool> stillHere = alive;
    dialog->exec();
    if (!*stillHere)
        return; // the owner went while the dialog ran
    running = false;
    if (discarded && dialog)
        dialog->deleteLater();
}

void DetectorDialog::discard()
{
    if (!dialog_ || discarded)
        return;
    discarded = true;
    // Closing a shown dialog rejects it: no second end of the wizard.
    dialog_->blockSignals(true);
    dialog_->close();
    if (!running)
        dialog_->deleteLater();
    dialog_ = nullptr;
}

void DetectorDialog::addSaveCancelRow(QBoxLayout *layout)
{
    QDialog *d = dialog_.data();
    if (!d)
        return;
    auto *row = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Сохранить"), d);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), d);
    row->addWidget(save);
    row->addWidget(cancel);
    layout->addLayout(row);
    QObject::connect(save, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
}

} // namespace analytics
