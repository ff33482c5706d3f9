// The login dialog offscreen, against the service stand-in on 127.0.0.1:
// form contents from the settings, saved accounts, the automatic login,
// validation, the reminder link and whole login runs.

#include "app/logindialog.h"
#include "service/passwordscrambling.h"
#include "service/passwordstore.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "platform/messagebox.h"
#include "platform/secretstore.h"
#include "platform/settingsstores.h"
#include "support/standinfixture.h"
#include "support/messagecapture.h"
#include "support/testenvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QStringListModel>

using namespace brenvik;

namespace {

struct Box {
    QString title;
    QString text;
};

using brenvik::test::MessageCapture;

// Indented like the dialog's own output, so a case can compare the stored text with this one
// character for character.
QString usersText(const QJsonArray& accounts)
{
    return QString::fromUtf8(QJsonDocument(accounts).toJson(QJsonDocument::Indented));
}

// Missing or unreadable text gives an empty array, so a case sees a wrong size or value, not a
// parse error.
QJsonArray storedUsers()
{
    return QJsonDocument::fromJson(getSettingString(keys::Users, QString()).toUtf8()).array();
}

// Writes to the system-wide scope, apart from the user's settings. sync() writes the value out at
// once, so settings objects opened later can read it.
void writeInstaller(const QString& key, const QString& value)
{
    QSettings installer(QSettings::NativeFormat, QSettings::SystemScope, platform::installerOrganization());
    installer.setValue(key, value);
    installer.sync();
}

} // namespace

class TestLoginDialog : public QObject {
    Q_OBJECT

    test::StandinFixture standin_;
    // Borrowed: the platform layer owns the store. The pointer holds until the next useStore() or
    // setSecretStore() call.
    platform::MemorySecretStore* store_ = nullptr;
    QList<Box> boxes_;
    QList<QUrl> openedUrls_;

    // The raw pointer is taken before the move, which empties the unique_ptr. Any dialog built
    // afterwards works with the new store, and passwords put into the earlier one are gone.
    void useStore(bool available)
    {
        auto store = std::make_unique<platform::MemorySecretStore>();
        store->setAvailable(available);
        store_ = store.get();
        platform::setSecretStore(std::move(store));
    }

    QString host() const { return standin_.hostPort(); }
    int loginRequests() const { return standin_->requestCount(QStringLiteral("/api/login")); }
    // Logins in order of arrival, so a case can check both how many attempts were made and for
    // whom.
    QStringList loginsTried() const
    {
        QStringList logins;
        const auto requests = standin_->requests(QStringLiteral("/api/login"));
        for (const auto& r : requests)
            logins << r.field(QStringLiteral("Login"));
        return logins;
    }

