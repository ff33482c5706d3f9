/*
 * Builds and runs the modal login window. runLogin fills the form once from the settings, the
 * saved accounts and an optional login string, then blocks in exec. The first show centres the
 * window and may queue an automatic login. Manual and automatic logins both go through
 * OnLoginButtonClicked, which reads the fields, stores them, waits for loginSession and accepts
 * the dialog after a success. The saved account list is shared state: it fills the combo box,
 * supplies passwords by row and is written back after a login.
 */
#include "app/logindialog.h"

#include "service/outsidetext.h"
#include "app/appconstants.h"
#include "service/passwordstore.h"
#include "service/savedaccounts.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "platform/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

using accounts::LoginMember;
using accounts::PasswordMember;

// Each rule matches the object name "default", so a widget gets this look after setObjectName with
// that name; under another name it falls back to the plain style.
QString dialogStyleSheet()
{
    return QStringLiteral("QDialog#default{background: #ffffff;border: 2px solid #eeeeee;}"
                          "QLineEdit#default{border: 1px solid #c5c5c5;min-height: 20px;padding: 3px;}"
                          "QComboBox#default{border: 1px solid #c5c5c5;min-height: 20px;padding: 3px;}"
                          "QPushButton#default{padding: 5px;background: #1b2935;color: #ffffff;"
                          "font-size: 14px;border: 0px;border-radius: 2px;}");
}

// The account box has no "default" name and brings its own rules. The "*" selector reaches its
// child widgets too, the login editor among them.
const char* const AccountBoxStyle =
    "*{border: 1px solid #c5c5c5; min-height: 20px; padding: 3px;} "
    "QComboBox::drop-down{border: 0px solid #c5c5c5;} "
    "QComboBox::down-arrow{image: url(:/images/down-arrow_blk.png)} ";

// Set on a button directly, so it wins over the dialog's QPushButton#default rule; what it leaves
// out, such as the padding, still comes from there.
const char* const LinkStyle = "* { color: #000000; background-color: rgba(0,125,0,0); border: 0px; "
                              "font-weight: normal; font-size: 12px; }";

// Compares the number, not the text: "1" and "01" pass, while "", "true" and "1.0" fail to convert
// and give false.
bool isIntegerOne(const QString& text)
{
    bool ok = false;
    return text.toInt(&ok, 10) == 1 && ok;
}

} // namespace

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("default"));
    setStyleSheet(dialogStyleSheet());
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    mainLayout_ = new QVBoxLayout(this);
    mainLayout_->setContentsMargins(50, 50, 50, 50);
    mainLayout_->setSpacing(20);
    mainLayout_->setAlignment(Qt::AlignCenter);
}

// Splits login:password@server at the last "@" and then at the first ":" before it.
// "ann:p@s:1@host" gives login "ann", password "p@s:1" and server "host", so a login cannot hold
// ":" nor a server "@". Empty parts still count as valid; a missing separator does not.
LoginDialog::LoginString LoginDialog::parseLoginString(const QString& text)
{
    LoginString result;
    // The last "@": a password may hold one.
    const int at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return result;
    const QString head = text.left(at);
    const int colon = head.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return result;
    result.valid = true;
    result.login = head.left(colon);
    result.password = head.mid(colon + 1);
    result.server = text.mid(at + 1);
    return result;
}

int LoginDialog::runLogin(const QString& loginString)
{
    buildForm(loginString);
    return exec();
}

void LoginDialog::buildForm(const QString& loginString)
{
    // The server field doubles as the "already built" mark: on a second call the form keeps its
    // contents and the new login string is not applied.
    if (serverField_)
        return;
    addLogo();
    addForm();

    // Runs after addForm, which has already put the saved server in the field, so the installer's
    // server replaces it. The hidden field must keep its text, because the login reads the server
    // from there.
    const QString appServer = getInstallerString(keys::AppServer, QString());
    if (!appServer.isEmpty()) {
        serverField_->setText(appServer);
        serverField_->hide();
    }

    addButtons();

    // Applied last, so its parts win over the saved values and the installer's server, even when a
    // part is empty.
    if (!loginString.isEmpty()) {
        const LoginString parts = parseLoginString(loginString);
        if (parts.valid) {
            serverField_->setText(parts.server);
            loginField_->setText(parts.login);
            passwordField_->setText(parts.password);
            qDebug() << "login string: server" << parts.server << "login" << parts.login;
        }
    }
}

