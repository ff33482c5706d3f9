/*
 * Builds a popup menu whose actions carry their meaning with them, runs it and carries out the
 * chosen one on the host. fill() tags each action through addChoice(), choiceOf() reads the tags
 * back, and run() switches on the result, so nothing depends on the texts shown. The profiles
 * themselves stay with the host and are addressed by index.
 */
#include "archive/profilemenu.h"

#include "archive/archivepanelhost.h"
#include "platform/messagebox.h"
#include "service/namecuts.h"
#include "service/outsidetext.h"

#include <QAction>
#include <QCursor>
#include <QJsonArray>
#include <QMenu>

namespace profilemenu {

namespace {

// Actions without this property, such as those that open the submenus, are not choices.
const char* const ChoiceProperty = "profileChoice";

// The position matters for Select only; the other choices keep -1.
QAction* addChoice(QMenu* menu, const QString& text, Choice choice, int position = -1)
{
    QAction* action = menu->addAction(text);
    action->setProperty(ChoiceProperty, int(choice));
    action->setData(position);
    return action;
}

bool askName(QWidget* parent, QString* name)
{
    brenvik::platform::TextInputRequest request;
    request.label = QStringLiteral("Название профиля");
    // An empty name counts as a cancel. The string goes in as the caller set it: empty for Add,
    // the present name for Rename.
    return brenvik::platform::askText(parent, request, name) && !name->isEmpty();
}

bool confirmDelete()
{
    int clicked = -1;
    brenvik::platform::MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.title = QStringLiteral("Удаление профиля");
    request.text = QStringLiteral("Вы действительно хотите удалить профиль?");
    request.buttons = QMessageBox::NoButton;
    request.actionButtons = QStringList{QStringLiteral("Да"), QStringLiteral("Нет")};
    request.clickedAction = &clicked;
    brenvik::platform::showMessageBox(nullptr, request);
    // Index 0 is "Да". Starting from -1 means that a box closed without an answer does not count
    // as consent.
    return clicked == 0;
}

} // namespace

// Without names only "add" is offered. With names but no current profile the edit submenu is
// missing, so Rename and Delete always have an index to work on.
void fill(QMenu* menu, int current, const QStringList& names)
{
    if (!names.isEmpty()) {
        QMenu* select = menu->addMenu(QStringLiteral("Выбрать профиль"));
        // There must be one text per name, as both lists are read with the same index. That index,
        // not the text, goes into the action.
        const QStringList texts = namecuts::shownButtonLines(names, select->fontMetrics());
        for (int i = 0; i < names.size(); ++i) {
            QAction* action = addChoice(select, texts.at(i), Choice::Select, i);
            action->setCheckable(true);
            action->setChecked(i == current);
        }
        if (current >= 0) {
            QMenu* edit = menu->addMenu(QStringLiteral("Изменить выбранный профиль"));
            addChoice(edit, QStringLiteral("Изменить название..."), Choice::Rename);
            addChoice(edit, QStringLiteral("Удалить..."), Choice::Delete);
        }
    }
    addChoice(menu, QStringLiteral("Добавить новый профиль..."), Choice::Add);
}

// The outputs are written only when the result is true.
bool choiceOf(const QAction* action, Choice* choice, int* position)
{
    if (!action)
        return false;
    const QVariant value = action->property(ChoiceProperty);
    if (!value.isValid())
        return false;
    *choice = Choice(value.toInt());
    *position = action->data().toInt();
    return true;
}

void run(ArchivePanelHost* host, QWidget* parent, const MenuExec& exec)
{
    if (!host)
        return;
    // Read once before the menu opens, so Rename and Delete act on the profile that the menu
    // showed as checked.
    const int current = host->currentScreenProfileIndex();
    QMenu menu(parent);
    fill(&menu, current, host->screenProfileNames());
    const QPoint at = QCursor::pos();
    QAction* chosen = exec ? exec(&menu, at) : menu.exec(at);
    Choice choice;
    int position = -1;
    // A dismissed menu gives no action and ends here, without restoring the profile.
    if (!choiceOf(chosen, &choice, &position))
        return;

    switch (choice) {
    case Choice::Add: {
        QString name;
        // The new profile's index, returned by the host, becomes the current one at once.
        if (askName(parent, &name))
            host->setCurrentScreenProfileIndex(host->addScreenProfile(name));
        break;
    }
    case Choice::Rename: {
        const QJsonObject profile = host->screenProfile(current);
        // No such profile: going on would write a name with empty screen and camera lists.
        if (profile.isEmpty())
            break;
        QString name = profile.value(QStringLiteral("Name")).toString();
        // The update takes the whole profile, so the screens and cameras are handed back unchanged
        // beside the new name.
        if (askName(parent, &name))
            host->updateScreenProfile(current, name, profile.value(QStringLiteral("CameraScreens")).toArray(),
                                      profile.value(QStringLiteral("Cameras")).toArray());
        break;
    }
    case Choice::Delete:
        if (confirmDelete()) {
            host->removeScreenProfile(current);
            // After the removal the old index could point at a different profile, so none is left
            // selected.
            host->setCurrentScreenProfileIndex(-1);
        }
        break;
    case Choice::Select:
        host->setCurrentScreenProfileIndex(position);
        break;
    }
    // Also reached when the name or the deletion was cancelled, since those cases only break out
    // of the switch.
    host->restoreProfile();
}

} // namespace profilemenu
