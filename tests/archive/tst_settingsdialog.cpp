// The settings dialog and its accounts page offscreen, inside a fake main
// window whose camera list comes from the service stand-in: stored values in
// both boxes, what "Сохранить" writes and when the profile reloads, saved
// accounts checked against the stand-in, switching accounts, deleting the
// remembered one, and the events filter after a switch. Under
// tests/support/with-keyring.sh one case keeps the password in a real
// gnome-keyring.

#include "service/passwordscrambling.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "service/webapi.h"
#include "archive/archivepanel.h"
#include "storedprofileshost.h"
#include "archive/settingsdialog.h"
#include "archive/useraccountdialog.h"
#include "archive/useraccountspage.h"
#include "events/eventswidget.h"
#include "platform/messagebox.h"
#include "platform/restart.h"
#include "platform/secretstore.h"
#include "platform/settingsstores.h"
#include "standin/demooperations.h"
#include "support/picturehead.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTabWidget>
#include <qt5keychain/keychain.h>

#include <memory>

using namespace brenvik;

namespace {

const QString Refused = QStringLiteral("Неверный логин или пароль");

// The main window as the panel and the dialog see it: restoreProfile takes
// the session's cameras, as the real one does.
class FakeMainWindow : public QWidget, public StoredProfilesHost
{
public:
    FakeMainWindow()
    {
        resize(900, 760);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window is handed over twice, as the panel's host and as its parent widget, so the
        // panel lives and dies with the window.
        panel = new ArchivePanel(this, this);
        layout->addWidget(panel);
        layout->addStretch(1);
        // The window's bar above the calendar, over which the lists lie.
        auto* bar = new QWidget;
        bar->setFixedHeight(36);
        // Position 0 puts the bar above everything the panel has already placed in its layout.
        panel->getMainLayout()->insertWidget(0, bar);
    }

    QJsonArray currentCameras() const override { return cameras; }
    void activateMainWindow() override {}
    void restoreProfile() override
    {
        ++restores;
        cameras = getCameras();
    }

    // Filled while the window is being constructed, so a session must be logged in before a
    // FakeMainWindow is made.
    QJsonArray cameras = getCameras();
    ArchivePanel* panel = nullptr;
    // Counts profile reloads. The cases use it to tell changes that need a reload from those that
    // are just stored.
    int restores = 0;
};

// One saved record. `scrambled` is the password as stored in the settings, or "" when the password
// sits in the secret store under keys::Users and the login.
QJsonObject account(const QString& login, const QString& scrambled, bool autologin = false)
{
    return QJsonObject{{"login", login}, {"password", scrambled}, {"autologin", autologin}};
}

void storeUsers(const QJsonArray& users)
{
    // toJson() without an argument writes indented JSON, the layout addAccountTrimmed looks for in
    // the entry the page writes.
    setSettingString(keys::Users, QString::fromUtf8(QJsonDocument(users).toJson()));
}

QJsonArray storedUsers()
{
    // An absent entry, broken JSON or a value that is no array all give an empty array, so a case
    // that cares about the raw text must read the setting itself.
    return QJsonDocument::fromJson(getSettingString(keys::Users, QString()).toUtf8()).array();
}

QStringList loginsOf(const QJsonArray& users)
{
    // Keeps the order of the records, so comparing the list also checks where an edited account
    // ended up.
    QStringList list;
    for (const QJsonValue& v : users)
        list << v.toObject().value("login").toString();
    return list;
}

QList<int> idsOf(const QJsonArray& cameras)
{
    QList<int> ids;
    for (const QJsonValue& v : cameras)
        ids << v.toObject().value("CameraID").toInt();
    return ids;
}

QString watermark()
{
    return platform::openMainStore()->value(keys::WatermarkImage, QStringLiteral("<none>")).toString();
}

// One message box as the hook saw it. Cases that expect no box check that the list is empty.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

    test::StandinFixture standin;
    std::shared_ptr<DemoOperations> demo;
    std::unique_ptr<FakeMainWindow> window;
    // Built from raw pointers to the window and its panel. It is declared after the window and
    // reset before it, so it is not left with a window that is gone.
    std::unique_ptr<SettingsDialog> dialog;
    // Does not own the store: setSecretStore() takes the ownership. It must be set again whenever
    // another store is put in, as the keyring case does.
    platform::MemorySecretStore* store = nullptr;
    QList<Box> boxes;

    // Changes the flag on the service side and logs in again before comparing what the client
    // reports. The other user settings are read first and written back unchanged.
    void setAdmin(bool admin)
    {
        QJsonObject settings = standin->userSettings();
        settings.insert("IsAccountUserAdmin", admin ? 1 : 0);
        standin->setUserSettings(settings);
        QVERIFY(standin.login());
        QCOMPARE(isAccountUserAdmin(), admin);
    }

    void openDialog()
    {
        // Stored values must be written before this call, because the cases expect the boxes to
        // show them as soon as the dialog is built.
        dialog = std::make_unique<SettingsDialog>(window.get(), window->panel);
    }

