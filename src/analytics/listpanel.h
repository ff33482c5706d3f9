#pragma once

#include <QDialog>
#include <QPointer>

class QBoxLayout;
class QFrame;

namespace analytics {

// A detector's overlay frame as a list: a fixed width, a vertical layout
// (spacing and margins 10) that ends in a stretch, entries inserted on top.
// Shows the frame.
void setUpListPanel(QFrame *panel, int width);
// How many entries `itemHeight` tall the panel's layout holds without
// cutting the last one off (its margins and spacing counted).
int listPanelCapacity(const QFrame *panel, int itemHeight);
// Removes the oldest entries, those just above the stretch, past `keep`.
void trimListPanel(QBoxLayout *layout, int keep);
// Ends a settings dialog that may be the sender of the signal being handled.
void deleteDialogLater(QPointer<QDialog> &dialog);

} // namespace analytics
