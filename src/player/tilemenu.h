#pragma once

// The context menu of a camera tile: quality, demo mode, dewarping and the
// account's cameras by category. Each entry says what it is by its data.

#include <QJsonArray>

class QMenu;

namespace tilemenu {

constexpr int HighQuality = -1;
constexpr int LowQuality = -2;
constexpr int DemoMode = -3;
constexpr int Fisheye = -4;
// A data value of 1 or more is a camera id.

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

// Fills `menu` (expected empty) for the tile over the camera records `cameras`.
void build(QMenu* menu, const TileState& tile, const QJsonArray& cameras);

} // namespace tilemenu
