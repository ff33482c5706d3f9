#pragma once

// The page "Пользователи" of the settings dialog: the saved accounts with
// "Добавить", "Войти", "Изменить" and "Удалить". Each account is checked with
// the service before it is saved; at most one carries automatic login. Its
// operations take effect at once. GUI thread only.

#include <QJsonArray>
#include <QWidget>

class ArchivePanelHost;
class QListView;
class QPushButton;
class QStringListModel;
class UserAccountDialog;

class UserAccountsPage : public QWidget
{
    Q_OBJECT

public:
    explicit UserAccountsPage(ArchivePanelHost* host, QWidget* parent = nullptr);

    // Reads the stored "users" into the list.
    void fill();

    // The account dialog, built but not run (showUserDialog runs it).
    UserAccountDialog* createUserDialog(bool editMode, const QString& login, const QString& password,
                                        bool autologin);
    void showUserDialog(bool editMode, const QString& login, const QString& password, bool autologin);
    // The dialog's "Ок": checks and saves the account, then closes the
    // dialog; refused, the dialog shakes, says why and stays open.
    void saveUserAccount(UserAccountDialog* dialog);

    const QJsonArray& savedAccounts() const { return accounts_; }
    QListView* accountsView() const { return view_; }
    QStringListModel* accountsModel() const { return model_; }
    // The selected row; -1 when none.
    int selectedRow() const;

signals:
    // "Войти" logged in to another account; the screens are rebuilt next.
    void accountChanged();

public slots:
    void onAddUser();
    void onEditUser();
    void onChangeUser();
    void onDeleteUser();

private:
    void refreshModel();
    void setBusy(bool busy);

    ArchivePanelHost* host_;
    QJsonArray accounts_;
    QListView* view_ = nullptr;
    QStringListModel* model_ = nullptr;
    QList<QPushButton*> buttons_;
    bool busy_ = false;
};