    // A shown dialog with its form built, exposed; the automatic login its
    // show event queued, if any, has run (its requests wait in nested loops).
    std::unique_ptr<LoginDialog> shownDialog(const QString& loginString = QString())
    {
        auto dialog = std::make_unique<LoginDialog>();
        dialog->buildForm(loginString);
        dialog->show();
        // Only a warning, because QVERIFY returns without a value and cannot be used in a function
        // that returns the dialog.
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            qWarning("the login dialog was not exposed");
        QCoreApplication::processEvents();   // the zero timer of the automatic login
        return dialog;
    }

public slots:
    // QDesktopServices calls this by name through the meta-object, so it has to stay a slot with
    // this name and argument.
    void openUrl(const QUrl& url) { openedUrls_ << url; }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin_.start(), qPrintable(standin_.lastError()));
        // These accounts last for the whole run. Cases below also log in as "demo", for which no
        // account is added here.
        standin_->addAccount(QStringLiteral("second"), QStringLiteral("pw2"));
        standin_->addAccount(QStringLiteral("third"), QStringLiteral("pw3"));
        standin_->addAccount(QStringLiteral("oper"), QStringLiteral("Секрет-42"));
        platform::setMessageBoxHook([this](QWidget*, const platform::MessageBoxRequest& request) {
            boxes_ << Box{request.title, request.text};
            return QMessageBox::Ok;
        });
        // Links with http come to openUrl() instead of starting a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    }
    void cleanupTestCase()
    {
        // The URL handler and the message box hook both refer to this object, so they are taken
        // away before it is destroyed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        platform::setMessageBoxHook(nullptr);
        platform::setSecretStore(nullptr);
    }
    void init()
    {
        test::clearSettings();
        // A new store for each case, even after one that made it unavailable, so passwords do not
        // pass from case to case.
        useStore(true);
        boxes_.clear();
        openedUrls_.clear();
        standin_->clearOverrides();
        standin_.beginCase();
    }
    void cleanup()
    {
        // The verdict and its text are fetched first and checked last: a failing QVERIFY2 returns
        // at once and would skip clearing the overrides.
        const bool isolated = standin_.endCase();
        const QString left = standin_.lastError();
        standin_->clearOverrides();
        QVERIFY2(isolated, qPrintable(left));
    }

    // --- the form ----------------------------------------------------------

    void firstStart()
    {
        LoginDialog dialog;
        dialog.buildForm(QString());
        QCOMPARE(dialog.serverField()->text(), defaultServiceHost());
        // The dialog is not shown here, so isVisible() would be false for each field; isHidden()
        // tells whether the field itself was hidden.
        QVERIFY(!dialog.serverField()->isHidden());
        QCOMPARE(dialog.loginField()->text(), QString());
        QCOMPARE(dialog.passwordField()->text(), QString());
        QCOMPARE(dialog.passwordField()->echoMode(), QLineEdit::Password);
        QVERIFY(dialog.rememberBox()->isChecked());
        QCOMPARE(dialog.accountBox()->count(), 0);
        // The login field is the combo box's own line edit, so typing a login and picking an
        // account act on the same text.
        QCOMPARE(dialog.accountBox()->lineEdit(), dialog.loginField());
        QCOMPARE(dialog.loginButton()->text(), QStringLiteral("ВОЙТИ"));
        QVERIFY(dialog.reminderButton());
        QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
    }

    void savedAccountsFillTheForm()
    {
        // Two accounts scrambled by an older version, no remembered login.
        const QJsonArray users{
            QJsonObject{{"login", "second"}, {"password", scramblePassword("pw2")}},
            QJsonObject{{"login", "third"}, {"password", scramblePassword("пароль3")}, {"autologin", false}},
        };
        setSettingString(keys::Users, usersText(users));
        setSettingString(keys::Server, QStringLiteral("video.example:81"));
        // Cleared on purpose: saved accounts must still fill the form, and only the tick box
        // follows this setting.
        setSettingBool(keys::RememberPassword, false);

        LoginDialog dialog;
        dialog.buildForm(QString());
        QCOMPARE(dialog.serverField()->text(), QStringLiteral("video.example:81"));
        QCOMPARE(dialog.accountBox()->count(), 2);
        QCOMPARE(dialog.accountBox()->itemText(1), QStringLiteral("third"));
        // The completer has its own list model, checked apart from the combo box because the two
        // could drift apart.
        auto* model = qobject_cast<QStringListModel*>(dialog.loginField()->completer()->model());
        QVERIFY(model);
        QCOMPARE(model->stringList(), (QStringList{"second", "third"}));
        // With no remembered login the first saved account is taken, together with its password.
        QCOMPARE(dialog.loginField()->text(), QStringLiteral("second"));
        QCOMPARE(dialog.passwordField()->text(), QStringLiteral("pw2"));
        QVERIFY(!dialog.rememberBox()->isChecked());

        // Moved into the secret store and blanked in the settings.
        QCOMPARE(store_->item(keys::Users, "third"), QStringLiteral("пароль3"));
        const QJsonArray migrated = storedUsers();
        QCOMPARE(migrated.size(), 2);
        // The whole object is compared, to show that the move blanks the password and leaves other
        // members, here "autologin": false, as they were.
        QCOMPARE(migrated.at(1).toObject(),
                 (QJsonObject{{"login", "third"}, {"password", ""}, {"autologin", false}}));

        dialog.onUserChanged(1);
        QCOMPARE(dialog.passwordField()->text(), QStringLiteral("пароль3"));
        // Index 7 is past the two accounts. The password must become empty, not stay as that of
        // the account chosen before.
        dialog.onUserChanged(7);
        QCOMPARE(dialog.passwordField()->text(), QString());
    }

    void rememberedLoginFillsTheForm_data()
    {
        QTest::addColumn<bool>("storeAvailable");
        QTest::newRow("secret store") << true;
        QTest::newRow("scrambled fallback") << false;
    }
    void rememberedLoginFillsTheForm()
    {
        QFETCH(bool, storeAvailable);
        // Chosen before the password is remembered, since that call decides between the secret
        // store and the settings.
        useStore(storeAvailable);
        // A saved account that must not win: the remembered login "oper" comes before the first
        // entry of the list.
        setSettingString(keys::Users, usersText({QJsonObject{{"login", "second"}, {"password", ""}}}));
        setSettingString(keys::Login, QStringLiteral("oper"));
        setRememberedPassword(QStringLiteral("oper"), QStringLiteral("Секрет-42"));
        // The setting is blank when the store took the password and holds the scrambled form when
        // it could not, so emptiness equals the row's flag.
        QCOMPARE(getSettingString(keys::Password, QString()).isEmpty(), storeAvailable);

        LoginDialog dialog;
        dialog.buildForm(QString());
        QCOMPARE(dialog.loginField()->text(), QStringLiteral("oper"));
        QCOMPARE(dialog.passwordField()->text(), QStringLiteral("Секрет-42"));
    }

    void loginString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("server");
        QTest::newRow("plain") << "demo:pw@host:8080" << true << "demo" << "pw" << "host:8080";
        // The first colon ends the login, so a later one belongs to the password: "demo:p:w@host"
        // gives "demo", "p:w" and "host".
        QTest::newRow("colon in password") << "demo:p:w@host" << true << "demo" << "p:w" << "host";
        // The last at sign starts the server, so an earlier one belongs to the password: "p@ss"
        // stays whole.
        QTest::newRow("at sign in password") << "demo:p@ss@host" << true << "demo" << "p@ss" << "host";
        // Validity depends on the two separators, not on what stands between them; three empty
        // parts are accepted.
        QTest::newRow("empty parts") << ":@" << true << "" << "" << "";
        QTest::newRow("no colon") << "demo@host" << false << "" << "" << "";
        QTest::newRow("no at sign") << "demo:pw" << false << "" << "" << "";
        // The colon here is the server's port, after the at sign, so no login and password can be
        // split off and the string is refused.
        QTest::newRow("colon only after the at sign") << "demo@host:80" << false << "" << "" << "";
    }
    void loginString()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, server);
        const auto parts = LoginDialog::parseLoginString(text);
        QCOMPARE(parts.valid, valid);
        // For refused strings the rows expect empty parts, so a half-parsed login must not be
        // handed out.
        QCOMPARE(parts.login, login);
        QCOMPARE(parts.password, password);
        QCOMPARE(parts.server, server);
    }

    void loginStringFillsTheFormOverTheInstallerServer()
    {
        // A server set by the installer hides the server field, in each of the three dialogs
        // below.
        writeInstaller(keys::AppServer, QStringLiteral("fixed.example"));
        {
            LoginDialog dialog;
            dialog.buildForm(QStringLiteral("demo:pw@host"));   // no match: fields stay
            QVERIFY(dialog.serverField()->isHidden());
        }
        {
            LoginDialog dialog;
            // Has neither separator, so it is not taken as a login string: the installer's server
            // stays and the login is empty.
            dialog.buildForm(QStringLiteral("demo"));
            QCOMPARE(dialog.serverField()->text(), QStringLiteral("fixed.example"));
            QVERIFY(dialog.serverField()->isHidden());
            QCOMPARE(dialog.loginField()->text(), QString());
        }
        MessageCapture capture;
        LoginDialog dialog;
        // Splits at the first colon and the last at sign into "oper", "x@y" and
        // "other.example:8080". The server replaces the installer's, yet its field stays hidden.
        dialog.buildForm(QStringLiteral("oper:x@y@other.example:8080"));
        QCOMPARE(dialog.serverField()->text(), QStringLiteral("other.example:8080"));
        QVERIFY(dialog.serverField()->isHidden());
        QCOMPARE(dialog.loginField()->text(), QStringLiteral("oper"));
        QCOMPARE(dialog.passwordField()->text(), QStringLiteral("x@y"));
        QVERIFY(capture.text().contains(QStringLiteral("other.example:8080")));
        // The log may name the server but must not contain the password; the at sign in it would
        // expose a split made at the wrong place.
        QVERIFY(!capture.text().contains(QStringLiteral("x@y")));
    }

    void reminderLinkHiddenOnlyByOne_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("shown");
        // Just the value 1 hides the link. Zero, empty text and text that is not a number leave it
        // shown.
        QTest::newRow("1") << "1" << false;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("not a number") << "yes" << true;
    }
    void reminderLinkHiddenOnlyByOne()
    {
        QFETCH(QString, value);
        QFETCH(bool, shown);
        setSettingString(keys::IsLoginPasswordResetHidden, value);
        LoginDialog dialog;
        dialog.buildForm(QString());
        // A hidden link means that no button is made at all, so the accessor gives null.
        QCOMPARE(dialog.reminderButton() != nullptr, shown);
        // Searched by its text as well, so a button that was made but not returned by the accessor
        // would be noticed.
        bool found = false;
        for (auto* button : dialog.findChildren<QPushButton*>())
            found = found || button->text() == QStringLiteral("Забыли пароль?");
        QCOMPARE(found, shown);
    }

    void reminderOpensTheServersPage()
    {
        LoginDialog dialog;
        dialog.buildForm(QString());
        // The spaces are trimmed for the address alone; the field must keep what was typed, as
        // checked below.
        dialog.serverField()->setText(QStringLiteral("  video.example:81 "));
        QTest::mouseClick(dialog.reminderButton(), Qt::LeftButton);
        QCOMPARE(openedUrls_, (QList<QUrl>{QUrl(QStringLiteral("http://video.example:81/reminder"))}));
        QCOMPARE(dialog.serverField()->text(), QStringLiteral("  video.example:81 "));
        QVERIFY(boxes_.isEmpty());

        dialog.serverField()->setText(QStringLiteral("   "));
        dialog.OnPasswordButtonClicked();
        // Still the one address from the first click: a blank server brings a message and opens
        // nothing.
        QCOMPARE(openedUrls_.size(), 1);
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_.at(0).text, QStringLiteral("Пожалуйста, укажите сервер"));
    }

    // --- saved accounts after a login ---------------------------------------

    void rememberTickedSavesTheAccount()
    {
        setSettingString(keys::Users,
                         usersText({QJsonObject{{"login", "third"}, {"password", ""}, {"autologin", true}}}));
        LoginDialog dialog;
        dialog.buildForm(QString());
        // An account not yet in the list is added at its end, and entries already there are left
        // alone.
        dialog.updateSavedAccounts(QStringLiteral("second"), QStringLiteral("pw2"));
        // The exact stored layout: indented, members in key order.
        QCOMPARE(getSettingString(keys::Users, QString()),
                 QStringLiteral("[\n"
                                "    {\n"
                                "        \"autologin\": true,\n"
                                "        \"login\": \"third\",\n"
                                "        \"password\": \"\"\n"
                                "    },\n"
                                "    {\n"
                                "        \"login\": \"second\",\n"
                                "        \"password\": \"\"\n"
                                "    }\n"
                                "]\n"));
        QCOMPARE(store_->item(keys::Users, "second"), QStringLiteral("pw2"));
        QCOMPARE(getSettingBool(keys::RememberPassword, false), true);

        // Again with a new password: replaced in place, "autologin" kept.
        dialog.updateSavedAccounts(QStringLiteral("third"), QStringLiteral("new3"));
        // Still two entries: the login is the key of the list, so saving "third" again must not
        // add a second one.
        QCOMPARE(storedUsers().size(), 2);
        QCOMPARE(storedUsers().at(0).toObject().value("autologin"), QJsonValue(true));
        QCOMPARE(store_->item(keys::Users, "third"), QStringLiteral("new3"));

        // Without a store the entry holds the scrambled form.
        useStore(false);
        // The same login and password as before, so the changed entry comes from the missing store
        // alone.
        dialog.updateSavedAccounts(QStringLiteral("third"), QStringLiteral("new3"));
        QCOMPARE(storedUsers().at(0).toObject().value("password").toString(), scramblePassword("new3"));
    }

    void rememberClearedForgetsTheLogin()
    {
        const QString users = usersText({QJsonObject{{"login", "second"}, {"password", ""}}});
        setSettingString(keys::Users, users);
        LoginDialog dialog;
        dialog.buildForm(QString());
        // Puts a login and password in place first, so the checks below show them being removed
        // and not merely missing.
        dialog.saveEnteredValues(QStringLiteral("host"), QStringLiteral("second"), QStringLiteral("pw2"));
        QCOMPARE(store_->item(keys::Password, "second"), QStringLiteral("pw2"));
        dialog.rememberBox()->setChecked(false);
        // With the box cleared this forgets the remembered login and password but keeps the server
        // and the list of saved accounts.
        dialog.updateSavedAccounts(QStringLiteral("second"), QStringLiteral("pw2"));
        // Stored as empty, not removed: the default "absent" would show if the key were gone.
        QCOMPARE(getSettingString(keys::Login, QStringLiteral("absent")), QString());
        QCOMPARE(getSettingString(keys::Password, QStringLiteral("absent")), QString());
        QVERIFY(!store_->contains(keys::Password, "second"));
        QCOMPARE(getSettingString(keys::Server, QString()), QStringLiteral("host"));
        // Compared as text, so even rewriting the list in another layout would fail.
        QCOMPARE(getSettingString(keys::Users, QString()), users);
        QCOMPARE(getSettingBool(keys::RememberPassword, true), false);

        LoginDialog next;
        next.buildForm(QString());
        QVERIFY(!next.rememberBox()->isChecked());
    }

    // --- automatic login ----------------------------------------------------

    void automaticLogin_data()
    {
        // With 0 the "enabled" setting and the remembered login decide; with 1 the first account
        // marked in the list does.
        QTest::addColumn<int>("controlled");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<bool>("onexit");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QJsonArray>("users");
        QTest::addColumn<QString>("expectedLogin"); // empty: no attempt

        // A mark counts only as the JSON value true. "second" carries the string "true" and is
        // passed over, "third" is the first real mark, and "demo" comes too late.
        const QJsonArray marked{
            QJsonObject{{"login", "second"}, {"password", ""}, {"autologin", "true"}},
            QJsonObject{{"login", "third"}, {"password", scramblePassword("pw3")}, {"autologin", true}},
            QJsonObject{{"login", "demo"}, {"password", scramblePassword("demo")}, {"autologin", true}},
        };
        const QJsonArray notMarked{
            QJsonObject{{"login", "second"}, {"password", ""}, {"autologin", "true"}},
            QJsonObject{{"login", "third"}, {"password", ""}, {"autologin", 1}},
        };
        QTest::newRow("enabled") << 0 << "1" << false << "demo" << QJsonArray() << "demo";
        // The same settings as the row above except for the log-out flag, which alone must hold
        // the attempt back.
        QTest::newRow("enabled after log-out") << 0 << "1" << true << "demo" << QJsonArray() << "";
        QTest::newRow("enabled, no password") << 0 << "1" << false << "" << QJsonArray() << "";
        QTest::newRow("not enabled") << 0 << "0" << false << "demo" << QJsonArray() << "";
        QTest::newRow("enabled text not a number") << 0 << "yes" << false << "demo" << QJsonArray() << "";
        // Not enabled, logged out and without a remembered password, yet "third" is logged in: in
        // this mode none of the three counts.
        QTest::newRow("controlled: first marked, log-out ignored") << 1 << "0" << true << "" << marked << "third";
        QTest::newRow("controlled: string and number marks do not count")
            << 1 << "1" << false << "demo" << notMarked << "";
        QTest::newRow("controlled: no accounts") << 1 << "1" << false << "demo" << QJsonArray() << "";
    }
    void automaticLogin()
    {
        QFETCH(int, controlled);
        QFETCH(QString, enabled);
        QFETCH(bool, onexit);
        QFETCH(QString, password);
        QFETCH(QJsonArray, users);
        QFETCH(QString, expectedLogin);

        setSettingString(keys::Server, host());
        setSettingString(keys::Login, QStringLiteral("demo"));
        // Empty in some rows, which is how a login with no password to send is made.
        setRememberedPassword(QStringLiteral("demo"), password);
        if (!users.isEmpty())
            setSettingString(keys::Users, usersText(users));
        setSettingString(keys::AutoLoginIsControlled, QString::number(controlled));
        setSettingString(keys::AutoLoginIsEnabled, enabled);
        setSettingBool(keys::OnExit, onexit);

        auto dialog = shownDialog();
        // shownDialog() has already run the queued zero timer, so an attempt would have begun by
        // now; its absence can be checked without waiting.
        if (expectedLogin.isEmpty()) {
            QVERIFY(!dialog->isLoginInProgress());
            QCOMPARE(loginRequests(), 0);
            QVERIFY(dialog->isVisible());
            QVERIFY(boxes_.isEmpty());
        } else {
            QTRY_COMPARE(dialog->result(), int(QDialog::Accepted));
            // Compares the whole list, so a second attempt, or one for another account first,
            // fails as well.
            QCOMPARE(loginsTried(), QStringList{expectedLogin});
            QVERIFY(boxes_.isEmpty());
        }
        // The log-out flag is cleared by each start, whether or not it was set. The default true
        // makes a missing key fail too.
        QCOMPARE(getSettingBool(keys::OnExit, true), false);
    }

    // The flag holds back one start. The first dialog clears it and is destroyed at the end of its
    // block, and the second logs in with unchanged settings.
    void afterLogOutTheNextStartLogsInAgain()
    {
        setSettingString(keys::Server, host());
        setSettingString(keys::Login, QStringLiteral("demo"));
        setRememberedPassword(QStringLiteral("demo"), QStringLiteral("demo"));
        setSettingString(keys::AutoLoginIsEnabled, QStringLiteral("1"));
        setSettingBool(keys::OnExit, true);
        {
            auto dialog = shownDialog();
            QCOMPARE(loginRequests(), 0);
        }
        auto dialog = shownDialog();
        QTRY_COMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(loginRequests(), 1);
    }

    void failedAutomaticLoginWaitsForTheOperator()
    {
        setSettingString(keys::Server, host());
        setSettingString(keys::Login, QStringLiteral("demo"));
        setRememberedPassword(QStringLiteral("demo"), QStringLiteral("wrong"));
        setSettingString(keys::AutoLoginIsEnabled, QStringLiteral("1"));
        auto dialog = shownDialog();
        QTRY_COMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_.at(0).text, QStringLiteral("Неверный логин или пароль"));
        // Time for an unwanted repeat to show up; the request count after it must still be 1.
        QTest::qWait(30);
        QCOMPARE(loginRequests(), 1);
        QVERIFY(dialog->isVisible());
        // An attempt disables parts of the dialog while it runs, so after a failure the operator
        // must find them enabled again.
        QVERIFY(dialog->isEnabled());
        QVERIFY(dialog->loginButton()->isEnabled());
    }

    // --- one attempt --------------------------------------------------------

    void validationOrder_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        // An index into the fields array of the test below, which keeps the same order.
        QTest::addColumn<int>("focused"); // 0 server, 1 login, 2 password
        // With everything missing only the first complaint is made: server, then login, then
        // password.
        QTest::newRow("all empty: the server first") << "" << "" << "" << "Пожалуйста, укажите сервер" << 0;
        QTest::newRow("blank server") << "   " << " demo " << "pw" << "Пожалуйста, укажите сервер" << 0;
        QTest::newRow("no login") << " host " << "  " << "pw" << "Пожалуйста, укажите имя" << 1;
        // A space and a tab count as no password, since the text is trimmed before it is checked.
        QTest::newRow("no password") << "host" << "demo" << " \t" << "Пожалуйста, укажите пароль" << 2;
    }
    void validationOrder()
    {
        QFETCH(QString, server);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, text);
        QFETCH(int, focused);
        // Without a store the password goes to the settings in scrambled form, where the case can
        // read it back.
        useStore(false);
        LoginDialog dialog;
        dialog.buildForm(QString());
        dialog.show();
        dialog.serverField()->setText(server);
        dialog.loginField()->setText(login);
        dialog.passwordField()->setText(password);
        QTest::mouseClick(dialog.loginButton(), Qt::LeftButton);

        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_.at(0).title, QStringLiteral("Ошибка"));
        QCOMPARE(boxes_.at(0).text, text);
        QWidget* fields[] = {dialog.serverField(), dialog.loginField(), dialog.passwordField()};
        // Asks the dialog, not the application, because an offscreen window need not be active to
        // remember which widget has its focus.
        QWidget* focus = dialog.focusWidget();
        // The login field belongs to a combo box, which Qt makes the field's focus proxy, so the
        // focus may rest on the box instead.
        QVERIFY(focus == fields[focused] || focus == fields[focused]->focusProxy());
        // Stored trimmed before they were checked; nothing was sent.
        QCOMPARE(dialog.serverField()->text(), server.trimmed());
        // Values are stored even when the check refuses them. For the blank server that means
        // empty text, while "absent" would mean that nothing was written.
        QCOMPARE(getSettingString(keys::Server, QStringLiteral("absent")), server.trimmed());
        QCOMPARE(getSettingString(keys::Login, QStringLiteral("absent")), login.trimmed());
        QCOMPARE(getSettingString(keys::Password, QStringLiteral("absent")), scramblePassword(password.trimmed()));
        QCOMPARE(standin_->requestCount(), 0);
        QVERIFY(dialog.loginButton()->isEnabled());
        QVERIFY(dialog.isEnabled());
    }

    void wrongThenRightPassword()
    {
        MessageCapture capture;
        LoginDialog dialog;
        QList<Box> boxesAfterWrong;
        QString loginAfterWrong;
        bool visibleAfterWrong = false;
        // Queued before runLogin(), whose event loop then runs it. Nothing after that call can act
        // while the dialog is open.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.serverField()->setText(QLatin1Char(' ') + host() + QLatin1Char(' '));
            dialog.loginField()->setText(QStringLiteral(" oper "));
            dialog.passwordField()->setText(QStringLiteral("wrong"));
            QTest::mouseClick(dialog.loginButton(), Qt::LeftButton);
            // The click returns after the first attempt is over, as it waits in a nested loop. The
            // state is copied now because the second attempt changes it.
            boxesAfterWrong = boxes_;
            loginAfterWrong = dialog.loginField()->text();
            visibleAfterWrong = dialog.isVisible();
            // Enter in the password field starts the next attempt.
            dialog.passwordField()->setText(QStringLiteral(" Секрет-42 "));
            QTest::keyClick(dialog.passwordField(), Qt::Key_Return);
        });
        // Ends the dialog if neither attempt logs in, so a failure shows as a wrong result and not
        // as a hang.
        QTimer::singleShot(5000, &dialog, &QDialog::reject);
        QCOMPARE(dialog.runLogin(QString()), 1);

        QCOMPARE(boxesAfterWrong.size(), 1);
        QCOMPARE(boxesAfterWrong.at(0).title, QStringLiteral("Ошибка"));
        QCOMPARE(boxesAfterWrong.at(0).text, QStringLiteral("Неверный логин или пароль"));
        QCOMPARE(loginAfterWrong, QStringLiteral("oper"));
        QVERIFY(visibleAfterWrong);
        // Still the one box from the wrong password: the second attempt brought none.
        QCOMPARE(boxes_.size(), 1);
        // Typed as " oper " with spaces, sent trimmed both times.
        QCOMPARE(loginsTried(), (QStringList{"oper", "oper"}));
        // The spaces typed around the password are trimmed too before it is sent.
        QCOMPARE(standin_->requests(QStringLiteral("/api/login")).last().field(QStringLiteral("Password")),
                 QStringLiteral("Секрет-42"));
        QCOMPARE(currentLogin(), QStringLiteral("oper"));

        // Remembered for the next start, in the secret store only.
        QCOMPARE(getSettingString(keys::Server, QString()), host());
        QCOMPARE(getSettingString(keys::Login, QString()), QStringLiteral("oper"));
        QCOMPARE(getSettingString(keys::Password, QStringLiteral("absent")), QString());
        QCOMPARE(store_->item(keys::Password, "oper"), QStringLiteral("Секрет-42"));
        // One entry although two attempts were made, and its password is blank because the store
        // holds it.
        QCOMPARE(storedUsers(), (QJsonArray{QJsonObject{{"login", "oper"}, {"password", ""}}}));
        QCOMPARE(store_->item(keys::Users, "oper"), QStringLiteral("Секрет-42"));
        // Neither the right nor the wrong password may reach the log, while the check on "accept"
        // shows that the log was really captured.
        QVERIFY(!capture.text().contains(QStringLiteral("Секрет-42")));
        QVERIFY(!capture.text().contains(QStringLiteral("wrong")));
        QVERIFY(capture.text().contains(QStringLiteral("accept")));
    }

    // The typed values are stored before the request. Forgetting them belongs to
    // updateSavedAccounts(), which follows a successful login, so a failed one leaves them for the
    // next try.
    void failedAttemptWithRememberClearedKeepsTheTypedValues()
    {
        useStore(false);
        LoginDialog dialog;
        dialog.buildForm(QString());
        dialog.show();
        dialog.rememberBox()->setChecked(false);
        dialog.serverField()->setText(host());
        dialog.loginField()->setText(QStringLiteral("demo"));
        dialog.passwordField()->setText(QStringLiteral("nope"));
        dialog.OnLoginButtonClicked();
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(getSettingString(keys::Login, QString()), QStringLiteral("demo"));
        QCOMPARE(getSettingString(keys::Password, QString()), scramblePassword("nope"));
        // The tick box's state is not stored by a failed attempt either.
        QCOMPARE(getSettingString(keys::RememberPassword, QStringLiteral("absent")), QStringLiteral("absent"));
    }

    void noSecondAttemptWhileOneRuns()
    {
        // Holds the answer for 300 ms, the window in which the further attempts are made.
        standin_->setDelay(QStringLiteral("/api/login"), 300);
        LoginDialog dialog;
        // Both flags start opposite to what is expected, so the case fails if the callback does
        // not run.
        bool enabledDuring = true;
        bool inProgressDuring = false;
        QTimer::singleShot(0, &dialog, [&] {
            dialog.serverField()->setText(host());
            dialog.loginField()->setText(QStringLiteral("demo"));
            dialog.passwordField()->setText(QStringLiteral("demo"));
            // Tried again while the first attempt waits for its answer.
            test::actOnArrival(standin_.server(), QStringLiteral("/api/login"), &dialog, [&] {
                inProgressDuring = dialog.isLoginInProgress();
                enabledDuring = dialog.loginButton()->isEnabled();
                // Three ways in: Enter, the button, and the method called directly. The last gets
                // past a disabled button, so the dialog itself must refuse it.
                QTest::keyClick(dialog.passwordField(), Qt::Key_Return);
                QTest::mouseClick(dialog.loginButton(), Qt::LeftButton);
                dialog.OnLoginButtonClicked();
            });
            QTest::mouseClick(dialog.loginButton(), Qt::LeftButton);
        });
        QTimer::singleShot(5000, &dialog, &QDialog::reject);
        QCOMPARE(dialog.runLogin(QString()), 1);
        QVERIFY(inProgressDuring);
        QVERIFY(!enabledDuring);
        QCOMPARE(loginRequests(), 1);
        // What follows a login must happen once as well, not once for each refused try.
        QCOMPARE(standin_->requestCount(QStringLiteral("/api/settings")), 1);
    }

    // The answer still comes after the dialog was closed; it must not turn the result into a
    // success or save the account.
    void closedDuringAnAttemptStaysClosed()
    {
        standin_->setDelay(QStringLiteral("/api/login"), 300);
        LoginDialog dialog;
        QTimer::singleShot(0, &dialog, [&] {
            dialog.serverField()->setText(host());
            dialog.loginField()->setText(QStringLiteral("demo"));
            dialog.passwordField()->setText(QStringLiteral("demo"));
            test::actOnArrival(standin_.server(), QStringLiteral("/api/login"), &dialog,
                               [&] { QTest::mouseClick(dialog.closeButton(), Qt::LeftButton); });
            dialog.OnLoginButtonClicked();
        });
        QCOMPARE(dialog.runLogin(QString()), 0);
        QCOMPARE(loginRequests(), 1);
        // "absent" shows that the account list was not written at all, though the credentials
        // would have been accepted.
        QCOMPARE(getSettingString(keys::Users, QStringLiteral("absent")), QStringLiteral("absent"));
        QVERIFY(boxes_.isEmpty());
    }

    void lookAndScreenshot()
    {
        LoginDialog dialog;
        // The login string fills all three fields, so the picture shows a completed form.
        dialog.buildForm(QStringLiteral("demo:demo@") + host());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.logoLabel()->text().contains(QStringLiteral("<img src=\":/images/logo.png\">")), true);
        const QImage shot = dialog.grab().toImage();
        QVERIFY(!shot.isNull());
        // Saved beside the test program under a fixed name, so each run replaces the picture of
        // the last.
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/logindialog.png");
        QVERIFY(shot.save(path));
        qInfo("screenshot: %s", qPrintable(path));
        // The style sheet took effect: white dialog, grey border, dark button.
        QCOMPARE(shot.pixelColor(shot.width() / 2, 1), QColor(0xee, 0xee, 0xee));
        // Row 1 lies in the border and row 10 inside it; together they show both colours of the
        // style sheet.
        QCOMPARE(shot.pixelColor(shot.width() / 2, 10), QColor(0xff, 0xff, 0xff));
        // Two pixels below the button's top edge, clear of its caption. mapTo() turns the point
        // into the dialog's coordinates, which the picture uses.
        const QPoint inButton = dialog.loginButton()->mapTo(&dialog, QPoint(dialog.loginButton()->width() / 2, 2));
        QCOMPARE(shot.pixelColor(inButton), QColor(0x1b, 0x29, 0x35));
        QVERIFY(dialog.width() >= 180);
    }
};

BRENVIK_TEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
