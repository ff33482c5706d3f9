// Remembered passwords with the real QtKeychain back end. Under
// tests/support/with-keyring.sh (BRENVIK_EXPECT_KEYRING=1) a gnome-keyring
// daemon on a private bus holds them; run plainly, the bus points nowhere and
// the passwords must stay scrambled in the settings.

#include "app/logindialog.h"
#include "service/passwordscrambling.h"
#include "service/passwordstore.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "platform/messagebox.h"
#include "platform/secretstore.h"
#include "platform/settingsstores.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLineEdit>
#include <qt5keychain/keychain.h>

using namespace brenvik;

namespace {

const QString Password = QStringLiteral("Секрет-42");

// Reads an item with QtKeychain directly, apart from the code under test.
QString keyringItem(const QString& key, int* error)
{
    QKeychain::ReadPasswordJob job(platform::KeychainSecretStore::defaultService());
    // The job lives on the stack, while QtKeychain jobs delete themselves by default after
    // finishing.
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    // Bounds the wait to ten seconds when no answer comes; the loop then ends and the job's state
    // is read as it stands.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    *error = int(job.error());
    return job.textData();
}

} // namespace

class TestKeyring : public QObject {
    Q_OBJECT

    bool keyring_ = false;
    test::StandinFixture standin_;

