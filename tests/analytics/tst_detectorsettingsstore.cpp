/*
 * Tests how per-camera detector settings are kept as JSON text, one array per settings key with a
 * "CameraID" in each entry. The save, load and has functions are called directly first, with the
 * raw array read back through stored() and cameras() to see order and content. ProbeDetector then
 * shows the same store from a detector's side: start() loads from it, and the wizard's end writes
 * to it or removes from it. Both the store and the local mode flag outlive a single test, so they
 * are reset around each one.
 */
#include "analytics/detectorregistry.h"
#include "analytics/detectorsettingsstore.h"
#include "platform/settingsstores.h"
#include "player/analyticsmode.h"
#include "support/testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace analytics;

namespace {

// A missing key, broken JSON and JSON that is not an array all come back as an empty array.
QJsonArray stored(const QString &key)
{
    const QString text = brenvik::platform::openMainStore()->value(key).toString();
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

// Ids in stored order. An entry without a numeric "CameraID" reads as 0.
QList<int> cameras(const QString &key)
{
    QList<int> ids;
    for (const QJsonValue &v : stored(key))
        ids.append(v.toObject().value("CameraID").toInt());
    return ids;
}

// A detector of type 14, whose settings key is "ProductDetection". It records what start() loads,
// returns `settings` as the wizard's result, and makes the two wizard methods callable from a
// test.
class ProbeDetector : public PlaceholderDetector
{
public:
    ProbeDetector() : PlaceholderDetector(14) {}
    void setSettingsAfterLoad(const QJsonObject &s) override { loaded = s; }
    QJsonObject getSettings() override { return settings; }
    using VideoAnalyticsDetector::finishSettingsWizard;
    using VideoAnalyticsDetector::skipSettingsWizard;
    QJsonObject loaded;
    QJsonObject settings;
    int recordedWidth() const { return imageWidth; }
    int recordedHeight() const { return imageHeight; }
};

} // namespace

class TestDetectorSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init() { brenvik::test::clearSettings(); }
    // The flag is a global. Qt Test runs cleanup() after a failed test as well, so the flag cannot
    // leak into the next one.
    void cleanup() { localAnalyticsMode = false; }

    void saveSequence()
    {
        const QString key = detectorSettingsKey(2, false);
        QCOMPARE(key, QString("QueueDetectionDetectorSettings"));
        saveCameraDetectorSettings(5, key, {{"a", 1}});
        QCOMPARE(cameras(key), (QList<int>{5}));
        saveCameraDetectorSettings(7, key, {{"b", 2}});
        // Saving a camera again drops its old entry and appends the new one, so 5, 7, 5 leaves the
        // order 7, 5.
        saveCameraDetectorSettings(5, key, {{"a", 3}});
        QCOMPARE(cameras(key), (QList<int>{7, 5}));
        QCOMPARE(loadCameraDetectorSettings(5, key).value("a").toInt(), 3);
        QCOMPARE(loadCameraDetectorSettings(7, key), (QJsonObject{{"b", 2}, {"CameraID", 7}}));
        // Empty settings delete the camera's entry instead of storing an empty one.
        saveCameraDetectorSettings(5, key, {});
        QCOMPARE(cameras(key), (QList<int>{7}));
        // Here the type comes first and the camera second, the reverse of the save and load calls.
        QVERIFY(hasCameraDetectorSettings(2, 7));
        QVERIFY(!hasCameraDetectorSettings(2, 5));
        QVERIFY(!hasCameraDetectorSettings(3, 7));
    }

    void ownCameraIdKept()
    {
        const QString key = detectorSettingsKey(14, false);
        QCOMPARE(key, QString("ProductDetection"));
        // A "CameraID" already in the settings wins over the camera argument: the entry is stored
        // for 9 and nothing for 5.
        saveCameraDetectorSettings(5, key, {{"CameraID", 9}, {"x", 1}});
        QVERIFY(loadCameraDetectorSettings(5, key).isEmpty());
        QCOMPARE(loadCameraDetectorSettings(9, key).value("x").toInt(), 1);
    }

    void badTextIsEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("object") << "{\"CameraID\": 5}";
        QTest::newRow("garbage") << "[{\"CameraID\": 5";
        QTest::newRow("number") << "5";
    }
    void badTextIsEmpty()
    {
        QFETCH(QString, text);
        brenvik::platform::openMainStore()->setValue("Neuroscan", text);
        QVERIFY(loadCameraDetectorSettings(5, "Neuroscan").isEmpty());
        // Saving over unreadable text starts a new array, which holds just the new entry.
        saveCameraDetectorSettings(6, "Neuroscan", {{"v", 1}});
        QCOMPARE(cameras("Neuroscan"), (QList<int>{6}));
    }

    void skipsNonObjects()
    {
        // The empty object must not count as camera 0, though its missing id would read as 0.
        // Matching it would give "v" as 0, not 2.
        brenvik::platform::openMainStore()->setValue("Neuroscan", "[1, {}, \"x\", {\"CameraID\": 0, \"v\": 2}]");
        QCOMPARE(loadCameraDetectorSettings(0, "Neuroscan").value("v").toInt(), 2);
    }

    void detectorLoadsOnStart()
    {
        // Names such as "Image.width" are flat keys, not nested objects. The text given for the
        // height reads as 0.
        saveCameraDetectorSettings(4, "ProductDetection", {{"Image.width", 640}, {"Image.height", "x"}, {"k", 1}});
        ProbeDetector detector;
        detector.start(4);
        QVERIFY(detector.isRunning());
        QCOMPARE(detector.loaded.value("k").toInt(), 1);
        QCOMPARE(detector.recordedWidth(), 640);
        QCOMPARE(detector.recordedHeight(), 0);
    }

    // The wizard stores only in local analytics mode.
    void wizardStoresLocally()
    {
        ProbeDetector detector;
        detector.start(3);
        // In memory this is a, one backslash, b. JSON escapes the backslash by doubling it, and
        // the signal's text has both removed.
        detector.settings = {{"k", "a\\b"}};
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        detector.finishSettingsWizard();
        QCOMPARE(finished.takeFirst().at(0).toString(), QString("{\"k\":\"ab\"}"));
        QVERIFY(!hasCameraDetectorSettings(14, 3));

        localAnalyticsMode = true;
        detector.finishSettingsWizard();
        QVERIFY(hasCameraDetectorSettings(14, 3));
        // Skipping reports an empty text and, in local mode, also removes the stored entry.
        detector.skipSettingsWizard();
        QCOMPARE(finished.last().at(0).toString(), QString());
        QVERIFY(!hasCameraDetectorSettings(14, 3));
    }
};

BRENVIK_TEST_MAIN(TestDetectorSettingsStore)
#include "tst_detectorsettingsstore.moc"
