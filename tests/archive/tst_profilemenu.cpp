// The screen-profile menu of the archive panel over the real main store:
// the menu it builds, and each choice with its restore.

#include "archive/archivepanel.h"
#include "archive/profilemenu.h"
#include "platform/messagebox.h"
#include "support/testenvironment.h"
#include "storedprofileshost.h"

#include <QAction>
#include <QJsonDocument>
#include <QMenu>
#include <QPushButton>

#include <memory>

namespace {

// Gives the panel an empty camera list and does nothing when asked to activate the window. The
// restoreCount the cases read is not declared here, so it is inherited.
class Host : public StoredProfilesHost
{
public:
    QJsonArray currentCameras() const override { return {}; }
    void activateMainWindow() override {}
};

// The menu as lines: submenus end in ">", their entries are indented, a
// checked entry ends in " [x]".
QStringList describe(const QMenu* menu, const QString& indent = QString())
{
    // A submenu's own line comes first and its entries follow two spaces deeper through the
    // recursion: "Выбрать профиль>" and then "  Первый".
    QStringList lines;
    for (const QAction* action : menu->actions()) {
        if (action->menu()) {
            lines << indent + action->text() + QStringLiteral(">");
            lines << describe(action->menu(), indent + QStringLiteral("  "));
        } else {
            lines << indent + action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
        }
    }
    return lines;
}

// The entry at a path of texts ("Выбрать профиль", "Второй").
QAction* entry(const QMenu* menu, const QStringList& path)
{
    // The first action whose text equals the head of the path decides the result. A later action
    // with the same text is not tried. The path must hold at least one text, because first() is
    // called on it.
    for (QAction* action : menu->actions()) {
        if (action->text() != path.first())
            continue;
        // The last text of a path returns the action itself, even one that carries a submenu. If
        // texts are left but there is no submenu, the result is null, which the menu hook passes
        // on as no choice.
        if (path.size() == 1)
            return action;
        return action->menu() ? entry(action->menu(), path.mid(1)) : nullptr;
    }
    return nullptr;
}

// These texts serve both as paths for entry() and as expected lines for describe(). Both compare
// whole strings, so they must match the menu to the last dot.
const QString Add = QStringLiteral("Добавить новый профиль...");
const QString Select = QStringLiteral("Выбрать профиль");
const QString Edit = QStringLiteral("Изменить выбранный профиль");
const QString Rename = QStringLiteral("Изменить название...");
const QString Delete = QStringLiteral("Удалить...");

// Builds the expected log when the same input or question appears n times in a row.
QStringList repeated(int n, const QString& text)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << text;
    return list;
}

} // namespace

// Drives the panel through three hooks instead of real windows: click() presses the button, the
// menu hook picks the entry at `choose`, and the input and question hooks answer with `typed` and
// `answer`. What each hook was shown is kept for comparing.
class TestProfileMenu : public QObject
{
    Q_OBJECT

private:
    // The panel is built on a raw pointer to this host. The host is therefore declared first, so
    // that it is destroyed last, and cleanup() keeps the same order.
    std::unique_ptr<Host> host;
    std::unique_ptr<ArchivePanel> panel;
    // What the operator does: the menu path (empty: no choice), the name
    // typed (null: cancelled) and the button of the question (0 "Да").
    QStringList choose;
    QString typed;
    int answer = -1;
    QStringList asked;       // starting texts of the name input
    QStringList questions;   // texts and buttons of the question boxes
    // Holds the latest menu alone, while `asked` and `questions` grow over the whole case.
    QStringList menuSeen;

