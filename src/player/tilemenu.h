#pragma once

// The context menu of a camera tile: quality, demo mode, dewarping and the
// account's cameras by category. Each entry says what it is by its data.

#include <QJsonArray>
#include <QList>
#include <QPointer>

class QAbstractButton;
class QMenu;
class QWidget;

namespace tilemenu {

constexpr int HighQuality = -1;
constexpr int LowQuality = -2;
constexpr int DemoMode = -3;
constexpr int Fisheye = -4;
// A data value of 1 or more is a camera id; LeftOutButton - i is the i-th
// bar button left out of the bar.
constexpr int LeftOutButton = -100;

// What the menu shows of the tile it was asked for on.
struct TileState
{
    int cameraId = 0;
    bool fullscreen = false;
    bool muted = false;
    bool demoMode = false;
    bool fisheye = false;
    bool lightStream = false;
    // The camera offers a light stream.
    bool lightStreamOffered = false;
};

// Adds the tile's entries to `menu` for the camera records `cameras`.
void build(QMenu* menu, const TileState& tile, const QJsonArray& cameras);

// Adds an entry for each bar button left out of the bar (its tool tip and
// text, its icon and checked state), and a separator after them; returns
// the buttons in the entries' order.
QList<QPointer<QAbstractButton>> addLeftOutButtons(QMenu* menu, const QList<QWidget*>& buttons);
// The button of an entry's data (null for any other entry, or a button gone).
QAbstractButton* leftOutButton(int data, const QList<QPointer<QAbstractButton>>& buttons);

} // namespace tilemenu
