// What the stand-in's queue detector finds: a queue that grows from one
// person to seven and shrinks again, a queue from three people on.
#include "standin/feedevents.h"

#include <QJsonArray>

namespace {

constexpr int CycleTicks = 40; // feed replies per grow-and-shrink cycle
constexpr int Longest = 7;
constexpr int QueueFrom = 3;

int queueLength(quint64 sequence)
{
    const int phase = int(sequence % CycleTicks);
    const int level = phase < CycleTicks / 2 ? phase : CycleTicks - phase; // 0 .. CycleTicks / 2
    return 1 + level * (Longest - 1) / (CycleTicks / 2);
}

} // namespace

QJsonObject queueFeedEvent(const FeedEventContext& context)
{
    const int length = queueLength(context.sequence);
    const QJsonObject queue{{"QueueLength", length},
                            {"StatusText", length >= QueueFrom ? QStringLiteral("QUEUE") : QStringLiteral("NORMAL")}};
    return QJsonObject{{"QueueDetectionEvents", QJsonArray{queue}}};
}
