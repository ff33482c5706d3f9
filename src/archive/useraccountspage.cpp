/*
 * Keeps the saved accounts in accounts_ and shows their logins through the list model; a selected
 * row is used as an index into accounts_. Adding and editing run the dialog, whose OK button leads
 * to saveUserAccount(), where the credentials are checked before the list is written. Switching
 * accounts checks first, then replaces the session, the remembered login and its password.
 * Deleting the remembered account also clears that login and restarts logged out. Checks can let
 * other events run, so the code watches its dialog or page with QPointer and disables buttons
 * meanwhile.
 */
#include "archive/useraccountspage.h"

#include "service/outsidetext.h"
#include "service/passwordstore.h"
#include "service/savedaccounts.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "archive/archivepanelhost.h"
#include "archive/logoutrestart.h"
#include "archive/useraccountdialog.h"
#include "platform/messagebox.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include <memory>

UserAccountsPage::UserAccountsPage(ArchivePanelHost* host, QWidget* parent) : QWidget(parent), host_(host)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    model_ = new QStringListModel(this);
    view_ = new QListView(this);
    view_->setModel(model_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(view_, 1);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    // Every button is also collected in buttons_, so that setBusy() can disable them together.
    const auto addButton = [this, column](const QString& text, void (UserAccountsPage::*slot)()) {
        auto* button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, slot);
        column->addWidget(button);
        buttons_.append(button);
    };
    addButton(QStringLiteral("Добавить"), &UserAccountsPage::onAddUser);
    addButton(QStringLiteral("Войти"), &UserAccountsPage::onChangeUser);
    addButton(QStringLiteral("Изменить"), &UserAccountsPage::onEditUser);
    addButton(QStringLiteral("Удалить"), &UserAccountsPage::onDeleteUser);
    column->addStretch();
    layout->addLayout(column);
}

void UserAccountsPage::fill()
{
    // An empty setting leaves accounts_ as it is; the model is refreshed either way.
    const QString text = getSettingString(keys::Users, QString());
    if (!text.isEmpty())
        accounts_ = accounts::parse(text);
    refreshModel();
}

void UserAccountsPage::refreshModel()
{
    model_->setStringList(accounts::logins(accounts_));
}

int UserAccountsPage::selectedRow() const
{
    const QModelIndexList rows = view_->selectionModel()->selectedIndexes();
    if (rows.isEmpty())
        return -1;
    const int row = rows.first().row();
    // A row beyond accounts_ counts as no selection, so callers may index accounts_ with any
    // result except -1.
    return row < accounts_.size() ? row : -1;
}

// The flag backs up the disabled buttons: onChangeUser() and onDeleteUser() are public slots that
// can run without a click, so they test busy_ themselves.
void UserAccountsPage::setBusy(bool busy)
{
    busy_ = busy;
    for (QPushButton* button : qAsConst(buttons_))
        button->setEnabled(!busy);
}

UserAccountDialog* UserAccountsPage::createUserDialog(bool editMode, const QString& login,
                                                      const QString& password, bool autologin)
{
    // Only the exact value 1 offers the check box; a missing setting counts as 0.
    const bool offer = getSettingInt(keys::AutoLoginIsControlled, 0) == 1;
    auto* dialog = new UserAccountDialog(editMode, login, password, autologin, offer, window());
    connect(dialog->okButton(), &QPushButton::clicked, this, [this, dialog] { saveUserAccount(dialog); });
    return dialog;
}

void UserAccountsPage::showUserDialog(bool editMode, const QString& login, const QString& password,
                                      bool autologin)
{
    // The dialog has window() as parent, so without the unique_ptr each closed dialog would live
    // on, hidden, until that window is destroyed.
    std::unique_ptr<UserAccountDialog> dialog(createUserDialog(editMode, login, password, autologin));
    dialog->exec();
}

void UserAccountsPage::onAddUser()
{
    showUserDialog(false, QString(), QString(), false);
}

void UserAccountsPage::onEditUser()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QJsonObject account = accounts_.at(row).toObject();
    showUserDialog(true, account.value(accounts::LoginMember).toString(), accountPassword(account),
                   account.value(accounts::AutologinMember).toBool(false));
}

