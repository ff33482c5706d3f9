// What the stand-in's visitor counter finds: two people on a loop, one
// walking down through both counting lines (an "In" when it passes the lower
// one), one walking up (an "Out" at the upper one), each pass a new track.
#include "standin/feedevents.h"

#include <QJsonArray>
#include <QtMath>

#include <algorithm>

namespace {

constexpr int PassTicks = 15; // feed replies per pass
constexpr double Top = 10;
constexpr double Bottom = 90;

// Mean height of a counting line, in percent; `fallback` when not set.
double lineY(const QJsonObject& settings, int line, double fallback)
{
    const QString a = QStringLiteral("DetectionLine%1.A.y").arg(line);
    const QString b = QStringLiteral("DetectionLine%1.B.y").arg(line);
    if (!settings.value(a).isDouble() || !settings.value(b).isDouble())
        return fallback;
    return (settings.value(a).toDouble() + settings.value(b).toDouble()) / 2;
}

struct Walker
{
    double x;      // middle of the walk, percent of the width
    bool down;     // walks into the place
    int offset;    // ticks ahead of the loop
};

double walkerY(const Walker& walker, int step)
{
    const double travelled = (Bottom - Top) * step / (PassTicks - 1);
    return walker.down ? Top + travelled : Bottom - travelled;
}

double walkerX(const Walker& walker, int step)
{
    return walker.x + 4 * qSin(2 * M_PI * step / PassTicks);
}

double rounded(double v)
{
    return qRound(v * 10) / 10.0;
}

} // namespace

QJsonObject crossingLineFeedEvent(const FeedEventContext& context)
{
    const double line1 = lineY(context.settings, 1, 40);
    const double line2 = lineY(context.settings, 2, 60);
    const double inLine = std::max(line1, line2);
    const double outLine = std::min(line1, line2);
    const Walker walkers[] = {{35, true, 0}, {65, false, PassTicks / 2}};

    int in = 0;
    int out = 0;
    QJsonArray boxes;
    QJsonArray tracks;
    for (int w = 0; w < 2; ++w) {
        const Walker& walker = walkers[w];
        const quint64 tick = context.sequence + quint64(walker.offset);
        const int step = int(tick % PassTicks);
        const qint64 id = qint64(tick / PassTicks) * 2 + w;
        const double y = walkerY(walker, step);
        int code = 0;
        if (step > 0) {
            const double before = walkerY(walker, step - 1);
            if (walker.down && before < inLine && y >= inLine) {
                ++in;
                code = 1;
            } else if (!walker.down && before > outLine && y <= outLine) {
                ++out;
                code = 2;
            }
        }
        const double x = walkerX(walker, step);
        boxes.append(QJsonObject{{"id", id}, {"cx", rounded(x)}, {"cy", rounded(y)}, {"bx", rounded(x - 5)},
                                 {"by", rounded(y - 10)}, {"bw", 10}, {"bh", 20}, {"e", code}});
        QJsonArray points;
        for (int k = 0; k <= step; ++k)
            points.append(QJsonArray{rounded(walkerX(walker, k)), rounded(walkerY(walker, k))});
        tracks.append(QJsonObject{{"id", id}, {"points", points}});
    }
    return QJsonObject{{"In", in}, {"Out", out}, {"Events", boxes}, {"Tracks", tracks}};
}
