/*
 * Keeps a detector's overlay panel as a list whose newest entry is at index 0 and whose last
 * layout item is a stretch. setUpListPanel builds that layout, and trimListPanel depends on it
 * when it picks the oldest entry. The setters skip or shorten text and style changes.
 */
#include "analytics/listpanel.h"

#include "service/outsidetext.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>

#include <algorithm>

namespace analytics {

void setStyleSheetIfChanged(QWidget *widget, const QString &styleSheet)
{
    if (widget && widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label && label->text() != text)
        label->setText(text);
}

void setCaptionText(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->ensurePolished();
    const QString shown = shownText(text);
    const int room = label->contentsRect().width();
    label->setText(room > 0 ? label->fontMetrics().elidedText(shown, Qt::ElideRight, room) : shown);
}

void setUpListPanel(QFrame *panel, int width)
{
    panel->setFixedWidth(width);
    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addStretch();
    panel->show();
}

int listPanelCapacity(const QFrame *panel, int itemHeight)
{
    const QLayout *layout = panel->layout();
    if (!layout || itemHeight <= 0)
        return 0;
    const QMargins margins = layout->contentsMargins();
    // n entries have only n - 1 gaps, so one spacing is added before dividing: a 200 px panel
    // gives 190, and 190 / 50 = 3 entries of 40.
    const int room = panel->height() - margins.top() - margins.bottom() + layout->spacing();
    return std::max(0, room / (itemHeight + layout->spacing()));
}

void trimListPanel(QBoxLayout *layout, int keep)
{
    while (layout->count() > std::max(keep, 0) + 1) {
        // takeAt gives up only the layout item, so the widget is deleted separately.
        QLayoutItem *oldest = layout->takeAt(layout->count() - 2);
        delete oldest->widget();
        delete oldest;
    }
}

void deleteDialogLater(QPointer<QDialog> &dialog)
{
    if (dialog)
        dialog->deleteLater();
    dialog = nullptr;
}

} // namespace analytics
