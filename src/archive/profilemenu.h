#pragma once

// The screen-profile menu of the archive panel: choose, add, rename or
// delete a profile of the main window's store; after any choice the main
// window restores the current profile.

#include <QPoint>
#include <QStringList>

#include <functional>

class ArchivePanelHost;
class QAction;
class QMenu;
class QWidget;

namespace profilemenu {

enum class Choice { Select, Rename, Delete, Add };

// Runs a popup menu at a global position and returns the chosen action
// (null: QMenu::exec); tests choose without a modal loop.
using MenuExec = std::function<QAction*(QMenu* menu, const QPoint& globalPos)>;

// Fills the menu from the current profile (-1: none) and the names.
void fill(QMenu* menu, int current, const QStringList& names);

// The choice an action of the menu stands for; false for any other action.
bool choiceOf(const QAction* action, Choice* choice, int* position);

// Builds the menu, runs it at the cursor and carries out the choice.
void run(ArchivePanelHost* host, QWidget* parent, const MenuExec& exec);

} // namespace profilemenu