    UserAccountsPage* page() const { return dialog->accountsPage(); }

    void select(const QString& login)
    {
        // The row is found by the login's text. An unknown login gives -1 and fails with that
        // login as the message. The row made current is the one the edit, switch and delete slots
        // work on.
        const int row = page()->accountsModel()->stringList().indexOf(login);
        QVERIFY2(row >= 0, qPrintable(login));
        page()->accountsView()->setCurrentIndex(page()->accountsModel()->index(row));
    }

    // Fills an account dialog and presses "Ок"; true when it closed.
    bool submit(UserAccountDialog* d, const QString& login, const QString& password, bool autologin = false)
    {
        // In edit mode the login belongs to the record and its field is disabled, so the `login`
        // argument is ignored and may be null.
        if (!d->isEditMode())
            d->loginField()->setText(login);
        d->passwordField()->setText(password);
        // The box exists just when controlled automatic login is switched on. Elsewhere the
        // `autologin` argument has no effect.
        if (d->autologinBox())
            d->autologinBox()->setChecked(autologin);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
        // Read right after the click. A refused account leaves the dialog open with its result
        // still not Accepted, so the same dialog can be submitted again.
        return d->result() == QDialog::Accepted;
    }

private slots:
    void initTestCase()
    {
        // Stays in place for all cases. A box is recorded and answered with Ok at once, so no case
        // hangs on a modal box; init() empties the list.
        platform::setMessageBoxHook([this](QWidget*, const platform::MessageBoxRequest& r) {
            boxes.append({r.title, r.text, r.icon});
            return QMessageBox::Ok;
        });
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        setApiStopPollInterval(10);
    }

    void init()
    {
        standin.beginCase();
        auto memory = std::make_unique<platform::MemorySecretStore>();
        // The raw pointer has to be taken before the move below leaves `memory` empty.
        store = memory.get();
        platform::setSecretStore(std::move(memory));
        test::clearSettings();
        standin->clearOverrides();
        demo = DemoOperations::install(*standin.server());
        demo->setScriptedEvents(QJsonArray());
        // A global that playerSettings changes. -1 is the state of its "free" rows, in which the
        // player type can be chosen.
        decoderType = -1;
        boxes.clear();
        // Comes before the window, whose camera list is read from the session that this login
        // opens.
        setAdmin(true);
        window = std::make_unique<FakeMainWindow>();
        QCOMPARE(window->cameras.size(), StandinServer::demoCameras().size());
    }

    void cleanup()
    {
        // The dialog goes before the window and panel it was given.
        dialog.reset();
        window.reset();
        // Objects handed to deleteLater() would otherwise wait for an event loop. Delivering the
        // deletions now keeps them from running in the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The outcome is kept and checked at the very end. A failing QVERIFY2 returns at once, and
        // the hooks and the sensor mode would then carry over into the next case.
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        // Two cases install hooks that refer to their own local variables, which no longer exist
        // once the case has returned.
        platform::setFileDialogHook({});
        platform::setStartDetachedHook({});
        QJsonObject settings = standin->userSettings();
        settings.insert("IsSensorMode", 0);
        standin->setUserSettings(settings);
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        // The hook captures this object, so it is removed before the object ends.
        platform::setMessageBoxHook({});
        platform::setSecretStore(nullptr);
        demo.reset();
        standin.stop();
    }

