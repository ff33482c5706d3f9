#pragma once

#include <QMap>
#include <QString>

class QWidget;

namespace analytics {

// A settings wizard's question: one button per choice in ascending key
// order, then "Отмена". The key of the clicked choice, or -1 for "Отмена"
// or a box closed otherwise.
int showActionChoice(QWidget *parent, const QString &title, const QString &text, const QMap<int, QString> &choices);

} // namespace analytics