void UserAccountsPage::saveUserAccount(UserAccountDialog* dialog)
{
    // A disabled button means a check is already running, which also turns away a direct call made
    // without a click.
    if (!dialog || !dialog->okButton()->isEnabled())
        return;
    QLabel* label = dialog->messageLabel();
    const QString login = dialog->loginField()->text().trimmed();
    const QString password = dialog->passwordField()->text().trimmed();

    // The check waits in a nested event loop: no second "Ок" meanwhile.
    QPointer<UserAccountDialog> guard(dialog);
    // A dialog that was built but not shown is invisible all along, so only a change from visible
    // to hidden may count as closed.
    const bool wasVisible = dialog->isVisible();
    dialog->okButton()->setEnabled(false);
    QString error;
    const bool valid = checkLogin(login, password, &error);
    // The dialog may have been destroyed during the check; its label and fields must not be
    // touched then.
    if (!guard)
        return;
    dialog->okButton()->setEnabled(true);
    // Closed by the operator while the check ran: nothing is saved.
    if (wasVisible && !dialog->isVisible())
        return;
    if (!valid) {
        dialog->shakeLater();
        dialog->passwordField()->selectAll();
        label->setText(error);
        label->adjustSize();
        return;
    }

    // An edited login is normally in the list already, so only a new account is tested for a
    // duplicate.
    if (!dialog->isEditMode() && accounts::indexOf(accounts_, login) >= 0) {
        dialog->shakeLater();
        label->setText(QStringLiteral("Такой пользователь уже сохранен."));
        dialog->loginField()->selectAll();
        dialog->loginField()->setFocus(Qt::OtherFocusReason);
        dialog->passwordField()->clear();
        return;
    }

    bool autologin = false;
    QCheckBox* box = dialog->autologinBox();
    if (box && box->isChecked()) {
        // Keeps the mark on one account at most. With A marked, ticking the box for B is refused
        // and the message names A; editing A itself passes because other equals login.
        const QString other = accounts::autologinAccount(accounts_);
        if (!other.isEmpty() && other != login) {
            dialog->shakeLater();
            label->setText(QStringLiteral("Данный функционал\nуже проставлен у пользователя:\n%1").arg(other));
            label->adjustSize();
            dialog->adjustSize();
            return;
        }
        autologin = true;
    } else if (!box && dialog->isEditMode()) {
        // Not offered: the mark the controlled login mode reads stays.
        autologin = dialog->initialAutologin();
    }

    // The record is built anew, so further members of an old record are not carried over.
    QJsonObject record{{accounts::LoginMember, login}, {accounts::AutologinMember, autologin}};
    setAccountPassword(&record, password);
    // Replacing means removing and appending, so the edited account moves to the end: editing A in
    // A, B, C gives B, C, A.
    if (dialog->isEditMode()) {
        const int old = accounts::indexOf(accounts_, login);
        if (old >= 0)
            accounts_.removeAt(old);
    }
    accounts_.append(record);
    accounts::write(accounts_);
    refreshModel();
    dialog->accept();
}

void UserAccountsPage::onChangeUser()
{
    const int row = selectedRow();
    if (row < 0 || busy_)
        return;
    const QJsonObject account = accounts_.at(row).toObject();
    const QString login = account.value(accounts::LoginMember).toString();
    const QString password = accountPassword(account);

    // A refused password must not cost the current session: loginSession
    // drops it before it asks, so the account is checked first.
    QPointer<UserAccountsPage> guard(this);
    setBusy(true);
    QString error;
    bool ok = checkLogin(login, password, &error);
    if (ok && guard)
        ok = loginSession(login, password, &error);
    // The page may have been destroyed during either call, and setBusy() and window() would then
    // use a dead object.
    if (!guard)
        return;
    setBusy(false);
    if (!ok) {
        brenvik::platform::showWarningBox(window(), QStringLiteral("Ошибка"), shownText(error));
        return;
    }

    emit accountChanged();
    // Read before the new login overwrites it, because the previous account's password still has
    // to be forgotten. When the login stays the same, that step is skipped and the password is
    // just stored again.
    const QString previous = getSettingString(keys::Login, QString());
    setSettingString(keys::Login, login);
    if (!previous.isEmpty() && previous != login)
        forgetPassword(keys::Password, previous);
    setRememberedPassword(login, password);
    qDebug() << "switched to account" << login;
    if (host_)
        host_->restoreProfile();
}

void UserAccountsPage::onDeleteUser()
{
    const int row = selectedRow();
    if (row < 0 || busy_)
        return;
    const QString remembered = getSettingString(keys::Login, QString());
    // Taken before the removal; afterwards the same index would mean the next account.
    const QString deleted = accounts::loginOf(accounts_.at(row));
    accounts_.removeAt(row);
    // Removes the one row instead of calling refreshModel(), since setStringList() resets the
    // whole model and with it the view's selection.
    model_->removeRows(row, 1);
    accounts::write(accounts_);
    forgetPassword(keys::Users, deleted);
    // An account without a login must not match an empty remembered login, or deleting it would
    // restart the program.
    if (deleted.isEmpty() || remembered != deleted)
        return;
    setSettingString(keys::Login, QString());
    forgetRememberedPassword(deleted);
    restartLoggedOut();
}
