#pragma once

// The small dialog of the accounts page that adds a saved account or gives
// one a new password. Its "Ок" is handled by the page (saveUserAccount).

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class UserAccountDialog : public QDialog
{
    Q_OBJECT

public:
    // The automatic-login check box exists only when `offerAutologin`.
    UserAccountDialog(bool editMode, const QString& login, const QString& password, bool autologin,
                      bool offerAutologin, QWidget* parent = nullptr);

    bool isEditMode() const { return editMode_; }
    // The record's "autologin" when the dialog opened (edit mode).
    bool initialAutologin() const { return initialAutologin_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QLineEdit* loginField() const { return loginField_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QCheckBox* autologinBox() const { return autologinBox_; }
    QPushButton* okButton() const { return okButton_; }

    // Shakes the dialog after 30 ms, once control is back in the event loop.
    void shakeLater();

signals:
    void shaken();

private:
    bool editMode_;
    bool initialAutologin_;
    QLabel* messageLabel_ = nullptr;
    QLineEdit* loginField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QCheckBox* autologinBox_ = nullptr;
    QPushButton* okButton_ = nullptr;
};

// Moves the widget 10 px right, then 10 px left, six moves in all, sleeping
// 40 ms after each, on the calling thread. A null widget is ignored.
void shakeWidget(QWidget* widget);