    void click()
    {
        // The button is recognised by its tooltip. QFAIL is reached when no button matched, and it
        // returns from this helper, not from the calling case.
        for (QPushButton* b : panel->findChildren<QPushButton*>())
            if (b->toolTip() == QStringLiteral("Профили экрана"))
                return b->click();
        QFAIL("no profiles button");
    }

private slots:
    void init()
    {
        // Must come before the panel is built and used: the cases count profile positions from 0
        // and expect a store without profiles.
        brenvik::test::clearSettings();
        host = std::make_unique<Host>();
        panel = std::make_unique<ArchivePanel>(host.get());
        choose.clear();
        typed.clear();
        answer = -1;
        asked.clear();
        questions.clear();
        // Stands in for running the menu. The menu is written down first, and the returned action
        // is then taken as the operator's choice. Null means the menu was closed without one.
        panel->setMenuExec([this](QMenu* menu, const QPoint&) -> QAction* {
            menuSeen = describe(menu);
            return choose.isEmpty() ? nullptr : entry(menu, choose);
        });
        brenvik::platform::setTextInputHook(
            [this](QWidget*, const brenvik::platform::TextInputRequest& r, QString* text) {
                // Logged before *text is overwritten, so the last part is the text the input
                // started with, as in "|Название профиля|Склад" for a rename.
                asked << r.title + QLatin1Char('|') + r.label + QLatin1Char('|') + *text;
                // Null and empty differ here: QString() cancels the input, while QString("")
                // accepts it with an empty name.
                if (typed.isNull())
                    return false;
                *text = typed;
                return true;
            });
        brenvik::platform::setMessageBoxHook([this](QWidget* parent, const brenvik::platform::MessageBoxRequest& r) {
            // One line for each question: title, text, buttons joined by commas, icon number, and
            // whether the box had a parent.
            questions << QStringLiteral("%1|%2|%3|%4|%5")
                             .arg(r.title, r.text, r.actionButtons.join(QLatin1Char(',')))
                             .arg(int(r.icon))
                             .arg(parent ? "parent" : "none");
            // The request may come without a place for the pressed button. Where there is one, it
            // gets the position in actionButtons: 0 for "Да", 1 for "Нет", -1 for a closed box.
            if (r.clickedAction)
                *r.clickedAction = answer;
            return QMessageBox::Ok;
        });
    }

    void cleanup()
    {
        // The hooks capture this object and outlive a single case, so they are taken out before
        // the panel and the host go.
        brenvik::platform::setTextInputHook(nullptr);
        brenvik::platform::setMessageBoxHook(nullptr);
        panel.reset();
        host.reset();
    }