    // The error starts at -1, which is no QtKeychain code for success, so it must really be set to
    // pass. A failed compare leaves this helper only, but the case is still recorded as failed.
    void verifyInKeyring(const QString& setting, const QString& login, const QString& password)
    {
        int error = -1;
        const QString item = keyringItem(platform::SecretStore::itemKey(setting, login), &error);
        QCOMPARE(error, int(QKeychain::NoError));
        QCOMPARE(item, password);
    }

private slots:
    void initTestCase()
    {
        // An unset variable or text that is not a number reads as 0, which means no keyring.
        keyring_ = qEnvironmentVariableIntValue("BRENVIK_EXPECT_KEYRING") == 1;
        if (keyring_) {
            // Never the operator's own keyring: the wrapper gives a scratch HOME and bus.
            QVERIFY(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
            QVERIFY(qEnvironmentVariable("HOME").startsWith(QStringLiteral("/tmp/keyring.")));
        } else {
            // Done before the store is created and first used, since a process keeps its session
            // bus connection once it is made.
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brenvik-bus");
            qunsetenv("DISPLAY");
        }
        platform::setSecretStore(std::make_unique<platform::KeychainSecretStore>());
        // A real box would block the run waiting for a click; this one logs its text and answers
        // Ok.
        platform::setMessageBoxHook([](QWidget*, const platform::MessageBoxRequest& request) {
            qWarning("unexpected message box: %s", qPrintable(request.text));
            return QMessageBox::Ok;
        });
        QVERIFY2(standin_.start(), qPrintable(standin_.lastError()));
        standin_->addAccount(QStringLiteral("oper"), Password);
    }
    void cleanupTestCase()
    {
        platform::setMessageBoxHook(nullptr);
        platform::setSecretStore(nullptr);
    }
    void init()
    {
        test::clearSettings();
        standin_.beginCase();
    }
    void cleanup() { QVERIFY2(standin_.endCase(), qPrintable(standin_.lastError())); }

    void storeAnswersOrSaysItCannot()
    {
        platform::KeychainSecretStore store;
        QElapsedTimer clock;
        clock.start();
        const auto written = store.write(QStringLiteral("password"), QStringLiteral("probe"), Password);
        // An unreachable bus must give Unavailable within three seconds, not hold up the caller;
        // the settings fallback depends on that answer.
        if (!keyring_) {
            QCOMPARE(written, platform::SecretStatus::Unavailable);
            QVERIFY(clock.elapsed() < 3000);
            return;
        }
        QCOMPARE(written, platform::SecretStatus::Ok);
        QString secret;
        QCOMPARE(store.read(QStringLiteral("password"), QStringLiteral("probe"), &secret),
                 platform::SecretStatus::Ok);
        QCOMPARE(secret, Password);
        // Removal is proved by the next read giving NotFound, and it leaves no probe item in the
        // keyring.
        QCOMPARE(store.remove(QStringLiteral("password"), QStringLiteral("probe")), platform::SecretStatus::Ok);
        QCOMPARE(store.read(QStringLiteral("password"), QStringLiteral("probe"), &secret),
                 platform::SecretStatus::NotFound);
    }

    void dialogKeepsPasswordsOutOfTheSettings()
    {
        LoginDialog dialog;
        dialog.buildForm(QString());
        // The same password is kept twice: this call stores it as the remembered login's, the next
        // one as the saved account's, under different setting keys.
        dialog.saveEnteredValues(QStringLiteral("host"), QStringLiteral("oper"), Password);
        dialog.updateSavedAccounts(QStringLiteral("oper"), Password);
        // at(0) on an empty array gives an undefined value and so an empty object, so a missing
        // entry fails the compare below instead of crashing.
        const QJsonObject entry =
            QJsonDocument::fromJson(getSettingString(keys::Users, QString()).toUtf8()).array().at(0).toObject();
        QCOMPARE(entry.value("login").toString(), QStringLiteral("oper"));

        if (keyring_) {
            // The default "absent" tells a key stored empty from one not stored at all: the key
            // must exist and be blank.
            QCOMPARE(getSettingString(keys::Password, QStringLiteral("absent")), QString());
            QCOMPARE(entry.value("password").toString(), QString());
            verifyInKeyring(keys::Password, QStringLiteral("oper"), Password);
            verifyInKeyring(keys::Users, QStringLiteral("oper"), Password);
        } else {
            QCOMPARE(getSettingString(keys::Password, QString()), scramblePassword(Password));
            QCOMPARE(entry.value("password").toString(), scramblePassword(Password));
        }

        // Either way the next start gets the password back.
        LoginDialog next;
        next.buildForm(QString());
        QCOMPARE(next.loginField()->text(), QStringLiteral("oper"));
        QCOMPARE(next.passwordField()->text(), Password);
        // Choosing the first saved account reads its password from the account's own item, whereas
        // the form was filled from the remembered login's.
        next.onUserChanged(0);
        QCOMPARE(next.passwordField()->text(), Password);
    }

    void olderScrambledPasswordsMoveIn()
    {
        // Lays out settings with scrambled passwords in both places, the remembered login and the
        // account list, before any dialog exists.
        setSettingString(keys::Login, QStringLiteral("old"));
        setSettingString(keys::Password, scramblePassword(QStringLiteral("old-pw")));
        const QJsonArray users{QJsonObject{{"login", "old"}, {"password", scramblePassword("old-pw")}}};
        setSettingString(keys::Users, QString::fromUtf8(QJsonDocument(users).toJson()));
        LoginDialog dialog;
        dialog.buildForm(QString());
        // buildForm() both fills the field and moves the passwords, so the checks below need no
        // further call.
        QCOMPARE(dialog.passwordField()->text(), QStringLiteral("old-pw"));
        if (keyring_) {
            QCOMPARE(getSettingString(keys::Password, QStringLiteral("absent")), QString());
            // Compared as whole text: the account stays in the list and just its password is
            // blanked.
            QCOMPARE(getSettingString(keys::Users, QString()),
                     QString::fromUtf8(QJsonDocument(QJsonArray{QJsonObject{{"login", "old"}, {"password", ""}}})
                                           .toJson()));
            verifyInKeyring(keys::Password, QStringLiteral("old"), QStringLiteral("old-pw"));
            verifyInKeyring(keys::Users, QStringLiteral("old"), QStringLiteral("old-pw"));
        } else {
            QCOMPARE(getSettingString(keys::Password, QString()), scramblePassword(QStringLiteral("old-pw")));
        }
    }

    void automaticLoginWithTheStoredPassword()
    {
        setSettingString(keys::Server, standin_.hostPort());
        setSettingString(keys::Login, QStringLiteral("oper"));
        // Stored for the same login as the setting above, because the item's key is made from the
        // setting and the login together.
        setRememberedPassword(QStringLiteral("oper"), Password);
        setSettingString(keys::AutoLoginIsEnabled, QStringLiteral("1"));
        LoginDialog dialog;
        // If no login succeeds, the dialog is rejected after five seconds and runLogin() returns
        // something other than 1 instead of hanging.
        QTimer::singleShot(5000, &dialog, &QDialog::reject);
        QCOMPARE(dialog.runLogin(QString()), 1);
        // The password has gone through the store or the scrambling and then the request's
        // encoding; its Cyrillic letters must arrive unchanged.
        QCOMPARE(standin_->requests(QStringLiteral("/api/login")).last().field(QStringLiteral("Password")), Password);
    }
};

BRENVIK_TEST_MAIN(TestKeyring)
#include "tst_keyring.moc"
