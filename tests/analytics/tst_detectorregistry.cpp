/*
 * Tests the lookups that tie a numeric detector type to its settings key, algorithm name, shown
 * name and detector object. The data rows number the types from 1 to 16, and the table test takes
 * each number to a name and back through createDetector to the same number. Other tests give
 * unknown types and names, pass JSON events to algorithmsInEvent to see which algorithms they
 * belong to, and lay out panels from a map of detectors. Routing results and default types are
 * compared as ordered lists, so a changed order fails too.
 */
#include "analytics/detectorregistry.h"

#include <QFrame>
#include <QTest>
#include <QWidget>
#include <memory>

using namespace analytics;

class TestDetectorRegistry : public QObject
{
    Q_OBJECT

private slots:
    void table_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<QString>("display");

        const struct
        {
            const char *key, *algorithm, *display;
        } rows[] = {
            {"CrossingLineDetectorSettings", "CrossingLine", "Счетчик посетителей"},
            {"QueueDetectionDetectorSettings", "QueueDetection", "Детектор очереди"},
            {"ZoneActivityDetectorSettings", "ZoneActivity", "Детектор активности"},
            {"SabotageDetectionDetectorSettings", "SabotageDetection", "Детектор саботажа"},
            {"FireAndSmokeDetectionDetectorSettings", "FireAndSmokeDetection", "Детектор огня и дыма"},
            {"LoudSoundDetectionDetectorSettings", "LoudSoundDetection", "Детектор звука"},
            {"ActivityIndexerDetectorSettings", "ActivityIndexer", "Индексация активности"},
            {"FaceDetectionDetectorSettings", "FaceDetection", "Детектор лиц"},
            {"AbandonedObjectsDetection", "AbandonedObjectsDetection", "Детектор оставленных предметов"},
            {"PlateDetection", "PlateDetection", "Распознавание номеров"},
            {"PlateDetectionSlow", "PlateDetectionSlow", "Распознавание номеров"},
            {"FaceRecognition", "FaceRecognition", "Распознавание лиц"},
            {"FaceRecognitionWithDemographics", "FaceRecognitionWithDemographics",
             "Распознавание лиц и определение демографии"},
            {"ProductDetection", "ProductDetection", "Отсутствие товара на полках"},
            {"Neuroscan", "Neuroscan", "Нейросетевой сканер объектов"},
            {"SpekControl", "SpekControl", "Состояние спека"},
        };
        // The position of a row is its type: "CrossingLine" is 1 and "SpekControl" is 16. A row
        // inserted in the middle renumbers those below it.
        int type = 1;
        for (const auto &row : rows) {
            QTest::addRow("%d", type) << type << QString::fromUtf8(row.key)
                                      << QString::fromUtf8(row.algorithm)
                                      << QString::fromUtf8(row.display);
            ++type;
        }
    }
    void table()
    {
        QFETCH(int, type);
        QFETCH(QString, algorithm);
        // The flag picks between the two texts kept for a type: false gives the settings key, true
        // the name shown to the user.
        QTEST(detectorSettingsKey(type, false), "key");
        QTEST(detectorSettingsKey(type, true), "display");
        QCOMPARE(algorithmName(type), algorithm);
        // createDetector hands over a raw pointer that the caller must delete. The check for no
        // parent below belongs to this, since a QObject parent would delete the detector a second
        // time.
        std::unique_ptr<VideoAnalyticsDetector> detector(createDetector(algorithm));
        QVERIFY(detector);
        QCOMPARE(detector->type(), type);
        QVERIFY(!detector->parent());
    }

    void outsideTheTable()
    {
        // 0 and 17 sit just outside the range 1 to 16.
        for (int type : {0, 17, -1}) {
            QCOMPARE(detectorSettingsKey(type, false), QString());
            QCOMPARE(detectorSettingsKey(type, true), QString());
            QCOMPARE(algorithmName(type), QString());
        }
        // Names match by exact case, and a settings key does not pass for an algorithm name, even
        // though the two are the same text from type 9 on.
        for (const char *name : {"crossingline", "CrossingLineDetectorSettings", "", "Unknown"})
            QVERIFY2(!std::unique_ptr<VideoAnalyticsDetector>(createDetector(name)), name);
    }

    void routing_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("In beats faces") << QJsonObject{{"In", 1}, {"FaceDetectionEvents", 1}}
                                        << QStringList{"CrossingLine"};
        // The presence of the key decides, not its value: 0 here and a JSON null in the "plates"
        // row still route.
        QTest::newRow("Out") << QJsonObject{{"Out", 0}} << QStringList{"CrossingLine"};
        QTest::newRow("queue") << QJsonObject{{"QueueDetectionEvents", 1}} << QStringList{"QueueDetection"};
        QTest::newRow("smoke") << QJsonObject{{"SmokeDetectionEvent", 1}}
                               << QStringList{"FireAndSmokeDetection"};
        QTest::newRow("plates") << QJsonObject{{"PlateDetectionEvents", QJsonValue()}}
                                << QStringList{"PlateDetection", "PlateDetectionSlow"};
        QTest::newRow("faces") << QJsonObject{{"FaceRecognitionEvents", 1}}
                               << QStringList{"FaceRecognition", "FaceRecognitionWithDemographics"};
        QTest::newRow("spek") << QJsonObject{{"Algorithm", "SpekControl"}} << QStringList{"SpekControl"};
        QTest::newRow("spek lower case") << QJsonObject{{"Algorithm", "spekcontrol"}} << QStringList{};
        // "Algorithm" gives way to an events key, so only one of the two candidates is returned.
        QTest::newRow("spek loses to neuroscan")
            << QJsonObject{{"Algorithm", "SpekControl"}, {"NeuroscanEvents", 1}} << QStringList{"Neuroscan"};
        QTest::newRow("spek not a string") << QJsonObject{{"Algorithm", 1}} << QStringList{};
        QTest::newRow("nothing") << QJsonObject{{"PTS", 1}} << QStringList{};
    }
    void routing()
    {
        QFETCH(QJsonObject, event);
        QTEST(algorithmsInEvent(event), "names");
    }

    // Panels of types 3 and 7 (with a wide one of type 2): 7 first, then 3, then 2.
    void panelsInDefaultOrder()
    {
        QWidget video;
        // QMap iterates by key, which gives types 7, 2, 3 here. The expected 7, 3, 2 therefore
        // cannot come from the map's own order.
        QMap<QString, VideoAnalyticsDetector *> map;
        for (int type : {2, 3, 7})
            map.insert(algorithmName(type), createDetector(algorithmName(type)));
        createInfoWidgets(map, &video);
        // Widening the first panel must not push its neighbour along: ZoneActivity stays at x =
        // 10.
        map.value("ActivityIndexer")->infoWidget()->resize(100, 20);
        QCOMPARE(map.value("ZoneActivity")->infoWidget()->x(), 10);
        // A second pass leaves the panels as they are.
        createInfoWidgets(map, &video);
        // Still three frames after two passes, so the second one added no duplicates.
        QCOMPARE(video.findChildren<QFrame *>("va-frame").size(), 3);
        QCOMPARE(map.value("ActivityIndexer")->infoWidget()->x(), 0);
        QVERIFY(map.value("QueueDetection")->infoWidget()->x() >= 10);
        // Deleting a detector takes its panel with it, although the panel lives inside `video`.
        // The map holds dangling pointers from here on, so only `video` is looked at.
        qDeleteAll(map);
        QVERIFY(video.findChildren<QFrame *>("va-frame").isEmpty());
    }

    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    void defaultTypes() { QCOMPARE(defaultAlgorithmTypes(), (QList<int>{7, 12, 13, 10, 11, 3})); }
};

QTEST_MAIN(TestDetectorRegistry)
#include "tst_detectorregistry.moc"
