/*
 * Lets the operator pick a moment and hands it over by signal. execForCamera() presets the field
 * and runs the dialog; the confirming button emits dateTimeSelected and then accepts.
 */
#include "archive/selectarchivedialog.h"

#include "downloads/downloadmessage.h"
#include "service/servicesession.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SelectArchiveDialog::SelectArchiveDialog(QWidget* parent) : QDialog(parent)
{
    // The helper creates the field and returns it through the last argument; execForCamera()
    // relies on it being set.
    QVBoxLayout* layout =
        setUpDefaultDialog(this, QStringLiteral("Перейти к архиву"), QStringLiteral("dateTimeEdit"), &dateTimeEdit_);
    const auto [select, close] =
        addDefaultDialogButtons(this, layout, QStringLiteral("Перейти"), QStringLiteral("selectButton"));
    connect(select, &QPushButton::clicked, this, &SelectArchiveDialog::onSelectButtonClicked);
    connect(close, &QPushButton::clicked, this, &SelectArchiveDialog::onCloseButtonClicked);
}

int SelectArchiveDialog::execForCamera(int cameraId, const QDateTime& dateTime)
{
    dateTimeEdit_->setDateTime(shownSecond(dateTime));
    if (cameraId == 0) {
        showDownloadMessage(this, QStringLiteral("Ошибка"), QStringLiteral("Чтобы скачать запись, выберите одну из камер"),
                            {QStringLiteral("OK")});
        // The same value as QDialog::Rejected, so the caller sees a cancelled dialog.
        return 0;
    }
    return exec();
}

void SelectArchiveDialog::onSelectButtonClicked()
{
    // Emitted before accept(), so directly connected receivers run before exec() returns.
    emit dateTimeSelected(dateTimeEdit_->dateTime());
    accept();
}

void SelectArchiveDialog::onCloseButtonClicked() { reject(); }