// A logo.png beside the executable takes the place of the built-in logo.
void LoginDialog::addLogo()
{
    logoLabel_ = new QLabel;
    const QString path = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QDir::separator()
                         + QStringLiteral("logo.png");
    if (QFile::exists(path)) {
        logoLabel_->setPixmap(QPixmap(path));
    } else {
        logoLabel_->setText(
            QStringLiteral("<table cellpadding=\"0\" cellspacing=\"0\" width=\"100%\"><tr>")
            + QStringLiteral("<td style=\"text-align: center; vertical-align: middle; width: 100%;\">"
                             "<center><img src=\"%1\"></center></td>")
                  .arg(app::LogoPath)
            + QStringLiteral("</tr></table>"));
        logoLabel_->setWordWrap(true);
    }
    mainLayout_->addWidget(logoLabel_);
}

void LoginDialog::addForm()
{
    auto* outer = new QVBoxLayout;
    outer->setSpacing(5);
    auto* inner = new QVBoxLayout;
    inner->setSpacing(5);
    inner->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(inner);
    mainLayout_->addLayout(outer, 0);

    serverField_ = new QLineEdit;
    serverField_->setObjectName(QStringLiteral("default"));
    serverField_->setPlaceholderText(tr("Сервер"));
    serverField_->setAlignment(Qt::AlignHCenter);

    accountBox_ = new QComboBox;
    accountBox_->setStyleSheet(QString::fromUtf8(AccountBoxStyle));
    accountBox_->setEditable(true);
    // Item i stands for saved account i: typed logins are never added.
    accountBox_->setInsertPolicy(QComboBox::NoInsert);
    // activated fires on the user's choice, not on changes made by code, so filling the box does
    // not touch the password field.
    connect(accountBox_, QOverload<int>::of(&QComboBox::activated), this, &LoginDialog::onUserChanged);

    // Not added to the layout here: loadSavedAccounts makes it the editor of the account box,
    // which is where it appears.
    loginField_ = new QLineEdit;
    loginField_->setObjectName(QStringLiteral("default"));
    loginField_->setPlaceholderText(tr("Имя"));
    loginField_->setAlignment(Qt::AlignHCenter);

    passwordField_ = new QLineEdit;
    passwordField_->setObjectName(QStringLiteral("default"));
    passwordField_->setPlaceholderText(tr("Пароль"));
    passwordField_->setAlignment(Qt::AlignHCenter);
    passwordField_->setEchoMode(QLineEdit::Password);

    rememberBox_ = new QCheckBox(tr("Запомнить пароль"), this);
    // updateSavedAccounts finds the box by this name. If the two differ, each login is treated as
    // "do not remember".
    rememberBox_->setObjectName(QStringLiteral("checkBoxRememberPassword"));
    rememberBox_->setStyleSheet(QStringLiteral("* { font-size: 12px; }"));

    inner->addWidget(serverField_);
    inner->addSpacing(10);
    inner->addWidget(accountBox_);
    inner->addSpacing(10);
    inner->addWidget(passwordField_);
    inner->addSpacing(10);
    inner->addWidget(rememberBox_);

    // Has to come last, since it fills the widgets created above.
    loadSavedAccounts();
}

void LoginDialog::addButtons()
{
    auto* column = new QVBoxLayout;

    loginButton_ = new QPushButton(tr("ВОЙТИ"));
    loginButton_->setObjectName(QStringLiteral("default"));
    loginButton_->setMinimumWidth(80);
    // Lets Enter in a field start the login.
    loginButton_->setDefault(true);
    connect(loginButton_, &QPushButton::clicked, this, &LoginDialog::OnLoginButtonClicked);
    column->addWidget(loginButton_, 1);

    if (!isIntegerOne(getSettingString(keys::IsLoginPasswordResetHidden, QString()))) {
        reminderButton_ = new QPushButton(tr("Забыли пароль?"));
        reminderButton_->setObjectName(QStringLiteral("default"));
        reminderButton_->setStyleSheet(QString::fromUtf8(LinkStyle));
        reminderButton_->setMinimumWidth(80);
        connect(reminderButton_, &QPushButton::clicked, this, &LoginDialog::OnPasswordButtonClicked);
        column->addWidget(reminderButton_, 1);
    }

    closeButton_ = new QPushButton(tr("Закрыть"));
    closeButton_->setObjectName(QStringLiteral("default"));
    closeButton_->setStyleSheet(QString::fromUtf8(LinkStyle));
    closeButton_->setMinimumWidth(80);
    connect(closeButton_, &QPushButton::clicked, this, &LoginDialog::reject);
    column->addWidget(closeButton_, 1);

    mainLayout_->addLayout(column, 0);
}

void LoginDialog::accept()
{
    qDebug() << "accept";
    QDialog::accept();
}

void LoginDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is restored.
    // With shownOnce_ they keep the centring and the automatic login to the first show.
    if (event->spontaneous() || shownOnce_)
        return;
    shownOnce_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    checkAutoLogin();
}

// The flag also stops calls that do not come from the button, such as the queued automatic login.
void LoginDialog::setLoginInProgress(bool running)
{
    loginInProgress_ = running;
    if (loginButton_)
        loginButton_->setEnabled(!running);
}

void LoginDialog::OnLoginButtonClicked()
{
    // The requests below wait in nested event loops: no second attempt inside the first.
    if (loginInProgress_ || !serverField_)
        return;

    // The trimmed values go back into the fields, so the operator sees exactly what is sent;
    // spaces around a password are dropped as well.
    const QString server = serverField_->text().trimmed();
    const QString login = loginField_->text().trimmed();
    const QString password = passwordField_->text().trimmed();
    serverField_->setText(server);
    loginField_->setText(login);
    passwordField_->setText(password);

    setLoginInProgress(true);
    // The dialog may be deleted while loginSession waits, so no member may be touched after it
    // until this pointer has been checked.
    QPointer<LoginDialog> self(this);
    // Stored before the checks and the request, so the next form starts from these values even if
    // this attempt fails.
    saveEnteredValues(server, login, password);

    // Unlocks the button before the warning, and moves the focus once the warning has returned.
    auto refuse = [this](const QString& text, QLineEdit* field) {
        setLoginInProgress(false);
        showWarningBox(this, tr("Ошибка"), text);
        field->setFocus(Qt::OtherFocusReason);
    };
    if (server.isEmpty())
        return refuse(tr("Пожалуйста, укажите сервер"), serverField_);
    if (login.isEmpty())
        return refuse(tr("Пожалуйста, укажите имя"), loginField_);
    if (password.isEmpty())
        return refuse(tr("Пожалуйста, укажите пароль"), passwordField_);

    // Remembered so that "hidden now" means closed during the request; a dialog that was not
    // visible at the start can still be accepted.
    const bool wasVisible = isVisible();
    initApiHost(server);
    QString error;
    const bool ok = loginSession(login, password, &error);
    if (!self)
        return;
    setLoginInProgress(false);
    // Closed by the operator while the requests ran: no late acceptance.
    if (wasVisible && !isVisible())
        return;
    if (!ok) {
        // The service's text, as outside text.
        showWarningBox(this, tr("Ошибка"), shownText(error));
        return;
    }
    updateSavedAccounts(login, password);
    accept();
}

