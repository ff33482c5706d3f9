#pragma once

#include <QDialog>
#include <QPointer>

class QBoxLayout;
class QFrame;
class QLabel;
class QString;
class QWidget;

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
// Panel refreshes run per frame: a new style sheet re-polishes the widget and
// its children, a new text relayouts the label. Both only when they differ.
void setStyleSheetIfChanged(QWidget *widget, const QString &styleSheet);
void setTextIfChanged(QLabel *label, const QString &text);
// A caption from outside on a label of a fixed width: shown as outside text
// and cut with "…" where it is wider than the label (its style sheet's font).
void setCaptionText(QLabel *label, const QString &text);
// Ends a settings dialog that may be the sender of the signal being handled.
void deleteDialogLater(QPointer<QDialog> &dialog);

} // namespace analytics
