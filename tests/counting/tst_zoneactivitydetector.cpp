/*
 * Runs ZoneActivityDetector through its three roads: zone events drawn over a picture, frames
 * measured locally, and the setup wizard with its threshold dialog. On the event road, addEvent
 * stores what arrived, drawOnFrame picks the state for the frame, and updateInfoWidget then writes
 * it into the panel labels, so the tests call them in that order. Zones and events are built as
 * JSON by small helpers. Time comes from the shared clockMs, which init resets and a test may move
 * forward; cleanup takes the clock and the message box hook out again.
 */
#include "counting/countingdetectors.h"
#include "counting/zoneactivitydetector.h"
#include "analytics/detectorregistry.h"
#include "platform/messagebox.h"
#include "support/stylechanges.h"
#include "support/testenvironment.h"

#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <memory>
#include <thread>

using namespace counting;
using analytics::VideoAnalyticsDetector;

namespace {

// Both are in R, G, B order, the order of the frames that are drawn on. The salmon equals the
// #FA8072 expected in the label's style sheet: FA is 250, 80 is 128, 72 is 114.
const cv::Vec3b yellow(255, 255, 0);
const cv::Vec3b salmon(250, 128, 114);

// Stands still unless a test moves it, so age limits can be hit to the millisecond without
// waiting.
qint64 clockMs = 0;
qint64 testClock()
{
    return clockMs;
}

// Corners run round the outline from the top left. The numbers are percentages of the picture, not
// pixels: an x of 10 lies on column 20 of a frame 200 wide.
QJsonArray square(int x0, int y0, int x1, int y1)
{
    return {QJsonArray{x0, y0}, QJsonArray{x1, y0}, QJsonArray{x1, y1}, QJsonArray{x0, y1}};
}

// Gives one text per zone box, in the order the boxes were added to the panel. Each box must hold
// a label of the given name, because the result of findChild is used directly.
QStringList texts(const QWidget *panel, const QString &name)
{
    QStringList result;
    for (const QWidget *box : panel->findChildren<QWidget *>("zone-item", Qt::FindDirectChildrenOnly))
        result.append(box->findChild<QLabel *>(name)->text());
    return result;
}

QJsonObject zoneEvent(QJsonArray zones, QJsonValue pts = QJsonValue())
{
    QJsonObject event{{"ZoneActivityEvents", zones}};
    if (!pts.isUndefined())
        event.insert("PTS", pts);
    return event;
}

} // namespace

