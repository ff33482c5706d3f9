#pragma once

// The texts a tile shows over its picture for the service's events.

#include <QJsonObject>
#include <QString>

// An account event drawn on the tile: its "Name", a blank and its start on
// the server's wall clock, "HH:mm:ss dd.MM.yyyy" (the time the lists show).
QString customEventText(const QJsonObject& event);
