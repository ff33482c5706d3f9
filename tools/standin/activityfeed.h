#pragma once

// What the stand-in's activity index finds: one signed byte per 16 x 16 cell
// of its test picture, row by row.

#include "standin/feedevents.h"

#include <QByteArray>

namespace standin {

constexpr int ActivityCell = 16;
// The stand-in's streams are 640 x 360.
constexpr int ActivityColumns = 640 / ActivityCell;
constexpr int ActivityRows = 360 / ActivityCell;

// The cells of one reply: weights 8..127 where the picture moves, 0 elsewhere.
QByteArray activityCells(quint64 sequence);

} // namespace standin
