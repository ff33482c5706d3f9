/*
 * Lays out the login and password form row by row and keeps the widgets for the accounts page to
 * read. Only the cancel button is connected here, to reject(); the page handles the OK button and
 * calls accept() once the account is stored. On a refusal the page writes into the message label
 * and asks for a shake, which a timer starts later and which blocks the calling thread while it
 * runs.
 */
#include "archive/useraccountdialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The layout has no parent yet; the caller's addLayout() takes ownership of it.
QHBoxLayout* row()
{
    auto* layout = new QHBoxLayout;
    layout->setSpacing(5);
    layout->setContentsMargins(5, 5, 5, 5);
    return layout;
}

} // namespace

UserAccountDialog::UserAccountDialog(bool editMode, const QString& login, const QString& password,
                                     bool autologin, bool offerAutologin, QWidget* parent)
    : QDialog(parent), editMode_(editMode), initialAutologin_(autologin)
{
    setWindowTitle(editMode ? QStringLiteral("Изменить") : QStringLiteral("Добавить"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(5);
    layout->setContentsMargins(10, 10, 10, 10);

    messageLabel_ = new QLabel(editMode ? QStringLiteral("Введите новый пароль:")
                                        : QStringLiteral("Введите имя пользователя и пароль:"),
                               this);
    // It may show the service's error text.
    messageLabel_->setTextFormat(Qt::PlainText);
    layout->addWidget(messageLabel_);
    layout->addStretch();

    QHBoxLayout* loginRow = row();
    loginRow->addWidget(new QLabel(QStringLiteral("Логин:"), this));
    loginRow->addStretch();
    loginField_ = new QLineEdit(this);
    // The page finds the record to replace by this text, so edit mode must not let it change.
    if (editMode) {
        loginField_->setText(login);
        loginField_->setEnabled(false);
    }
    loginRow->addWidget(loginField_);
    layout->addLayout(loginRow);

    QHBoxLayout* passwordRow = row();
    passwordRow->addWidget(new QLabel(QStringLiteral("Пароль:"), this));
    passwordRow->addStretch();
    passwordField_ = new QLineEdit(this);
    passwordField_->setEchoMode(QLineEdit::Password);
    if (editMode)
        passwordField_->setText(password);
    passwordRow->addWidget(passwordField_);
    layout->addLayout(passwordRow);

    // Without the offer autologinBox_ stays null, and the page uses that null to tell "not
    // offered" from "unchecked".
    if (offerAutologin) {
        QHBoxLayout* autologinRow = row();
        autologinBox_ = new QCheckBox(QStringLiteral("Автоматический вход"), this);
        autologinBox_->setChecked(editMode && autologin);
        autologinRow->addWidget(autologinBox_);
        layout->addLayout(autologinRow);
    }

    QHBoxLayout* buttons = row();
    okButton_ = new QPushButton(QStringLiteral("Ок"), this);
    okButton_->setDefault(true);
    buttons->addWidget(okButton_);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void UserAccountDialog::shakeLater()
{
    // With the dialog as context object the call is dropped if the dialog is destroyed within the
    // 30 ms. shaken() follows after the moves have ended, 6 * 40 = 240 ms later.
    QTimer::singleShot(30, this, [this] {
        shakeWidget(this);
        emit shaken();
    });
}

void shakeWidget(QWidget* widget)
{
    if (!widget)
        return;
    // The number of moves must be even for them to cancel out: the offsets run 10, 0, 10, 0, 10,
    // 0.
    for (int i = 0; i < 6; ++i) {
        widget->move(widget->pos() + QPoint(i % 2 == 0 ? 10 : -10, 0));
        QThread::msleep(40);
    }
}
