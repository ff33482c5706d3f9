// The stand-in's feed content of the fire and smoke, loud sound, sabotage and
// abandoned objects modules: states that change over the replies (about five
// a second), the places where fire and smoke are found, and objects left in
// the picture that later go.

#include "standin/feedevents.h"

#include <QJsonArray>

namespace {

// The state index when each state lasts `replies` replies.
int phase(const FeedEventContext& context, int replies, int states)
{
    return int((context.sequence / quint64(replies)) % quint64(states));
}

QJsonObject state(const char* status, const QJsonArray& detections = {})
{
    QJsonObject object{{QStringLiteral("StatusText"), QLatin1String(status)}};
    if (!detections.isEmpty())
        object.insert(QStringLiteral("Detections"), detections);
    return object;
}

QJsonArray detection(double x, double y, double w, double h)
{
    return QJsonArray{QJsonObject{{QStringLiteral("Rect"), QJsonArray{x, y, w, h}}}};
}

} // namespace

// Fire goes normal, warning, fire (3 s each), its place framed and growing
// while it is not normal. Smoke, when the module has it switched on
// ("SmokeDetection" the number 1), runs one state behind. The places keep to
// the bands between the icons of a small tile (the icons are as wide as it).
QJsonObject fireAndSmokeFeedEvent(const FeedEventContext& context)
{
    static const char* const fire[] = {"NORMAL", "WARNING", "FIRE"};
    static const char* const smoke[] = {"NORMAL", "WARNING", "SMOKE"};
    const int p = phase(context, 15, 3);
    QJsonObject event{
        {QStringLiteral("FireDetectionEvent"), state(fire[p], p == 0 ? QJsonArray() : detection(53, 3, 6 * p, 8 * p))}};
    const QJsonValue smokeOn = context.settings.value(QLatin1String("SmokeDetection"));
    if (smokeOn.isDouble() && smokeOn.toDouble() == 1) {
        const int s = (p + 2) % 3;
        event.insert(QStringLiteral("SmokeDetectionEvent"),
                     state(smoke[s], s == 0 ? QJsonArray() : detection(66, 44, 14, 14)));
    }
    return event;
}

// Quiet for 4 s, loud for 4 s.
QJsonObject loudSoundFeedEvent(const FeedEventContext& context)
{
    return {{QStringLiteral("LoudSoundDetectionEvent"), state(phase(context, 20, 2) ? "LOUDSOUND" : "NORMAL")}};
}

// Normal, warning, sabotage, 5 s each.
QJsonObject sabotageFeedEvent(const FeedEventContext& context)
{
    static const char* const states[] = {"NORMAL", "WARNING", "SABOTAGE"};
    return {{QStringLiteral("SabotageDetectionEvent"), state(states[phase(context, 25, 3)])}};
}

// Every 10 s a box is left at the edge of the ramp: reported on every reply
// for 8 s, then reported lost for 2 s. Each box has an id of its own, past
// 32 bits.
QJsonObject abandonedObjectsFeedEvent(const FeedEventContext& context)
{
    const quint64 round = context.sequence / 50;
    const bool left = context.sequence % 50 < 40;
    const QJsonObject item{{QStringLiteral("ID"), qint64(10000000000LL + qint64(round % 1000000))},
                           {QStringLiteral("Status"), left ? QStringLiteral("ABANDONED") : QStringLiteral("LOST")},
                           {QStringLiteral("Rect"), QJsonArray{84, 42, 12, 20}}};
    return {{QStringLiteral("AbandonedObjectsDetectionEvents"), QJsonArray{item}}};
}