class TestZoneActivityDetector : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so no settings or clock time
    // leak from one row to the next.
    void init()
    {
        brenvik::test::clearSettings();
        VideoAnalyticsDetector::setClock(&testClock);
        clockMs = 100000;
    }
    // Runs after a failed check too. That matters for the hook, which captures a local variable of
    // the wizard test by reference and must not outlive it.
    void cleanup()
    {
        VideoAnalyticsDetector::setClock(nullptr);
        brenvik::platform::setMessageBoxHook(nullptr);
    }

    void registryMakesIt()
    {
        installCountingDetectors();
        // The kinds are installed before one is asked for by name. The cast below yields null both
        // for a missing detector and for one of another class, so type() is reached only with the
        // right object.
        std::unique_ptr<VideoAnalyticsDetector> d(analytics::createDetector("ZoneActivity"));
        QVERIFY(dynamic_cast<ZoneActivityDetector *>(d.get()));
        QCOMPARE(d->type(), 3);
    }

    void panelBoxes()
    {
        QWidget tile;
        ZoneActivityDetector d;
        // Three ways to a title: no ID gives "#1", an ID without a name gives "#7", and a name is
        // preferred to its ID 9.
        d.setExtraData({{"Zones", QJsonArray{QJsonObject{}, QJsonObject{{"ID", 7}},
                                             QJsonObject{{"ID", 9}, {"Name", "<b>Касса</b>"}}}}});
        d.createInfoWidget(&tile);
        QCOMPARE(d.infoWidget()->size(), QSize(200, 230));
        // The tile itself is never shown here, so isVisible() would be false anyway; isVisibleTo()
        // asks only whether the panel was hidden on its own account.
        QVERIFY(d.infoWidget()->isVisibleTo(&tile));
        QCOMPARE(texts(d.infoWidget(), "title-label"), QStringList({"#1", "#7", "<b>Касса</b>"}));
        // Plain text keeps the tags in the name as characters, where automatic detection would
        // turn them into bold type.
        QCOMPARE(d.infoWidget()->findChild<QLabel *>("title-label")->textFormat(), Qt::PlainText);
        QCOMPARE(texts(d.infoWidget(), "count-label"), QStringList({"Активность: нет", "Активность: нет", "Активность: нет"}));

        ZoneActivityDetector none; // no "Zones": hidden and empty
        none.createInfoWidget(&tile);
        QVERIFY(!none.infoWidget()->isVisibleTo(&tile));
    }

    void activityTexts_data()
    {
        QTest::addColumn<QJsonValue>("percentage");
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("text");
        // The rounded percentage decides: 0.4 becomes 0 and reads as no activity, while 0.5
        // becomes 1 and reads as active. Large values stop at 100, and a number held as text
        // counts as none.
        QTest::newRow("0.4") << QJsonValue(0.4) << QJsonValue(1) << "Активность: нет";
        QTest::newRow("0.5") << QJsonValue(0.5) << QJsonValue(1) << "Активность: есть (1%)";
        QTest::newRow("57.6") << QJsonValue(57.6) << QJsonValue(1) << "Активность: есть (58%)";
        QTest::newRow("1e300") << QJsonValue(1e300) << QJsonValue(1) << "Активность: есть (100%)";
        QTest::newRow("below 0") << QJsonValue(-30) << QJsonValue(1) << "Активность: нет";
        QTest::newRow("text") << QJsonValue("50") << QJsonValue(1) << "Активность: нет";
        QTest::newRow("id 0") << QJsonValue(50) << QJsonValue(0) << "Активность: нет";
        QTest::newRow("no id") << QJsonValue(50) << QJsonValue() << "Активность: нет";
    }
    void activityTexts()
    {
        QFETCH(QJsonValue, percentage);
        QFETCH(QJsonValue, id);
        QFETCH(QString, text);
        QWidget tile;
        ZoneActivityDetector d;
        // The zone has no ID of its own and is still matched by an event with id 1; the rows with
        // id 0 or without an id find no zone.
        d.setExtraData({{"Zones", QJsonArray{QJsonObject{{"Coordinates", square(10, 10, 50, 50)}}}}});
        d.createInfoWidget(&tile);
        QJsonObject zone{{"activityPercentage", percentage}, {"Coordinates", square(10, 10, 50, 50)}};
        // The "no id" row carries a default QJsonValue, which is null, and so leaves the key out.
        if (!id.isNull())
            zone.insert("id", id);
        d.addEvent(zoneEvent({zone}, 1000));
        cv::Mat frame(48, 64, CV_8UC3);
        // The second argument comes back as the result. The call also has to precede
        // updateInfoWidget, which shows the state chosen for the drawn frame.
        QCOMPARE(d.drawOnFrame(frame, 21, 64, 48, 1), 21);
        d.updateInfoWidget();
        QCOMPARE(texts(d.infoWidget(), "count-label"), QStringList{text});
        QCOMPARE(d.infoWidget()->findChild<QLabel *>("count-label")->styleSheet().contains("#FA8072"),
                 text.contains("есть"));
    }

    // Salmon while events keep coming (2 s), the yellow outline over it.
    void highlightFollowsArrivals_data()
    {
        QTest::addColumn<qint64>("afterMs");
        QTest::addColumn<bool>("lit");
        QTest::newRow("+0") << qint64(0) << true;
        QTest::newRow("+2 s") << qint64(2000) << true;
        QTest::newRow("+3 s") << qint64(3000) << false;
    }
    void highlightFollowsArrivals()
    {
        // Only the clock moves between arrival and drawing; the event time and the frame time both
        // stay 0. The light therefore depends on when the event came in, and even on an event of
        // 0.4 percent, which the panel would call no activity.
        QFETCH(qint64, afterMs);
        QFETCH(bool, lit);
        ZoneActivityDetector d;
        d.setExtraData({{"Zones", QJsonArray{QJsonObject{{"Coordinates", square(10, 10, 90, 90)}}}}});
        QWidget tile;
        d.createInfoWidget(&tile);
        d.addEvent(zoneEvent({QJsonObject{{"id", 1}, {"activityPercentage", 0.4},
                                          {"Coordinates", square(10, 10, 90, 90)}}},
                             0));
        clockMs += afterMs;
        cv::Mat frame(200, 200, CV_8UC3, cv::Scalar::all(0));
        d.drawOnFrame(frame, 0, 200, 200, 0);
        // at() takes the row first: this is x 20, y 100, and 10 percent of 200 is 20. Three pixels
        // further in, only the highlight can reach, and the centre must stay unfilled.
        QCOMPARE(frame.at<cv::Vec3b>(100, 20), yellow);          // the outline on the left edge
        QCOMPARE(frame.at<cv::Vec3b>(100, 23) == salmon, lit); // the thick highlight beside it
        QCOMPARE(frame.at<cv::Vec3b>(100, 100), cv::Vec3b(0, 0, 0));
    }

    void keptEventAges()
    {
        QWidget tile;
        ZoneActivityDetector d;
        d.setExtraData({{"Zones", QJsonArray{QJsonObject{{"ID", 1}}}}});
        d.createInfoWidget(&tile);
        d.addEvent(zoneEvent({QJsonObject{{"id", 1}, {"activityPercentage", 40}}})); // no "PTS": time 0
        cv::Mat frame(48, 64, CV_8UC3);
        // The event has time 0, so 2000 is the last frame time that still shows it and 2001 is the
        // first that drops it.
        d.drawOnFrame(frame, 0, 64, 48, 2000);
        d.updateInfoWidget();
        QCOMPARE(texts(d.infoWidget(), "count-label"), QStringList{"Активность: есть (40%)"});
        // Per-frame refreshes of the same state restyle nothing; the change does.
        tile.show(); // polished: a style sheet set now restyles
        auto *label = d.infoWidget()->findChild<QLabel *>("count-label");
        brenvik::test::StyleChanges changes({label});
        d.drawOnFrame(frame, 0, 64, 48, 2001);
        d.updateInfoWidget(); // ages now
        QCOMPARE(changes.count, 0);
        // The refresh that finds the event too old still leaves the label as it was and only marks
        // the event with -1. The next refresh turns the text to no activity.
        QCOMPARE(d.shownEvent().value("PTS").toInt(), -1);
        d.updateInfoWidget();
        QCOMPARE(texts(d.infoWidget(), "count-label"), QStringList{"Активность: нет"});
        // One change may cause several style events, so the count is remembered instead of fixed;
        // a further refresh in the same state must add nothing.
        const int restyled = changes.count;
        QVERIFY(restyled > 0);
        d.updateInfoWidget();
        QCOMPARE(changes.count, restyled);
    }

    void thresholdFromSensitivity_data()
    {
        QTest::addColumn<QString>("sensitivity");
        QTest::addColumn<int>("threshold");
        // The threshold is 100 minus the sensitivity held within 0 to 100: 120 is cut to 100 and
        // gives 0, -5 is raised to 0 and gives 100, and 95 gives 5. Text that is no number counts
        // as 0.
        QTest::newRow("120") << "120" << 0;
        QTest::newRow("-5") << "-5" << 100;
        QTest::newRow("abc") << "abc" << 100;
        QTest::newRow("95") << "95" << 5;
    }
    void thresholdFromSensitivity()
    {
        QFETCH(QString, sensitivity);
        QFETCH(int, threshold);
        ZoneActivityDetector d;
        d.init(0, nullptr, QString()); // no wizard, but the dialog exists now
        QVERIFY(d.thresholdDialogWidget());
        const auto edits = d.thresholdDialogWidget()->findChildren<QLineEdit *>();
        QCOMPARE(edits.size(), 2);
        edits.at(0)->setText(sensitivity);
        d.thresholdDialogWidget()->findChild<QLineEdit *>("inactivity-timeout-edit")->setText("x");
        d.start(4);
        cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(0));
        // No zones were stored, so measuring creates this one with the values typed into the
        // edits; the timeout "x" becomes 0.
        d.measureZoneActivity(frame); // one zone over the frame
        const QJsonArray zones = d.getSettings().value("Zones").toArray();
        QCOMPARE(zones.size(), 1);
        QCOMPARE(zones.at(0).toObject().value("Threshold").toInt(), threshold);
        QCOMPARE(zones.at(0).toObject().value("InactivityTimeout").toInt(), 0);
        QCOMPARE(zones.at(0).toObject().value("Coordinates").toArray().size(), 4);
    }

    void settingsFillTheEdits()
    {
        ZoneActivityDetector d;
        // Loaded before the dialog exists, so init has to fill the edits from the stored zone: 100
        // - 20 gives 80.
        d.setSettingsAfterLoad({{"Zones", QJsonArray{QJsonObject{{"Coordinates", square(0, 0, 50, 50)},
                                                                 {"Threshold", 20}, {"InactivityTimeout", 45}}}}});
        d.init(0, nullptr, QString());
        const auto edits = d.thresholdDialogWidget()->findChildren<QLineEdit *>();
        QCOMPARE(edits.at(0)->text(), QStringLiteral("80"));
        QCOMPARE(edits.at(1)->text(), QStringLiteral("45"));
        // With the dialog already there, loading updates it directly. The zone names no timeout,
        // so that edit keeps 45.
        d.setSettingsAfterLoad({{"Zones", QJsonArray{QJsonObject{{"Threshold", 30}}}}});
        QCOMPARE(edits.at(0)->text(), QStringLiteral("70"));
        QCOMPARE(edits.at(1)->text(), QStringLiteral("45"));
    }

    // The stream thread makes local detectors: no widget may be made there.
    void workerThreadMakesNoWidget()
    {
        // The worker only writes this flag and the check waits until after join(), so the two
        // threads never touch it together.
        bool noDialog = false;
        std::thread worker([&noDialog]() {
            ZoneActivityDetector d;
            noDialog = d.thresholdDialogWidget() == nullptr;
        });
        worker.join();
        QVERIFY(noDialog);
    }

    // Local road: the zones of the stored settings, their activity as text,
    // the frame back as RGB.
    void measuresLocally()
    {
        ZoneActivityDetector d;
        d.start(4);
        d.setSettingsAfterLoad({{"Zones", QJsonArray{QJsonObject{{"Coordinates", square(0, 0, 50, 100)}},
                                                     QJsonObject{{"Coordinates", square(50, 0, 100, 100)}}}}});
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar::all(20));
        // A single blue pixel in B, G, R order makes the channel swap visible, since the grey
        // around it looks the same either way.
        frame.at<cv::Vec3b>(50, 150) = cv::Vec3b(255, 0, 0);
        d.measureZoneActivity(frame);
        QCOMPARE(frame.at<cv::Vec3b>(50, 150), cv::Vec3b(0, 0, 255)); // now R, G, B
        QVERIFY(d.measuredActivities().empty()); // primed
        cv::Mat next(100, 200, CV_8UC3, cv::Scalar::all(20));
        // The zones split the 200 columns at 50 percent, so brightening columns 0 to 99 changes
        // nearly the whole first zone and hardly touches the second.
        next(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar::all(200));
        d.measureZoneActivity(next);
        QCOMPARE(d.measuredActivities().size(), size_t(2));
        QVERIFY(d.measuredActivities()[0] > 0.9);
        QVERIFY(d.measuredActivities()[1] < 0.05); // only the shared border column
        QCOMPARE(ZoneActivityDetector::zoneColor(4), cv::Scalar(0, 255, 0));
        QCOMPARE(ZoneActivityDetector::zoneColor(-1), cv::Scalar(30, 144, 255));
    }

    void wizardZonesAndDialog()
    {
        int asked = 0;
        brenvik::platform::setMessageBoxHook([&asked](QWidget *, const brenvik::platform::MessageBoxRequest &r) {
            ++asked;
            *r.clickedAction = r.text.startsWith("Добавить") ? 1 : 0; // "Нет" to a second zone
            return QMessageBox::Ok;
        });
        QLabel video;
        // At 200 by 100 the clicks are easy to convert: pixel (20, 10) is 10 percent both ways,
        // and (100, 50) is 50 percent both ways.
        QPixmap picture(200, 100);
        picture.fill(Qt::black);
        video.setPixmap(picture);
        ZoneActivityDetector d;
        QSignalSpy finished(&d, &VideoAnalyticsDetector::settingsWizardFinished);
        d.init(3, &video, QString());
        QVERIFY(d.isInSetupMode());
        // The events carry an empty position; the detector works from the coordinates passed
        // beside them.
        QMouseEvent left(QEvent::MouseButtonPress, QPointF(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent right(QEvent::MouseButtonPress, QPointF(), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        d.mousePress(&left, 20, 10);
        d.mousePress(&left, 100, 10);
        // Moving to (100, 90) leaves no corner behind: the finished zone holds just the three left
        // clicks.
        d.mouseMove(nullptr, 100, 90);
        d.mousePress(&left, 100, 50);
        // The dialog runs modally: accept it as soon as it shows.
        QTimer::singleShot(0, &d, [&d]() {
            d.thresholdDialogWidget()->findChildren<QPushButton *>().at(0)->click(); // "Сохранить"
        });
        d.mousePress(&right, 0, 0);
        QCOMPARE(asked, 2);
        QCOMPARE(finished.size(), 1);
        const QJsonObject s = QJsonDocument::fromJson(finished.at(0).at(0).toString().toUtf8()).object();
        const QJsonObject zone = s.value("Zones").toArray().at(0).toObject();
        QCOMPARE(zone.value("Coordinates").toArray(),
                 (QJsonArray{QJsonArray{10, 10}, QJsonArray{50, 10}, QJsonArray{50, 50}}));
        // The dialog was accepted untouched, so these are its starting values; threshold 5 is
        // sensitivity 95.
        QCOMPARE(zone.value("Threshold").toInt(), 5);
        QCOMPARE(zone.value("InactivityTimeout").toInt(), 30);
        QVERIFY(!d.isInSetupMode());
    }
};

BRENVIK_TEST_MAIN(TestZoneActivityDetector)
#include "tst_zoneactivitydetector.moc"
