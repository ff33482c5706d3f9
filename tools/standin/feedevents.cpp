/*
 * Turns one module's context into the event object sent for it. feedEvent looks the algorithm up
 * in a table of generator functions, calls the one it finds and stamps "PTS" on the result; an
 * algorithm without an entry gets defaultFeedEvent. That fallback takes its key from a second
 * table, feedRoutingKey, which is separate from the generators, so a new algorithm may need a line
 * in both. Both tables are built on first use and not changed afterwards.
 */
#include "standin/feedevents.h"

#include <QHash>

// Generators of their own, one line each: declare the function here and
// add it to the table (its body lives in a file of its own).
QJsonObject neuroscanFeedEvent(const FeedEventContext& context);
QJsonObject productDetectionFeedEvent(const FeedEventContext& context);
QJsonObject spekControlFeedEvent(const FeedEventContext& context);

QJsonObject fireAndSmokeFeedEvent(const FeedEventContext& context);
QJsonObject sabotageFeedEvent(const FeedEventContext& context);
QJsonObject loudSoundFeedEvent(const FeedEventContext& context);
QJsonObject abandonedObjectsFeedEvent(const FeedEventContext& context);

QJsonObject activityIndexerFeedEvent(const FeedEventContext& context);
// The bodies must stand at global scope with this very signature, or the program does not link;
// faceplatefeed.cpp therefore defines its three after closing namespace standin.
QJsonObject faceDetectionFeedEvent(const FeedEventContext& context);
QJsonObject faceRecognitionFeedEvent(const FeedEventContext& context);
QJsonObject plateDetectionFeedEvent(const FeedEventContext& context);
QJsonObject crossingLineFeedEvent(const FeedEventContext& context);
QJsonObject queueFeedEvent(const FeedEventContext& context);
QJsonObject zoneActivityFeedEvent(const FeedEventContext& context);

namespace {

const QHash<QString, FeedEventGenerator>& generators()
{
    // Two algorithms may share a generator, as both face recognition variants and both plate
    // variants do. A generator that must tell them apart can read context.algorithm.
    static const QHash<QString, FeedEventGenerator> table = {
        {QStringLiteral("Neuroscan"), &neuroscanFeedEvent},
        {QStringLiteral("ProductDetection"), &productDetectionFeedEvent},
        {QStringLiteral("SpekControl"), &spekControlFeedEvent},
        {QStringLiteral("FireAndSmokeDetection"), &fireAndSmokeFeedEvent},
        {QStringLiteral("SabotageDetection"), &sabotageFeedEvent},
        {QStringLiteral("LoudSoundDetection"), &loudSoundFeedEvent},
        {QStringLiteral("AbandonedObjectsDetection"), &abandonedObjectsFeedEvent},
        {QStringLiteral("ActivityIndexer"), &activityIndexerFeedEvent},
        {QStringLiteral("FaceDetection"), &faceDetectionFeedEvent},
        {QStringLiteral("FaceRecognition"), &faceRecognitionFeedEvent},
        {QStringLiteral("FaceRecognitionWithDemographics"), &faceRecognitionFeedEvent},
        {QStringLiteral("PlateDetection"), &plateDetectionFeedEvent},
        {QStringLiteral("PlateDetectionSlow"), &plateDetectionFeedEvent},
        {QStringLiteral("CrossingLine"), &crossingLineFeedEvent},
        {QStringLiteral("QueueDetection"), &queueFeedEvent},
        {QStringLiteral("ZoneActivity"), &zoneActivityFeedEvent},
    };
    return table;
}

} // namespace

QString feedRoutingKey(const QString& algorithm)
{
    // SpekControl has no entry here, so it yields an empty string, just as an unknown name does;
    // defaultFeedEvent has to treat it apart. Variants that share a generator also share a key,
    // because that generator writes only the one.
    static const QHash<QString, QString> keys = {
        {QStringLiteral("CrossingLine"), QStringLiteral("In")},
        {QStringLiteral("QueueDetection"), QStringLiteral("QueueDetectionEvent")},
        {QStringLiteral("ZoneActivity"), QStringLiteral("ZoneActivityEvents")},
        {QStringLiteral("SabotageDetection"), QStringLiteral("SabotageDetectionEvent")},
        {QStringLiteral("FireAndSmokeDetection"), QStringLiteral("FireDetectionEvent")},
        {QStringLiteral("LoudSoundDetection"), QStringLiteral("LoudSoundDetectionEvent")},
        {QStringLiteral("ActivityIndexer"), QStringLiteral("ActivityIndexerEvent")},
        {QStringLiteral("FaceDetection"), QStringLiteral("FaceDetectionEvents")},
        {QStringLiteral("AbandonedObjectsDetection"), QStringLiteral("AbandonedObjectsDetectionEvents")},
        {QStringLiteral("PlateDetection"), QStringLiteral("PlateDetectionEvents")},
        {QStringLiteral("PlateDetectionSlow"), QStringLiteral("PlateDetectionEvents")},
        {QStringLiteral("FaceRecognition"), QStringLiteral("FaceRecognitionEvents")},
        {QStringLiteral("FaceRecognitionWithDemographics"), QStringLiteral("FaceRecognitionEvents")},
        {QStringLiteral("ProductDetection"), QStringLiteral("ProductDetectionEvents")},
        {QStringLiteral("Neuroscan"), QStringLiteral("NeuroscanEvents")},
    };
    return keys.value(algorithm);
}

QJsonObject defaultFeedEvent(const FeedEventContext& context)
{
    // SpekControl is marked by an "Algorithm" value instead of a key of its own. A name found in
    // neither way leaves an event with nothing but "PTS".
    QJsonObject event;
    if (context.algorithm == QLatin1String("SpekControl"))
        event.insert(QStringLiteral("Algorithm"), context.algorithm);
    else if (const QString key = feedRoutingKey(context.algorithm); !key.isEmpty())
        event.insert(key, QJsonObject());
    // Milliseconds become microseconds: 40 ms is sent as 40000. The value is a double, which holds
    // whole numbers exactly up to 2^53.
    event.insert(QStringLiteral("PTS"), double(context.streamMs) * 1000.0);
    return event;
}

QJsonObject feedEvent(const FeedEventContext& context)
{
    // A name missing from the table gives a null function pointer, which the next line tests
    // before anything is called.
    const FeedEventGenerator own = generators().value(context.algorithm);
    if (!own)
        return defaultFeedEvent(context);
    QJsonObject event = own(context);
    // Set after the generator has run, so it replaces a "PTS" the generator may have written and
    // keeps all modules of one reply on the same stream time.
    event.insert(QStringLiteral("PTS"), double(context.streamMs) * 1000.0);
    return event;
}
