/*
 * Fills a tile's context menu and maps its entries back to what they stand for. build() adds the
 * tile's switches, then the cameras with their categories first, each entry marked from the state
 * it is given. addLeftOutButtons() adds entries for bar buttons and returns the list that
 * leftOutButton() needs to turn an entry's data into its button. Nothing is connected here: an
 * entry carries an integer, and the caller acts on it.
 */
#include "player/tilemenu.h"

#include "service/cameracategories.h"
#include "service/namecuts.h"
#include "service/outsidetext.h"

#include <QAbstractButton>
#include <QAction>
#include <QFont>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMenu>

namespace tilemenu {

namespace {

int cameraIdOf(const QJsonObject& record)
{
    // Through QVariant an id held as the string "12" reads as 12, where QJsonValue's own toInt()
    // would give 0. A missing id gives 0, which is no camera id.
    return record.value(QLatin1String("CameraID")).toVariant().toInt();
}

// The cameras at `indices` sorted by name; equal names keep their list order.
QList<QJsonObject> sortedByName(const QJsonArray& cameras, const QList<int>& indices)
{
    QMap<QString, QJsonObject> byKey;
    for (int index : indices) {
        const QJsonObject record = cameras.at(index).toObject();
        QString key = record.value(QLatin1String("Name")).toString();
        // The map holds one record per key, so a repeated name gets spaces until its key is free:
        // two cameras "Gate" take the keys "Gate" and "Gate ". The record's own name stays
        // unchanged.
        while (byKey.contains(key))
            key += QLatin1Char(' ');
        byKey.insert(key, record);
    }
    return byKey.values();
}

QStringList namesOf(const QList<QJsonObject>& records)
{
    QStringList names;
    names.reserve(records.size());
    for (const QJsonObject& record : records)
        names << record.value(QLatin1String("Name")).toString();
    return names;
}

// Adds the cameras' entries to `menu`, each with its text among the entries
// shown beside it; true when one of them is the tile's camera.
bool addCameras(QMenu* menu, const QList<QJsonObject>& records, const QStringList& texts, int tileCameraId)
{
    bool holdsTile = false;
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject& record = records.at(i);
        const int id = cameraIdOf(record);
        QAction* action = menu->addAction(texts.at(i));
        action->setData(id);
        action->setCheckable(true);
        action->setChecked(id == tileCameraId);
        holdsTile = holdsTile || id == tileCameraId;
    }
    return holdsTile;
}

QAction* addCheckable(QMenu* menu, const QString& text, int data, bool checked)
{
    QAction* action = menu->addAction(text);
    action->setData(data);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

} // namespace

void build(QMenu* menu, const TileState& tile, const QJsonArray& cameras)
{
    if (tile.fullscreen && !tile.muted)
        addCheckable(menu, QMenu::tr("Демо-режим"), DemoMode, tile.demoMode);
    addCheckable(menu, QMenu::tr("Рыбий глаз"), Fisheye, tile.fisheye);

    QMenu* quality = menu->addMenu(QMenu::tr("Качество"));
    addCheckable(quality, QMenu::tr("Высокое"), HighQuality, !tile.lightStream);
    // Also added when the light stream is on without being offered, so that one quality is still
    // marked.
    if (tile.lightStreamOffered || tile.lightStream)
        addCheckable(quality, QMenu::tr("Низкое"), LowQuality, tile.lightStream);

    menu->addSeparator();

    QMap<QString, QList<int>> categories;
    QList<int> ungrouped;
    groupCamerasByCategory(cameras, &categories, &ungrouped);
    // The menu's own entries beside one another: the categories and the
    // cameras without one; each category's cameras in its submenu.
    const QList<QJsonObject> loose = sortedByName(cameras, ungrouped);
    // keys() has the order in which the loop below walks the map, and `at` counts along: with two
    // categories, texts 0 and 1 go to the submenus and mid(2) to the loose cameras.
    const QStringList topNames = QStringList(categories.keys()) + namesOf(loose);
    const QStringList topTexts = namecuts::shownButtonLines(topNames, menu->fontMetrics());
    int at = 0;
    for (auto it = categories.cbegin(); it != categories.cend(); ++it) {
        QMenu* category = menu->addMenu(topTexts.at(at++));
        const QList<QJsonObject> records = sortedByName(cameras, it.value());
        if (addCameras(category, records, namecuts::shownButtonLines(namesOf(records), category->fontMetrics()),
                       tile.cameraId)) {
            QFont bold = category->menuAction()->font();
            bold.setWeight(75);
            category->menuAction()->setFont(bold);
        }
    }
    addCameras(menu, loose, topTexts.mid(at), tile.cameraId);
}

QList<QPointer<QAbstractButton>> addLeftOutButtons(QMenu* menu, const QList<QWidget*>& buttons)
{
    QList<QPointer<QAbstractButton>> entries;
    for (QWidget* widget : buttons) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!button)
            continue;
        QStringList words;
        for (const QString& word : {button->toolTip(), button->text()}) {
            if (!word.isEmpty())
                words << word;
        }
        QAction* action = menu->addAction(button->icon(), escapeMnemonic(words.join(QLatin1Char(' '))));
        // The size is read before the button is appended: the first entry gets -100, the second
        // -101. Skipped widgets take no number, so data and list position stay in step.
        action->setData(LeftOutButton - int(entries.size()));
        action->setCheckable(button->isCheckable());
        action->setChecked(button->isChecked());
        action->setEnabled(button->isEnabled());
        entries << button;
    }
    if (!entries.isEmpty())
        menu->addSeparator();
    return entries;
}

// Undoes that numbering: -101 gives index 1. Fisheye (-4) gives -96 and camera 7 gives -107, both
// below 0 and so null.
QAbstractButton* leftOutButton(int data, const QList<QPointer<QAbstractButton>>& buttons)
{
    const int index = LeftOutButton - data;
    return index >= 0 && index < buttons.size() ? buttons.at(index).data() : nullptr;
}

} // namespace tilemenu
