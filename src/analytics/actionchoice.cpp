/*
 * Turns the index of the clicked button back into the key of the choice it stands for.
 */
#include "analytics/actionchoice.h"

#include "platform/messagebox.h"

namespace analytics {

int showActionChoice(QWidget *parent, const QString &title, const QString &text, const QMap<int, QString> &choices)
{
    brenvik::platform::MessageBoxRequest request;
    request.title = title;
    request.text = text;
    request.buttons = QMessageBox::NoButton;
    request.actionButtons = choices.values();
    request.actionButtons.append(QStringLiteral("Отмена"));
    int clicked = -1;
    request.clickedAction = &clicked;
    brenvik::platform::showMessageBox(parent, request);
    // QMap lists values and keys in the same ascending key order, so indexes match. With keys 3
    // and 7, index 1 returns 7; index 2 is "Отмена" and returns -1.
    if (clicked < 0 || clicked >= choices.size())
        return -1;
    return choices.keys().at(clicked);
}

} // namespace analytics
