#include "archive/selectarchivedialog.h"

#include "downloads/downloadmessage.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SelectArchiveDialog::SelectArchiveDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("default"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(defaultDialogStyleSheet());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(5);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(new QLabel(QStringLiteral("Перейти к архиву"), this));
    dateTimeEdit_ = new QDateTimeEdit(QDateTime::currentDateTime(), this);
    dateTimeEdit_->setObjectName(QStringLiteral("dateTimeEdit"));
    dateTimeEdit_->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    layout->addWidget(dateTimeEdit_);
    layout->addSpacing(10);
    auto* buttons = new QVBoxLayout;
    auto* select = new QPushButton(QStringLiteral("Перейти"), this);
    select->setObjectName(QStringLiteral("selectButton"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(select, 1);
    buttons->addWidget(close, 1);
    layout->addLayout(buttons);
    connect(select, &QPushButton::clicked, this, &SelectArchiveDialog::onSelectButtonClicked);
    connect(close, &QPushButton::clicked, this, &SelectArchiveDialog::onCloseButtonClicked);
}

int SelectArchiveDialog::execForCamera(int cameraId, const QDateTime& dateTime)
{
    dateTimeEdit_->setDateTime(dateTime);
    if (cameraId == 0) {
        showDownloadMessage(this, QStringLiteral("Ошибка"), QStringLiteral("Чтобы скачать запись, выберите одну из камер"),
                            {QStringLiteral("OK")});
        return 0;
    }
    return exec();
}

void SelectArchiveDialog::onSelectButtonClicked()
{
    emit dateTimeSelected(dateTimeEdit_->dateTime());
    accept();
}

void SelectArchiveDialog::onCloseButtonClicked() { reject(); }