void LoginDialog::OnPasswordButtonClicked()
{
    // Needs just the server: the page opens in the system's browser and the typed login is not
    // passed on.
    const QString server = serverField_->text().trimmed();
    if (server.isEmpty()) {
        showWarningBox(this, tr("Ошибка"), tr("Пожалуйста, укажите сервер"));
        serverField_->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDesktopServices::openUrl(
        QUrl(QStringLiteral("http://") + server + QStringLiteral("/reminder"), QUrl::TolerantMode));
}

void LoginDialog::showWarningBox(QWidget* parent, const QString& title, const QString& text)
{
    // Fully qualified because inside the class the bare name finds this method, which would call
    // itself.
    brenvik::platform::showWarningBox(parent, title, text);
}

// --- saved accounts ---------------------------------------------------------

void LoginDialog::readSavedAccounts()
{
    // An empty setting leaves the list in memory as it was rather than clearing it.
    const QString text = getSettingString(keys::Users, QString());
    if (!text.isEmpty())
        savedAccounts_ = accounts::parse(text);
}

void LoginDialog::loadSavedAccounts()
{
    readSavedAccounts();
    // Takes the list by pointer and may change it in place; a true result has the list written
    // back.
    if (moveAccountPasswordsToStore(&savedAccounts_))
        accounts::write(savedAccounts_);

    const QStringList logins = accounts::logins(savedAccounts_);
    accountBox_->addItems(logins);

    completer_ = new QCompleter(logins, this);
    loginField_->setCompleter(completer_);
    // The box takes ownership of the field and shows it instead of its own editor, so choosing a
    // row also puts that login into loginField_.
    accountBox_->setLineEdit(loginField_);

    rememberBox_->setChecked(getSettingBool(keys::RememberPassword, true));
    serverField_->setText(getSettingString(keys::Server, defaultServiceHost()));

    // The last login comes first, with its remembered password; without one the first saved
    // account is used, and with no accounts both fields are blank.
    const QString login = getSettingString(keys::Login, QString());
    if (!login.isEmpty()) {
        loginField_->setText(login);
        passwordField_->setText(rememberedPassword(login));
    } else if (!savedAccounts_.isEmpty()) {
        const QJsonObject first = savedAccounts_.first().toObject();
        loginField_->setText(first.value(LoginMember).toString());
        passwordField_->setText(accountPassword(first));
    } else {
        loginField_->clear();
        passwordField_->clear();
    }
}

void LoginDialog::onUserChanged(int index)
{
    // With no saved accounts a typed password is left alone; a row outside the list clears it, so
    // that one account's password does not stay beside another login.
    if (savedAccounts_.isEmpty() || !passwordField_)
        return;
    if (index < 0 || index >= savedAccounts_.size()) {
        passwordField_->clear();
        return;
    }
    passwordField_->setText(accountPassword(savedAccounts_.at(index).toObject()));
}

void LoginDialog::saveEnteredValues(const QString& server, const QString& login, const QString& password)
{
    // Read before keys::Login is overwritten below. If "ann" was stored and "bob" is entered,
    // ann's remembered password is forgotten; with the same login or none stored, nothing is.
    const QString previousLogin = getSettingString(keys::Login, QString());
    setSettingString(keys::Server, server);
    setSettingString(keys::Login, login);
    // The remembered password belongs to the remembered login.
    if (!previousLogin.isEmpty() && previousLogin != login)
        forgetPassword(keys::Password, previousLogin);
    setRememberedPassword(login, password);
}

void LoginDialog::updateSavedAccounts(const QString& login, const QString& password)
{
    const auto* box = findChild<QCheckBox*>(QStringLiteral("checkBoxRememberPassword"));
    // Clearing the stored login makes the next form start from the first saved account. The
    // account list itself is not changed on this path.
    if (!box || !box->isChecked()) {
        setSettingBool(keys::RememberPassword, false);
        setSettingString(keys::Login, QString());
        forgetRememberedPassword(login);
        return;
    }

    setSettingBool(keys::RememberPassword, true);
    // The list keeps what storePassword returns, not the typed text directly.
    const QString stored = storePassword(keys::Users, login, password);
    bool matched = false;
    // Goes on after a match, so duplicate entries of one login all get the new value. toObject
    // gives a copy, hence the replace.
    for (int i = 0; i < savedAccounts_.size(); ++i) {
        QJsonObject entry = savedAccounts_.at(i).toObject();
        if (entry.value(LoginMember).toString() != login)
            continue;
        entry.insert(PasswordMember, stored);
        savedAccounts_.replace(i, entry);
        matched = true;
    }
    // A new login goes to the end, so the rows of the existing accounts keep their indexes.
    if (!matched)
        savedAccounts_.append(QJsonObject{{LoginMember, login}, {PasswordMember, stored}});
    accounts::write(savedAccounts_);
}

void LoginDialog::checkAutoLogin()
{
    const QString server = getSettingString(keys::Server, QString());
    const QString login = getSettingString(keys::Login, QString());
    // A one-time mark: reset as soon as it is read, it holds back one automatic login in the
    // ordinary mode below. The controlled mode resets it too but does not heed it.
    const bool onExit = getSettingBool(keys::OnExit, false);
    if (onExit)
        setSettingBool(keys::OnExit, false);

    // In this mode the first account marked for autologin is used, whatever the last login was.
    // With none marked the method ends here and does not fall back to the ordinary rules.
    if (getSettingInt(keys::AutoLoginIsControlled, 0) == 1) {
        readSavedAccounts();
        for (const QJsonValue& value : qAsConst(savedAccounts_)) {
            if (!accounts::hasAutologin(value))
                continue;
            const QJsonObject entry = value.toObject();
            if (loginField_ && passwordField_) {
                loginField_->setText(entry.value(LoginMember).toString());
                passwordField_->setText(accountPassword(entry));
            }
            // Queued rather than called, so that the show event finishes before the login starts
            // its nested event loop; the timer is dropped if the dialog is destroyed first.
            QTimer::singleShot(0, this, &LoginDialog::OnLoginButtonClicked);
            return;
        }
        return;
    }

    // The ordinary mode needs the setting to read 1, no exit mark, and both a stored server and
    // login.
    if (!isIntegerOne(getSettingString(keys::AutoLoginIsEnabled, QStringLiteral("0"))) || onExit
        || server.isEmpty() || login.isEmpty())
        return;
    // Without a remembered password the attempt would probably end in a warning box, so the form
    // just waits for the operator.
    if (rememberedPassword(login).isEmpty())
        return;
    QTimer::singleShot(0, this, &LoginDialog::OnLoginButtonClicked);
}
