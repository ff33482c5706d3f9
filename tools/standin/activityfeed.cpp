// The stand-in's activity index: "Activity" marks the cells of its test
// picture where something moves, a hot spot wandering inside each area.

#include "standin/activityfeed.h"

#include <QByteArray>
#include <QtMath>

#include <algorithm>

namespace {

struct Area
{
    int left, top, right, bottom;
};

// The test picture (640 x 360): the grey shape growing and turning around
// (160, 270) and the animated checkerboard.
constexpr Area movingAreas[] = {{86, 196, 234, 344}, {400, 224, 560, 304}};

} // namespace

namespace standin {

QByteArray activityCells(quint64 sequence)
{
    QByteArray cells(ActivityColumns * ActivityRows, '\0');
    // The hot spot circles each area once every 40 replies (8 s at the feed's pace).
    const double angle = 2 * M_PI * double(sequence % 40) / 40;
    for (const Area &area : movingAreas) {
        const double halfW = (area.right - area.left) / 2.0;
        const double halfH = (area.bottom - area.top) / 2.0;
        const double hotX = area.left + halfW + 0.4 * halfW * std::cos(angle);
        const double hotY = area.top + halfH + 0.4 * halfH * std::sin(angle);
        for (int j = 0; j < ActivityRows; ++j) {
            for (int k = 0; k < ActivityColumns; ++k) {
                const int x = k * ActivityCell + ActivityCell / 2;
                const int y = j * ActivityCell + ActivityCell / 2;
                if (x < area.left || x >= area.right || y < area.top || y >= area.bottom)
                    continue;
                const double dx = (x - hotX) / halfW;
                const double dy = (y - hotY) / halfH;
                const double near = std::max(0.0, 1 - std::sqrt(dx * dx + dy * dy) / 1.4);
                cells[j * ActivityColumns + k] = char(8 + qRound(119 * near * near));
            }
        }
    }
    return cells;
}

} // namespace standin

QJsonObject activityIndexerFeedEvent(const FeedEventContext &context)
{
    const QByteArray cells = standin::activityCells(context.sequence);
    return {{QStringLiteral("ActivityIndexerEvent"),
             QJsonObject{{QStringLiteral("Activity"), QString::fromLatin1(cells.toBase64())}}}};
}