    void settingsButtonOpensAFreshDialog()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* button = [this]() -> QPushButton* {
            for (QPushButton* b : window->panel->findChildren<QPushButton*>())
                if (b->toolTip() == QStringLiteral("Настройки"))
                    return b;
            return nullptr;
        }();
        QVERIFY(button);
        setSettingBool(keys::ShowFps, true);
        QString title;
        QStringList tabs;
        bool fpsChecked = false;
        // The button opens a modal dialog, and click() does not return until that closes. The zero
        // timer fires inside the dialog's own event loop, reads it and closes it. Without a dialog
        // the collected values stay empty and the comparisons below fail.
        QTimer::singleShot(0, this, [&] {
            auto* open = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
            if (!open)
                return;
            title = open->windowTitle();
            for (int i = 0; i < open->tabs()->count(); ++i)
                tabs << open->tabs()->tabText(i);
            fpsChecked = open->showFpsBox()->isChecked();
            // The box is changed and then cancelled, so the stored true further down shows that
            // nothing was written.
            open->showFpsBox()->setChecked(false);
            open->cancelButton()->click();
        });
        button->click();
        QCOMPARE(title, QStringLiteral("Настройки"));
        QCOMPARE(tabs, (QStringList{"Основные", "Пользователи"}));
        QVERIFY(fpsChecked);
        // "Отмена" wrote nothing, and the dialog is gone.
        QVERIFY(getSettingBool(keys::ShowFps, false));
        QVERIFY(window->panel->findChildren<SettingsDialog*>().isEmpty());
        QCOMPARE(window->restores, 0);
    }

    // Each row gives the decoder and the stored values, one change to make, the state of the boxes
    // on opening, and then what is stored after saving and how often the profile reloads.
    void playerSettings_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<QString>("storedType"); // empty: absent
        QTest::addColumn<bool>("storedHw");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("typeEnabled");
        QTest::addColumn<bool>("hwShown");
        QTest::addColumn<bool>("hwChecked");
        QTest::addColumn<bool>("hwEnabled");
        QTest::addColumn<QString>("typeAfter"); // "<none>": not written
        QTest::addColumn<bool>("hwAfter");
        QTest::addColumn<int>("restores");

        QTest::newRow("free, nothing stored, unchanged")
            << -1 << "" << false << "" << 0 << true << false << false << true << "<none>" << false << 0;
        // Text that is no number opens as index 0, yet saving without a change leaves "x1" as it
        // was.
        QTest::newRow("free, not a number reads H.264")
            << -1 << "x1" << false << "" << 0 << true << false << false << true << "x1" << false << 0;
        QTest::newRow("free, H.265 with hardware")
            << -1 << "1" << true << "" << 1 << true << true << true << true << "1" << true << 0;
        // Going from index 0 to 1 writes "1" and reloads once.
        QTest::newRow("free, to H.265") << -1 << "0" << false << "type" << 0 << true << false << false << true
                                        << "1" << false << 1;
        // The box opens unchecked and is switched on, so hardware decoding is stored as true and
        // the profile reloads once.
        QTest::newRow("free, hardware on") << -1 << "1" << false << "hw" << 1 << true << true << false << true
                                           << "1" << true << 1;
        // Showing stream data reloads the profile although the player type is untouched and stays
        // unwritten. The category tree row does the same.
        QTest::newRow("free, stream data") << -1 << "" << false << "fps" << 0 << true << false << false << true
                                           << "<none>" << false << 1;
        QTest::newRow("free, category tree") << -1 << "" << false << "tree" << 0 << true << false << false << true
                                             << "<none>" << false << 1;
        // Automatic login, full screen and the watermark are stored without a reload, so these
        // three rows expect 0.
        QTest::newRow("free, automatic login alone") << -1 << "" << false << "autologin" << 0 << true << false
                                                     << false << true << "<none>" << false << 0;
        QTest::newRow("free, full screen alone") << -1 << "" << false << "fullscreen" << 0 << true << false
                                                 << false << true << "<none>" << false << 0;
        QTest::newRow("free, watermark alone") << -1 << "" << false << "watermark" << 0 << true << false << false
                                               << true << "<none>" << false << 0;
        // With decoder 0 the type box is fixed at index 0 and the hardware box is hidden, whatever
        // is stored. Even switching the hidden box leaves "1" and true in the settings and causes
        // no reload.
        QTest::newRow("cpu over stored H.265") << 0 << "1" << true << "hw" << 0 << false << false << false << true
                                               << "1" << true << 0;
        // The opposite case: decoder 1 shows index 1 with hardware checked, both locked, while the
        // stored "0" and false survive the save.
        QTest::newRow("gpu over stored H.264") << 1 << "0" << false << "" << 1 << false << true << true << false
                                               << "0" << false << 0;
    }

    void playerSettings()
    {
        QFETCH(int, decoder);
        QFETCH(QString, storedType);
        QFETCH(bool, storedHw);
        QFETCH(QString, change);
        decoderType = decoder;
        if (!storedType.isEmpty())
            setSettingString(keys::PlayerType, storedType);
        setSettingBool(keys::UseHwaccel, storedHw);
        platform::openMainStore()->setValue(keys::WatermarkImage, QStringLiteral("/srv/logo.png"));

        openDialog();
        QTEST(dialog->playerTypeBox()->currentIndex(), "index");
        QTEST(dialog->playerTypeBox()->isEnabled(), "typeEnabled");
        // The dialog is never shown here, so isVisible() would be false for each box. isHidden()
        // tells whether the box itself was hidden.
        QTEST(!dialog->hwaccelBox()->isHidden(), "hwShown");
        QTEST(dialog->hwaccelBox()->isChecked(), "hwChecked");
        QTEST(dialog->hwaccelBox()->isEnabled(), "hwEnabled");
        QCOMPARE(dialog->watermarkField()->text(), QStringLiteral("/srv/logo.png"));
        QVERIFY(!dialog->watermarkField()->isHidden());

        if (change == "type")
            dialog->playerTypeBox()->setCurrentIndex(1);
        else if (change == "hw")
            dialog->hwaccelBox()->setChecked(!dialog->hwaccelBox()->isChecked());
        else if (change == "fps")
            dialog->showFpsBox()->setChecked(true);
        else if (change == "tree")
            dialog->catTreeBox()->setChecked(true);
        else if (change == "autologin")
            dialog->autoLoginBox()->setChecked(true);
        else if (change == "fullscreen")
            dialog->fullscreenBox()->setChecked(true);
        else if (change == "watermark")
            dialog->watermarkField()->setText(QStringLiteral("/srv/new.png"));

        // Saving must accept the dialog exactly once, also in the rows where nothing was changed.
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        dialog->saveButton()->click();
        QCOMPARE(accepted.size(), 1);
        QTEST(getSettingString(keys::PlayerType, QStringLiteral("<none>")), "typeAfter");
        QTEST(getSettingBool(keys::UseHwaccel, false), "hwAfter");
        // Each of these settings is checked in every row, so a change to one that also altered
        // another would be noticed.
        QCOMPARE(getSettingBool(keys::ShowFps, false), change == "fps");
        QCOMPARE(getSettingBool(keys::UseCatTree, false), change == "tree");
        QCOMPARE(getSettingString(keys::AutoLoginIsEnabled), change == "autologin" ? "1" : "0");
        QCOMPARE(getSettingString(keys::FullscreenIsEnabled), change == "fullscreen" ? "1" : "0");
        QCOMPARE(watermark(), change == "watermark" ? "/srv/new.png" : "/srv/logo.png");
        QTEST(window->restores, "restores");
    }

    void playerTypeShowsAndHidesHardware()
    {
        openDialog();
        // With nothing stored the dialog opens at index 0, which has no hardware option. The box
        // then follows the type at once, before anything is saved.
        QVERIFY(dialog->hwaccelBox()->isHidden());
        dialog->playerTypeBox()->setCurrentIndex(1);
        QVERIFY(!dialog->hwaccelBox()->isHidden());
        dialog->playerTypeBox()->setCurrentIndex(0);
        QVERIFY(dialog->hwaccelBox()->isHidden());
    }

    void nonAdministratorKeepsTheWatermark()
    {
        // The window made in init() stays; what matters is that the rights change before the
        // dialog is built.
        setAdmin(false);
        platform::openMainStore()->setValue(keys::WatermarkImage, QStringLiteral("/srv/logo.png"));
        openDialog();
        QVERIFY(dialog->watermarkField()->isHidden() || !dialog->watermarkField()->isVisibleTo(dialog.get()));
        QVERIFY(!dialog->watermarkButton()->isVisibleTo(dialog.get()));
        // The hidden field is emptied on purpose: saving must keep the stored path for a user
        // without administrator rights instead of writing the field's text.
        dialog->watermarkField()->setText(QString());
        dialog->saveButton()->click();
        QCOMPARE(watermark(), QStringLiteral("/srv/logo.png"));
        QCOMPARE(window->restores, 0);
    }

    void watermarkChooser()
    {
        platform::FileDialogRequest asked;
        QWidget* parent = nullptr;
        QTemporaryDir dir;
        const QString mark = dir.filePath(QStringLiteral("mark.png"));
        QImage picture(64, 32, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(mark));
        // Captured by reference, so assigning a new path decides what the next press of the button
        // returns. An empty text stands for a cancelled file dialog.
        QString answer = mark;
        platform::setFileDialogHook([&](QWidget* p, const platform::FileDialogRequest& r) {
            parent = p;
            asked = r;
            return answer;
        });
        openDialog();
        dialog->watermarkField()->setText(QStringLiteral("/srv/old.png"));
        dialog->watermarkButton()->click();
        QCOMPARE(asked.caption, QStringLiteral("Выброр файла"));
        // The file dialog starts from the path already in the field.
        QCOMPARE(asked.directory, QStringLiteral("/srv/old.png"));
        QVERIFY(asked.filter.isEmpty());
        // The file dialog's parent is the panel, not the settings dialog.
        QCOMPARE(parent, window->panel);
        QCOMPARE(dialog->watermarkField()->text(), answer);

        // Cancelled: the text stays.
        answer.clear();
        dialog->watermarkButton()->click();
        QCOMPARE(dialog->watermarkField()->text(), mark);

        // Logos of every usual size are taken.
        for (const QSize size : {QSize(320, 240), QSize(800, 600), QSize(1920, 1080)}) {
            answer = dir.filePath(QStringLiteral("logo-%1x%2.png").arg(size.width()).arg(size.height()));
            // The picture's contents are not set, because its size is all that this step depends
            // on.
            QVERIFY(QImage(size, QImage::Format_ARGB32).save(answer));
            dialog->watermarkButton()->click();
            // The message can be evaluated even when the check passes, and first() must not be
            // called on an empty list, hence the condition inside it.
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.isEmpty() ? QString() : boxes.first().text));
            QCOMPARE(dialog->watermarkField()->text(), answer);
        }
        // Puts a known text back, so that the refusal below can be seen to leave it alone.
        dialog->watermarkField()->setText(mark);

        // A picture larger than the largest one played is refused with its
        // size; the text stays, and "Сохранить" keeps the watermark.
        const QString large = dir.filePath(QStringLiteral("large.png"));
        // One column over the limit of 7680 with the height exactly at 4320, so the width alone
        // has to cause the refusal.
        QVERIFY(brenvik::test::writePictureHead(large, QSize(7681, 4320)));
        answer = large;
        dialog->watermarkButton()->click();
        // The accepted pictures raised no box, so this is the first one of the case.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().title, QStringLiteral("Ошибка"));
        QCOMPARE(boxes.first().icon, QMessageBox::Warning);
        QCOMPARE(boxes.first().text, QStringLiteral("Изображение для водяного знака слишком большое: 7681×4320 точек, "
                                                    "а оно должно быть не больше 7680×4320 точек — самой большой "
                                                    "картинки, которую показывает программа"));
        QCOMPARE(dialog->watermarkField()->text(), mark);
        dialog->saveButton()->click();
        QCOMPARE(watermark(), mark);
    }

    void usersThatAreNoArray_data()
    {
        // Three ways to hold no list: a valid JSON object, text that breaks off, and a bare
        // number.
        QTest::addColumn<QString>("users");
        QTest::newRow("object") << R"({"login": "demo"})";
        QTest::newRow("broken") << R"([{"login": )";
        QTest::newRow("number") << "42";
    }

    void usersThatAreNoArray()
    {
        QFETCH(QString, users);
        setSettingString(keys::Users, users);
        openDialog();
        QVERIFY(page()->savedAccounts().isEmpty());
        QCOMPARE(page()->accountsModel()->rowCount(), 0);
        // Nothing selected: the buttons do nothing.
        page()->onEditUser();
        page()->onChangeUser();
        page()->onDeleteUser();
        // The unreadable text stays as it was: neither opening the dialog nor the three slots
        // rewrote it.
        QCOMPARE(getSettingString(keys::Users), users);
    }

    void addAccountTrimmed()
    {
        openDialog();
        // The first argument chooses between adding and editing. The test owns the returned dialog
        // and deletes it at the end of the case.
        std::unique_ptr<UserAccountDialog> d(page()->createUserDialog(false, QString(), QString(), false));
        QCOMPARE(d->windowTitle(), QStringLiteral("Добавить"));
        // Controlled automatic login was not switched on in this case, so the dialog offers no box
        // for it.
        QVERIFY(!d->autologinBox());
        // Spaces and a tab are put around both values; the record and the secret below must hold
        // them without.
        QVERIFY(submit(d.get(), "  " + StandinServer::secondLogin() + " ", " " + StandinServer::secondPassword() + "\t"));
        const QJsonArray users = storedUsers();
        QCOMPARE(users.size(), 1);
        // The record keeps an empty password, and the real one is found in the secret store under
        // the login.
        QCOMPARE(users.at(0).toObject(), account(StandinServer::secondLogin(), ""));
        QCOMPARE(store->item(keys::Users, StandinServer::secondLogin()), StandinServer::secondPassword());
        QCOMPARE(page()->accountsModel()->stringList(), QStringList{StandinServer::secondLogin()});
        // Indented JSON, as the login dialog writes it.
        QVERIFY(getSettingString(keys::Users).contains("\n    {"));
    }

    void refusedAccountShakesWithTheServiceText_data()
    {
        QTest::addColumn<bool>("scripted");
        QTest::newRow("wrong password") << false;
        QTest::newRow("service text with markup") << true;
    }

    void refusedAccountShakesWithTheServiceText()
    {
        QFETCH(bool, scripted);
        const QString text = scripted ? QStringLiteral("<b>Учётная запись</b> заблокирована") : Refused;
        // The refusal comes inside a reply with HTTP status 200, so the client has to go by
        // ErrorCode and not by the status.
        if (scripted)
            standin->failPath("/api/login", 200, QJsonObject{{"ErrorCode", 7}, {"Error", text}});
        openDialog();
        std::unique_ptr<UserAccountDialog> d(page()->createUserDialog(false, QString(), QString(), false));
        QSignalSpy shaken(d.get(), &UserAccountDialog::shaken);
        QVERIFY(!submit(d.get(), StandinServer::secondLogin(), "wrong"));
        // wait() counts signals that arrive after it was called. The shaking therefore has to
        // start later from the event loop, not during the click.
        QVERIFY(shaken.wait(2000));
        QCOMPARE(d->messageLabel()->text(), text);
        // Plain text shows the service's "<b>" as characters instead of applying it.
        QCOMPARE(d->messageLabel()->textFormat(), Qt::PlainText);
        // The rejected password is left selected, so that typing replaces it.
        QCOMPARE(d->passwordField()->selectedText(), QStringLiteral("wrong"));
        QVERIFY(getSettingString(keys::Users).isEmpty());
        QVERIFY(store->items().isEmpty());
        // The session of the window was not touched.
        QCOMPARE(currentLogin(), StandinServer::demoLogin());
    }

    void duplicateAccountRefused()
    {
        storeUsers({account("demo", "")});
        store->write(keys::Users, "demo", "demo");
        openDialog();
        std::unique_ptr<UserAccountDialog> d(page()->createUserDialog(false, QString(), QString(), false));
        QSignalSpy shaken(d.get(), &UserAccountDialog::shaken);
        // The password is right, so the refusal can come just from the login, which equals the
        // saved one once the leading space is ignored.
        QVERIFY(!submit(d.get(), " demo", "demo"));
        QVERIFY(shaken.wait(2000));
        QCOMPARE(d->messageLabel()->text(), QStringLiteral("Такой пользователь уже сохранен."));
        // The login stays as typed, with its space, and is selected for correction, while the
        // password is cleared.
        QCOMPARE(d->loginField()->selectedText(), QStringLiteral(" demo"));
        QVERIFY(d->passwordField()->text().isEmpty());
        QCOMPARE(storedUsers().size(), 1);
    }

    void oneAccountWithAutomaticLogin()
    {
        // Switches on the mode in which the account dialog offers its own automatic login box.
        setSettingString(keys::AutoLoginIsControlled, "1");
        storeUsers({account("demo", "", true)});
        store->write(keys::Users, "demo", "demo");
        openDialog();

        std::unique_ptr<UserAccountDialog> d(page()->createUserDialog(false, QString(), QString(), false));
        QVERIFY(d->autologinBox());
        QSignalSpy shaken(d.get(), &UserAccountDialog::shaken);
        // "demo" already has the mark, and at most one account may have it. The message names the
        // holder.
        QVERIFY(!submit(d.get(), StandinServer::secondLogin(), StandinServer::secondPassword(), true));
        QVERIFY(shaken.wait(2000));
        QCOMPARE(d->messageLabel()->text(), QStringLiteral("Данный функционал\nуже проставлен у пользователя:\ndemo"));
        QCOMPARE(storedUsers().size(), 1);

        // Without the mark the same account saves.
        QVERIFY(submit(d.get(), StandinServer::secondLogin(), StandinServer::secondPassword(), false));
        QCOMPARE(storedUsers().last().toObject().value("autologin"), QJsonValue(false));

        // The account that has it keeps it on an edit.
        select("demo");
        std::unique_ptr<UserAccountDialog> edit(page()->createUserDialog(true, "demo", "demo", true));
        QVERIFY(edit->autologinBox()->isChecked());
        QVERIFY(submit(edit.get(), QString(), "demo", true));
        // The list was "demo" and then the second account. The edit takes the record out and
        // appends it, so the two change places.
        QCOMPARE(loginsOf(storedUsers()), (QStringList{StandinServer::secondLogin(), "demo"}));
        QCOMPARE(storedUsers().last().toObject().value("autologin"), QJsonValue(true));
    }

    void editMovesTheRecordToTheEnd()
    {
        const QString second = StandinServer::secondLogin();
        standin->addAccount("third", "pw3");
        // An older record with the scrambled form; the mark of the
        // controlled login mode, whose box is not offered here.
        storeUsers({account("demo", scramblePassword("demo"), true), account(second, ""), account("third", "")});
        store->write(keys::Users, second, StandinServer::secondPassword());
        openDialog();
        // The order before the edit, to compare with the one after it.
        QCOMPARE(page()->accountsModel()->stringList(), (QStringList{"demo", second, "third"}));

        select("demo");
        // Looked at while it runs modally; always closed by its "Ок".
        QString title, login, password, label;
        // Both start as the opposite of what is expected, so the checks fail if the timer never
        // finds the dialog.
        bool loginEnabled = true, offered = true;
        // onEditUser() returns when its modal dialog closes, so the dialog is read and submitted
        // from a timer that fires inside its loop.
        QTimer::singleShot(0, this, [&] {
            auto* open = qobject_cast<UserAccountDialog*>(QApplication::activeModalWidget());
            if (!open)
                return;
            title = open->windowTitle();
            login = open->loginField()->text();
            loginEnabled = open->loginField()->isEnabled();
            // Shows the readable password, recovered from the scrambled form in the record.
            password = open->passwordField()->text();
            label = open->messageLabel()->text();
            offered = open->autologinBox() != nullptr;
            open->passwordField()->setText(" demo ");
            open->okButton()->click();
        });
        page()->onEditUser();
        QCOMPARE(title, QStringLiteral("Изменить"));
        QCOMPARE(login, QStringLiteral("demo"));
        QVERIFY(!loginEnabled);
        QCOMPARE(password, QStringLiteral("demo"));
        QCOMPARE(label, QStringLiteral("Введите новый пароль:"));
        QVERIFY(!offered);
        QCOMPARE(loginsOf(storedUsers()), (QStringList{second, "third", "demo"}));
        // The scrambled password has given way to an empty one, and the mark is still true
        // although the dialog offered no box for it.
        QCOMPARE(storedUsers().last().toObject(), account("demo", "", true));
        // The edit moved the password into the secret store, with the spaces around it removed.
        QCOMPARE(store->item(keys::Users, "demo"), QStringLiteral("demo"));
        QCOMPARE(page()->accountsModel()->stringList(), (QStringList{second, "third", "demo"}));
    }

    void switchToTheSecondAccount()
    {
        const QString second = StandinServer::secondLogin();
        setSettingString(keys::Login, "demo");
        // Puts a remembered password in place for "demo", so that its removal by the switch can be
        // checked.
        setRememberedPasswordForTest("demo", "demo");
        storeUsers({account("demo", ""), account(second, "")});
        store->write(keys::Users, "demo", "demo");
        store->write(keys::Users, second, StandinServer::secondPassword());
        openDialog();
        select(second);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        page()->onChangeUser();
        QCOMPARE(accepted.size(), 1);
        // Accepting the dialog and switching the account together lead to one reload, not two.
        QCOMPARE(window->restores, 1);
        QCOMPARE(idsOf(window->cameras), idsOf(StandinServer::secondCameras()));
        QCOMPARE(currentLogin(), second);
        QCOMPARE(getSettingString(keys::Login), second);
        // The remembered password follows the switch: the settings entry stays empty, the second
        // account's password is in the secret store, and that of "demo" is gone from there.
        QVERIFY(getSettingString(keys::Password).isEmpty());
        QCOMPARE(store->item(keys::Password, second), StandinServer::secondPassword());
        QVERIFY(!store->contains(keys::Password, "demo"));
        QVERIFY(boxes.isEmpty());
    }

    void refusedSwitchKeepsTheSession()
    {
        // The service knows a newer password than the one saved below, so the login for the switch
        // is refused.
        standin->addAccount("moved", "new-password");
        setSettingString(keys::Login, "demo");
        storeUsers({account("moved", scramblePassword("old-password"))});
        openDialog();
        select("moved");
        // Kept to show that the refused login neither replaced the session nor ended it: the
        // number is the same and it still returns the first account's cameras.
        const QString session = sessionId();
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        page()->onChangeUser();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).title, QStringLiteral("Ошибка"));
        QCOMPARE(boxes.at(0).text, Refused);
        QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(window->restores, 0);
        QCOMPARE(getSettingString(keys::Login), QStringLiteral("demo"));
        // The old session still answers.
        QCOMPARE(sessionId(), session);
        QCOMPARE(idsOf(getCameras()), idsOf(StandinServer::demoCameras()));
    }

    void eventsFilterAfterASwitch()
    {
        QJsonObject settings = standin->userSettings();
        settings.insert("IsSensorMode", 1);
        standin->setUserSettings(settings);
        // The mode was changed on the service side, so a new login follows before the panel is
        // used.
        QVERIFY(standin.login());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ArchivePanel* panel = window->panel;
        panel->eventsButtonClicked();
        QDialog* filter = panel->eventsFilterDialog();
        auto* box = filter->findChild<QComboBox*>("cameras-filter");
        // The five leading spaces are part of the entry's text, and findText() compares the whole
        // text by default.
        QVERIFY(box->findText("     Вход") >= 0);
        filter->hide();

        const QString second = StandinServer::secondLogin();
        storeUsers({account(second, "")});
        store->write(keys::Users, second, StandinServer::secondPassword());
        openDialog();
        select(second);
        page()->onChangeUser();
        QCOMPARE(window->restores, 1);
        dialog.reset();

        const int offset = standin->timeOffsetSeconds();
        const QDateTime noon(QDate::currentDate(), QTime(12, 0));
        // Takes noon on the local calendar day as if it were UTC; the event's time then subtracts
        // the service's offset. With an offset of 10800 seconds the event would lie at 09:00 UTC,
        // which is 12:00 on the service's clock.
        const QDateTime utc(noon.date(), noon.time(), Qt::UTC);
        demo->setScriptedEvents(QJsonArray{QJsonObject{{"ID", 9101},
                                                      {"Time", double(utc.toSecsSinceEpoch() - offset)},
                                                      {"CameraID", 4002},
                                                      {"EventSubjectID", 126},
                                                      {"Duration", 5},
                                                      {"Name", "Движение"},
                                                      {"Message2", ""},
                                                      {"Visualize", 0}}});
        panel->eventsButtonClicked();
        // The same filter dialog is used again after the switch, so `box` still points at its list
        // and the new cameras must appear in it.
        QCOMPARE(panel->eventsFilterDialog(), filter);
        QVERIFY(box->findText("     Вход") < 0);
        const int index = box->findText("     Торговый зал");
        // Position 0 would not do: the camera has to come after at least one other entry.
        QVERIFY(index > 0);
        box->setCurrentIndex(index);
        // Forgets the earlier requests, so that just those sent by the button press below are
        // counted.
        standin->clearRequests();
        QTest::mouseClick(filter->findChild<QPushButton*>(), Qt::LeftButton);
        const QList<StandinServer::Request> asked = standin->requests("/api/getEvents");
        QCOMPARE(asked.size(), 1);
        // The chosen camera's number goes into the request, and it is also the number in the
        // scripted event, so one event is listed.
        QCOMPARE(asked.at(0).field("CameraIDList"), QStringLiteral("[4002]"));
        QCOMPARE(panel->filterEventsWidget()->eventsList()->count(), 1);

        // Shown again with the same cameras, the choice stays.
        panel->eventsButtonClicked();
        QCOMPARE(box->currentText(), QStringLiteral("     Торговый зал"));
    }

    // Under with-keyring.sh: the saved password sits in gnome-keyring and the
    // "users" entry holds none.
    void keyringHoldsTheAccountPassword()
    {
        // Without the variable the case is skipped, since it needs a real keyring to write to.
        if (qEnvironmentVariableIntValue("BRENVIK_EXPECT_KEYRING") != 1)
            QSKIP("runs under tests/support/with-keyring.sh");
        // From here to the assignment below, `store` does not refer to the store in use.
        platform::setSecretStore(std::make_unique<platform::KeychainSecretStore>());
        openDialog();
        std::unique_ptr<UserAccountDialog> d(page()->createUserDialog(false, QString(), QString(), false));
        // The results are kept and checked after the memory store is back. A check that failed
        // earlier would return with the keyring store still in place.
        const bool saved = submit(d.get(), StandinServer::secondLogin(), StandinServer::secondPassword());
        QString read;
        const platform::SecretStatus status =
            platform::secretStore().read(keys::Users, StandinServer::secondLogin(), &read);
        auto memory = std::make_unique<platform::MemorySecretStore>();
        store = memory.get();
        platform::setSecretStore(std::move(memory));
        QVERIFY(saved);
        QCOMPARE(storedUsers().at(0).toObject(), account(StandinServer::secondLogin(), ""));

        // Reads the password a second time through QtKeychain itself, which shows under which
        // service and key it was filed.
        QKeychain::ReadPasswordJob job(platform::KeychainSecretStore::defaultService());
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setKey(platform::SecretStore::itemKey(keys::Users, StandinServer::secondLogin()));
        // The spy is connected before the start, so the end of the job cannot be missed.
        QSignalSpy finished(&job, &QKeychain::Job::finished);
        job.start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(int(job.error()), int(QKeychain::NoError));
        QCOMPARE(job.textData(), StandinServer::secondPassword());
        QCOMPARE(int(status), int(platform::SecretStatus::Ok));
        QCOMPARE(read, StandinServer::secondPassword());
    }

    // Last: the restart tells the event loops to quit, and later local
    // loops of this process would end at once.
    void deleteAccounts()
    {
        const QString second = StandinServer::secondLogin();
        platform::captureProgramPath();
        int restarts = 0;
        QStringList arguments;
        // Stands in for starting the program again: it counts the call, keeps the arguments and
        // reports success, and no process is started.
        platform::setStartDetachedHook([&](const QString&, const QStringList& a) {
            ++restarts;
            arguments = a;
            return true;
        });
        setSettingString(keys::Login, "demo");
        setRememberedPasswordForTest("demo", "demo");
        storeUsers({account("demo", ""), account(second, "")});
        store->write(keys::Users, "demo", "demo");
        store->write(keys::Users, second, StandinServer::secondPassword());
        openDialog();

        // Another account: gone with its secret, no restart.
        select(second);
        page()->onDeleteUser();
        // "demo" is the remembered login, so removing the other account leaves the session and the
        // log-out flag alone.
        QCOMPARE(restarts, 0);
        QCOMPARE(loginsOf(storedUsers()), QStringList{"demo"});
        QCOMPARE(page()->accountsModel()->stringList(), QStringList{"demo"});
        QVERIFY(!store->contains(keys::Users, second));
        QCOMPARE(getSettingString(keys::Login), QStringLiteral("demo"));
        QVERIFY(!getSettingBool(keys::OnExit, false));

        // The remembered account: restart as a log-out does.
        select("demo");
        page()->onDeleteUser();
        QCOMPARE(restarts, 1);
        // The new process gets the same arguments as this one, without the program's name in
        // front.
        QCOMPARE(arguments, QCoreApplication::arguments().mid(1));
        QVERIFY(getSettingBool(keys::OnExit, false));
        QCOMPARE(getSettingString(keys::Login, "<none>"), QString());
        QCOMPARE(getSettingString(keys::Password, "<none>"), QString());
        // Both secrets of "demo" are gone, the one saved with the account and the remembered one.
        QVERIFY(store->items().isEmpty());
        QVERIFY(storedUsers().isEmpty());
    }
private:
    // Puts the password where a remembered one is expected: in the secret store, with the settings
    // entry left empty. The caller has to set keys::Login itself.
    void setRememberedPasswordForTest(const QString& login, const QString& password)
    {
        store->write(keys::Password, login, password);
        setSettingString(keys::Password, QString());
    }
};

BRENVIK_TEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
