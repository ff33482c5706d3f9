#pragma once

// The first window: server, login and password, saved accounts and the
// automatic login.

#include <QDialog>
#include <QJsonArray>
#include <QString>

class QCheckBox;
class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QVBoxLayout;

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(QWidget* parent = nullptr);

    // Builds the form, applies the login string and runs the dialog modally:
    // 1 after a successful login, 0 otherwise.
    int runLogin(const QString& loginString);

    // The part of runLogin before exec().
    void buildForm(const QString& loginString);

    // Saved accounts and the remembered login.
    void loadSavedAccounts();
    void saveEnteredValues(const QString& server, const QString& login, const QString& password);
    void updateSavedAccounts(const QString& login, const QString& password);
    void checkAutoLogin();

    // The program's modal warning box; the parent is disabled while it is open.
    static void showWarningBox(QWidget* parent, const QString& title, const QString& text);

    // "login:password@server", split at the last "@" and the first ":" before it.
    struct LoginString {
        bool valid = false;
        QString login;
        QString password;
        QString server;
    };
    static LoginString parseLoginString(const QString& text);

    QLineEdit* serverField() const { return serverField_; }
    QComboBox* accountBox() const { return accountBox_; }
    QLineEdit* loginField() const { return loginField_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QCheckBox* rememberBox() const { return rememberBox_; }
    QPushButton* loginButton() const { return loginButton_; }
    QPushButton* reminderButton() const { return reminderButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    QCompleter* loginCompleter() const { return completer_; }
    QLabel* logoLabel() const { return logoLabel_; }
    const QJsonArray& savedAccounts() const { return savedAccounts_; }
    bool isLoginInProgress() const { return loginInProgress_; }

public slots:
    void accept() override;
    void OnLoginButtonClicked();
    void OnPasswordButtonClicked();
    void onUserChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addLogo();
    void addForm();
    void addButtons();
    void setLoginInProgress(bool running);
    void readSavedAccounts();

    QVBoxLayout* mainLayout_ = nullptr;
    QLabel* logoLabel_ = nullptr;
    QLineEdit* serverField_ = nullptr;
    QComboBox* accountBox_ = nullptr;
    QLineEdit* loginField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QCheckBox* rememberBox_ = nullptr;
    QCompleter* completer_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    QPushButton* reminderButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QJsonArray savedAccounts_;
    bool loginInProgress_ = false;
    bool shownOnce_ = false;
};
