/*
 * Ties together the three names of a detector: its type number, its settings key and the algorithm
 * name used in the camera's modules and events. One table, indexed by type, supplies keys, display
 * names and constructors; a second one maps the keys found in an event to algorithm names.
 * Creators installed at run time take precedence over the first table, and a type with neither
 * gets a placeholder. The last function uses the same names to decide in which order panels are
 * made.
 */
#include "analytics/detectorregistry.h"

#include "analytics/abandonedobjectsdetector.h"
#include "analytics/activityindexerdetector.h"
#include "analytics/audiodetector.h"
#include "analytics/facedetector.h"
#include "analytics/facerecognizer.h"
#include "analytics/firedetector.h"
#include "analytics/neuroscan.h"
#include "analytics/platerecognizer.h"
#include "analytics/productdetection.h"
#include "analytics/sabotagedetector.h"
#include "analytics/spekcontrol.h"

#include <array>
#include <atomic>

namespace analytics {

namespace {

// Turns a constructor into a plain function, whose address can stand in the constant table below.
template <class Detector>
VideoAnalyticsDetector *make()
{
    return new Detector;
}

struct DetectorRow
{
    const char *settingsKey;
    const char *displayName;
    VideoAnalyticsDetector *(*create)() = nullptr; // null: installed by its library, else a placeholder
};

// The position is the type: row index 5 is type 6. Rows must not be moved or inserted in the
// middle, since settings keys and the detectors' own type() values rely on the order.
const std::array<DetectorRow, LastDetectorType> detectorRows = {{
    {"CrossingLineDetectorSettings", "Счетчик посетителей"},
    {"QueueDetectionDetectorSettings", "Детектор очереди"},
    {"ZoneActivityDetectorSettings", "Детектор активности"},
    {"SabotageDetectionDetectorSettings", "Детектор саботажа", &make<SabotageDetector>},
    {"FireAndSmokeDetectionDetectorSettings", "Детектор огня и дыма", &make<FireDetector>},
    {"LoudSoundDetectionDetectorSettings", "Детектор звука", &make<AudioDetector>},
    {"ActivityIndexerDetectorSettings", "Индексация активности", &make<ActivityIndexerDetector>},
    {"FaceDetectionDetectorSettings", "Детектор лиц", &make<FaceDetector>},
    {"AbandonedObjectsDetection", "Детектор оставленных предметов", &make<AbandonedObjectsDetector>},
    {"PlateDetection", "Распознавание номеров", &make<PlateRecognizer>},
    {"PlateDetectionSlow", "Распознавание номеров", &make<PlateRecognizerSlow>},
    {"FaceRecognition", "Распознавание лиц", &make<FaceRecognizer>},
    {"FaceRecognitionWithDemographics", "Распознавание лиц и определение демографии",
     &make<FaceRecognizerWithDemographics>},
    {"ProductDetection", "Отсутствие товара на полках", &make<ProductDetection>},
    {"Neuroscan", "Нейросетевой сканер объектов", &make<Neuroscan>},
    {"SpekControl", "Состояние спека", &make<SpekControl>},
}};

struct RouteRow
{
    // An event matches when it has either key. A null second entry, in both arrays, means there is
    // none.
    std::array<const char *, 2> keys;
    std::array<const char *, 2> algorithms;
};

// Searched from the top, and the first match wins: an event with both "In" and
// "QueueDetectionEvent" goes to CrossingLine.
const std::array<RouteRow, 13> routeRows = {{
    {{"In", "Out"}, {"CrossingLine", nullptr}},
    {{"QueueDetectionEvent", "QueueDetectionEvents"}, {"QueueDetection", nullptr}},
    {{"ZoneActivityEvents", nullptr}, {"ZoneActivity", nullptr}},
    {{"SabotageDetectionEvent", nullptr}, {"SabotageDetection", nullptr}},
    {{"FireDetectionEvent", "SmokeDetectionEvent"}, {"FireAndSmokeDetection", nullptr}},
    {{"LoudSoundDetectionEvent", nullptr}, {"LoudSoundDetection", nullptr}},
    {{"ActivityIndexerEvent", nullptr}, {"ActivityIndexer", nullptr}},
    {{"FaceDetectionEvents", nullptr}, {"FaceDetection", nullptr}},
    {{"AbandonedObjectsDetectionEvents", nullptr}, {"AbandonedObjectsDetection", nullptr}},
    {{"PlateDetectionEvents", nullptr}, {"PlateDetection", "PlateDetectionSlow"}},
    {{"FaceRecognitionEvents", nullptr}, {"FaceRecognition", "FaceRecognitionWithDemographics"}},
    {{"ProductDetectionEvents", nullptr}, {"ProductDetection", nullptr}},
    {{"NeuroscanEvents", nullptr}, {"Neuroscan", nullptr}},
}};

// One slot per type, null at the start. The slots are atomic, so a creator can be installed in one
// thread while another looks it up.
std::array<std::atomic<DetectorClassCreator>, LastDetectorType> installedCreators{};

} // namespace

void setDetectorCreator(DetectorType type, DetectorClassCreator creator)
{
    // A type outside the range is ignored, which keeps the index within the array.
    if (type >= FirstDetectorType && type <= LastDetectorType)
        installedCreators[static_cast<size_t>(type - 1)] = creator;
}

QString detectorSettingsKey(int type, bool displayName)
{
    if (type < FirstDetectorType || type > LastDetectorType)
        return {};
    const DetectorRow &row = detectorRows[static_cast<size_t>(type - 1)];
    return QString::fromUtf8(displayName ? row.displayName : row.settingsKey);
}

QString algorithmName(int type)
{
    // "FaceDetectionDetectorSettings" becomes "FaceDetection", while a key without the suffix,
    // such as "PlateDetection", stays as it is. An invalid type gives an empty name.
    return detectorSettingsKey(type, false).remove(QStringLiteral("DetectorSettings"));
}

VideoAnalyticsDetector *createDetector(const QString &algorithm)
{
    for (int type = FirstDetectorType; type <= LastDetectorType; ++type) {
        if (algorithm != algorithmName(type))
            continue;
        // The slot is read once into a local, so the pointer tested is the pointer called even if
        // another thread changes the slot in between.
        if (const DetectorClassCreator creator = installedCreators[static_cast<size_t>(type - 1)])
            return creator();
        const DetectorRow &row = detectorRows[static_cast<size_t>(type - 1)];
        return row.create ? row.create() : new PlaceholderDetector(type);
    }
    return nullptr;
}

QStringList algorithmsInEvent(const QJsonObject &event)
{
    for (const RouteRow &row : routeRows) {
        // The second key is tested for null before QLatin1String is built from it.
        const bool matches = event.contains(QLatin1String(row.keys[0]))
                             || (row.keys[1] && event.contains(QLatin1String(row.keys[1])));
        if (!matches)
            continue;
        QStringList names{QString::fromLatin1(row.algorithms[0])};
        if (row.algorithms[1])
            names.append(QString::fromLatin1(row.algorithms[1]));
        return names;
    }
    // This module has no key of its own in the table: it is recognised by the value of
    // "Algorithm", and only when no row has matched.
    if (event.value(QLatin1String("Algorithm")).toString() == QLatin1String("SpekControl"))
        return {QStringLiteral("SpekControl")};
    return {};
}

QList<int> defaultAlgorithmTypes()
{
    // The order counts, not just the selection: activity index, the two face recognisers, the two
    // plate recognisers, then zone activity.
    return {7, 12, 13, 10, 11, 3};
}

void createInfoWidgets(const QMap<QString, VideoAnalyticsDetector *> &detectors, QWidget *parent)
{
    for (int type : defaultAlgorithmTypes()) {
        const QString name = algorithmName(type);
        VideoAnalyticsDetector *detector = detectors.value(name);
        if (detector && !detector->infoWidget()) {
            qCDebug(lcDetector).noquote() << "key=" << name;
            detector->createInfoWidget(parent);
        }
    }
    // QMap iterates by key, which gives the order by name. Detectors served in the first pass
    // already have a panel and are skipped.
    for (VideoAnalyticsDetector *detector : detectors) {
        if (detector && !detector->infoWidget())
            detector->createInfoWidget(parent);
    }
}

} // namespace analytics
