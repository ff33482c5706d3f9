#pragma once

#include <QString>

// The look of the window's bars: the grid bar, the screen bar, the camera panel's header.
inline const QString BarStyle =
    QStringLiteral("QWidget {background-color: #1b2935; border-bottom: 1px solid #26333f;}");