    void menuTable_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("none") << QStringList() << -1 << QStringList{Add};
        // Index 0 points at nothing when there are no names, so neither submenu may appear.
        QTest::newRow("stale current, no names") << QStringList() << 0 << QStringList{Add};
        QTest::newRow("some, none current")
            << QStringList{"Первый", "Второй"} << -1 << QStringList{Select + ">", "  Первый", "  Второй", Add};
        // Index 1 marks the second name, and a valid current profile is also what brings in the
        // submenu for editing.
        QTest::newRow("one current") << QStringList{"Первый", "Второй"} << 1
                                     << QStringList{Select + ">", "  Первый", "  Второй [x]", Edit + ">",
                                                    "  " + Rename, "  " + Delete, Add};
    }

    void menuTable()
    {
        QFETCH(QStringList, names);
        QFETCH(int, current);
        QFETCH(QStringList, menu);
        QMenu built;
        profilemenu::fill(&built, current, names);
        QCOMPARE(describe(&built), menu);
        // Every choice is known for what it is; the submenus are not choices.
        for (QAction* action : built.actions()) {
            profilemenu::Choice choice;
            int position = -1;
            // choiceOf has to succeed for a plain entry and fail for an action that opens a
            // submenu. The loop visits the top level alone.
            QCOMPARE(profilemenu::choiceOf(action, &choice, &position), action->menu() == nullptr);
        }
        if (!names.isEmpty()) {
            profilemenu::Choice choice;
            int position = -1;
            // The last name is looked up inside the submenu, so the position must be counted among
            // the names: 1 for "Второй" of two.
            QVERIFY(profilemenu::choiceOf(entry(&built, {Select, names.last()}), &choice, &position));
            QCOMPARE(int(choice), int(profilemenu::Choice::Select));
            QCOMPARE(position, names.size() - 1);
        }
    }

    // The panel's button reads the store: what the menu offers follows it.
    void buttonShowsTheStore()
    {
        click();
        QCOMPARE(menuSeen, QStringList{Add});
        QCOMPARE(host->restoreCount, 0);   // no choice: nothing else happens
        addScreenProfile(QStringLiteral("Первый"));
        setCurrentScreenProfileIndex(0);
        click();
        QCOMPARE(menuSeen, (QStringList{Select + ">", "  Первый [x]", Edit + ">", "  " + Rename, "  " + Delete, Add}));
    }

    void addAndSelect()
    {
        // Empty or cancelled: nothing added, still restored.
        choose = QStringList{Add};
        // Not null, so the hook accepts the input with an empty name. The null text set below
        // cancels it instead.
        typed = QString("");
        click();
        typed = QString();
        click();
        QCOMPARE(screenProfileNames(), QStringList());
        QCOMPARE(host->restoreCount, 2);
        // A new profile is offered no starting name, hence nothing after the last bar.
        QCOMPARE(asked, repeated(2, QStringLiteral("|Название профиля|")));

        typed = QStringLiteral("Первый");
        click();
        typed = QStringLiteral("Второй");
        click();
        QCOMPARE(screenProfileNames(), (QStringList{"Первый", "Второй"}));
        // The profile added last becomes the current one, here index 1.
        QCOMPARE(currentScreenProfileIndex(), 1);
        QCOMPARE(host->restoreCount, 4);

        choose = QStringList{Select, "Первый"};
        click();
        QCOMPARE(currentScreenProfileIndex(), 0);
        // Two refused inputs, two additions and one selection make five restores.
        QCOMPARE(host->restoreCount, 5);
        QVERIFY(questions.isEmpty());
    }

    void renameKeepsScreensAndCameras()
    {
        const QJsonArray screens =
            QJsonDocument::fromJson(R"([{"ScreenIndex":0,"GridIndex":2,"FirstCameraIndex":4,"Fullscreen":false}])")
                .array();
        const QJsonArray cameras = QJsonDocument::fromJson(R"([{"CameraID":7,"Name":"Ворота"}])").array();
        addScreenProfile(QStringLiteral("Первый"));
        // The index returned by addScreenProfile goes straight into the update. With "Первый"
        // stored before it, "Склад" has index 1.
        updateScreenProfile(addScreenProfile(QStringLiteral("Склад")), QStringLiteral("Склад"), screens, cameras);
        setCurrentScreenProfileIndex(1);

        choose = QStringList{Edit, Rename};
        typed = QString();
        click();
        typed = QString("");
        click();
        QCOMPARE(screenProfile(1).value("Name").toString(), QStringLiteral("Склад"));
        typed = QStringLiteral("Склад Южный");
        click();
        // All three inputs start from "Склад", since neither the cancelled nor the empty one
        // changed the name.
        QCOMPARE(asked, repeated(3, QStringLiteral("|Название профиля|Склад")));
        // The whole record is compared, so a rename that dropped or rewrote the screens or cameras
        // would fail here.
        QCOMPARE(screenProfile(1),
                 (QJsonObject{{"Name", "Склад Южный"}, {"CameraScreens", screens}, {"Cameras", cameras}}));
        QCOMPARE(screenProfileNames(), (QStringList{"Первый", "Склад Южный"}));
        QCOMPARE(currentScreenProfileIndex(), 1);
        QCOMPARE(host->restoreCount, 3);
    }

    void deleteNeedsYes()
    {
        addScreenProfile(QStringLiteral("Первый"));
        addScreenProfile(QStringLiteral("Второй"));
        setCurrentScreenProfileIndex(0);
        choose = QStringList{Edit, Delete};

        answer = 1;   // "Нет"
        click();
        answer = -1;  // closed
        click();
        QCOMPARE(screenProfileNames(), (QStringList{"Первый", "Второй"}));
        QCOMPARE(currentScreenProfileIndex(), 0);
        QCOMPARE(host->restoreCount, 2);

        answer = 0;   // "Да"
        click();
        QCOMPARE(screenProfileNames(), QStringList{"Второй"});
        // Deleting the current profile leaves none chosen; the remaining "Второй" does not take
        // its place.
        QCOMPARE(currentScreenProfileIndex(), -1);
        QCOMPARE(host->restoreCount, 3);
        QCOMPARE(questions,
                 repeated(3, QStringLiteral("Удаление профиля|Вы действительно хотите удалить профиль?|Да,Нет|%1|none")
                                    .arg(int(QMessageBox::Warning))));
        // With no current profile the editing submenu is absent, so the path leads nowhere and
        // this click just records the menu.
        click();
        QCOMPARE(menuSeen, (QStringList{Select + ">", "  Второй", Add}));
    }
};

BRENVIK_TEST_MAIN(TestProfileMenu)
#include "tst_profilemenu.moc"
