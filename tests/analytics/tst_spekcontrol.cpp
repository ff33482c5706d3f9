/*
 * Feeds JSON events to a SpekControl detector and reads back the text and colour of its info
 * panel. An event is queued by addEvent, taken up by drawOnFrame once its time has come, and shown
 * by updateInfoWidget, so the three calls have to come in that order. The cases cover how shares
 * become percentages, which of them turns the panel red, when an event is due, and when the panel
 * is restyled or hidden.
 */
#include "analytics/detectorregistry.h"
#include "analytics/spekcontrol.h"
#include "player/analyticsmode.h"
#include "support/stylechanges.h"

#include <QJsonArray>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <memory>

using analytics::SpekControl;

namespace {

// Compared as whole text with the detector's frame, so a change of spacing there fails these tests
// just as a change of colour does.
const char dark[] = "QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}";
const char red[] = "QFrame#va-frame {border-radius: 5px; background-color: rgba(255, 0, 0, 0.5);}";

QJsonObject spekEvent(const QJsonValue &shares, double pts = 0)
{
    return {{"Algorithm", "SpekControl"}, {"PTS", pts},
            {"Events", QJsonArray{QJsonObject{{"AverageSpekStatus", shares}}}}};
}

// A field is padded on the left to three characters, so 5 gives "  5%" and 20 gives " 20%". The
// width is a minimum: the INT_MAX of the "huge" row is written out in full.
QString panelText(int weak, int normal, int strong)
{
    return QString("Состояние спека:\n  Слабый:        %1%\n  Нормальный:%2%\n  Крепкий:       %3%")
        .arg(weak, 3)
        .arg(normal, 3)
        .arg(strong, 3);
}

// `detector` is declared after `video` and so destroyed before it: the widget given to
// createInfoWidget is still there while the detector goes.
struct Panel
{
    Panel()
    {
        detector.createInfoWidget(&video);
    }
    // The time 1e9 lies past the PTS values used here, so whatever is queued comes due in this one
    // draw. A failed QCOMPARE leaves this helper alone; the calling test goes on with its failure
    // recorded.
    void show(const QJsonObject &event)
    {
        detector.addEvent(event);
        cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        QCOMPARE(detector.drawOnFrame(frame, 0, 64, 36, 1e9), 0);
        detector.updateInfoWidget();
    }
    QWidget video;
    SpekControl detector;
};

} // namespace

class TestSpekControl : public QObject
{
    Q_OBJECT

private slots:
    // The flag is global. Reset here, it does not reach the next test even when
    // archiveHidesForGood stops halfway with it set.
    void cleanup() { archivePlaybackFlag = false; }

    void registryCreatesIt()
    {
        std::unique_ptr<analytics::VideoAnalyticsDetector> d(analytics::createDetector("SpekControl"));
        QVERIFY(dynamic_cast<SpekControl *>(d.get()));
        QCOMPARE(d->type(), 16);
    }

    void panel()
    {
        Panel p;
        QFrame *frame = p.detector.infoWidget();
        QCOMPARE(frame->size(), QSize(210, 130));
        QVERIFY(!frame->isHidden());
        QLabel *label = frame->findChild<QLabel *>("AverageSpekStatus-label");
        QCOMPARE(label, p.detector.label());
        QVERIFY(label->styleSheet().contains("font-size: 20px"));
        // Before any event: zeros on a dark panel.
        p.detector.updateInfoWidget();
        QCOMPARE(label->text(), panelText(0, 0, 0));
        QCOMPARE(frame->styleSheet(), QString(dark));
        // The label fills the panel inside its 10-px margins, and the text fits:
        // the panel widens where the font is wider than the one it was made for.
        QVERIFY(frame->width() >= 210);
        QCOMPARE(frame->height(), 130);
        // 10 px on either side take 20 from both dimensions: a 210 x 130 panel leaves a label of
        // 190 x 110.
        QCOMPARE(label->size(), frame->size() - QSize(20, 20));
        QVERIFY(label->sizeHint().width() <= label->width());
    }

    // Shares stand in the order weak, normal, strong. The panel is red when weak or strong is
    // larger than normal.
    void shares_data()
    {
        QTest::addColumn<QJsonValue>("shares");
        QTest::addColumn<QList<int>>("percent");
        QTest::addColumn<bool>("isRed");
        QTest::newRow("normal largest") << QJsonValue(QJsonArray{0.2, 0.5, 0.3}) << QList<int>{20, 50, 30} << false;
        QTest::newRow("weak largest") << QJsonValue(QJsonArray{0.5, 0.3, 0.2}) << QList<int>{50, 30, 20} << true;
        QTest::newRow("strong largest") << QJsonValue(QJsonArray{0.1, 0.3, 0.6}) << QList<int>{10, 30, 60} << true;
        // Weak equals normal at 40: red needs a strictly larger share.
        QTest::newRow("tie") << QJsonValue(QJsonArray{0.4, 0.4, 0.2}) << QList<int>{40, 40, 20} << false;
        QTest::newRow("cut, not rounded") << QJsonValue(QJsonArray{0.129, 0.999, 0.0}) << QList<int>{12, 99, 0} << false;
        // 0.29 × 100 is 28.999999999999996 in binary floating point.
        QTest::newRow("two places exact") << QJsonValue(QJsonArray{0.29, 0.57, 0.14}) << QList<int>{29, 57, 14} << false;
        // Missing shares count as 0, so 50 for weak beats 0 for normal and the panel is red.
        QTest::newRow("short") << QJsonValue(QJsonArray{0.5}) << QList<int>{50, 0, 0} << true;
        QTest::newRow("not numbers") << QJsonValue(QJsonArray{"a", QJsonArray{}, QJsonValue()}) << QList<int>{0, 0, 0} << false;
        QTest::newRow("not an array") << QJsonValue("0.2,0.5,0.3") << QList<int>{0, 0, 0} << false;
        // Values past the range of int stop at its ends. A plain cast of such a double would be
        // undefined in C++.
        QTest::newRow("huge") << QJsonValue(QJsonArray{1e300, -1e300, 0}) << QList<int>{INT_MAX, INT_MIN, 0} << true;
    }
    void shares()
    {
        QFETCH(QJsonValue, shares);
        QFETCH(QList<int>, percent);
        QFETCH(bool, isRed);
        Panel p;
        p.show(spekEvent(shares));
        QCOMPARE(p.detector.label()->text(), panelText(percent[0], percent[1], percent[2]));
        QCOMPARE(p.detector.infoWidget()->styleSheet(), QString(isRed ? red : dark));
    }

    void lastDueEventWins()
    {
        Panel p;
        p.detector.addEvent(spekEvent(QJsonArray{0.6, 0.2, 0.2}, 1000));
        p.detector.addEvent(spekEvent(QJsonArray{0.1, 0.8, 0.1}, 2000));
        p.detector.addEvent(QJsonObject{{"Algorithm", "SpekControl"}, {"PTS", 2500}});
        p.detector.addEvent(spekEvent(QJsonArray{0.3, 0.3, 0.4}, 9000));
        cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        // The draw time is in seconds and PTS in milliseconds: at 3 the events of 1000, 2000 and
        // 2500 are due. The one of 2500 has no "Events" and leaves 10, 80, 10 standing; the one of
        // 9000 stays queued.
        p.detector.drawOnFrame(frame, 0, 64, 36, 3);
        p.detector.updateInfoWidget();
        QCOMPARE(p.detector.label()->text(), panelText(10, 80, 10));
        QCOMPARE(p.detector.queuedEventCount(), 1);
        // The event of time 9 comes due; the one after it without "Events" changes nothing.
        p.show(QJsonObject{{"Algorithm", "SpekControl"}});
        QCOMPARE(p.detector.label()->text(), panelText(30, 30, 40));
        // An "Events" without shares empties them.
        p.show(QJsonObject{{"Algorithm", "SpekControl"}, {"Events", QJsonArray{}}});
        QCOMPARE(p.detector.label()->text(), panelText(0, 0, 0));
    }

    // Refreshes of an unchanged state restyle nothing; a change restyles.
    void refreshesRestyleOnlyOnChange()
    {
        Panel p;
        p.video.show(); // polished: a style sheet set now restyles
        p.show(spekEvent(QJsonArray{0.2, 0.5, 0.3}));
        // Made after the first event is shown, so that the styling of a new panel is not counted.
        brenvik::test::StyleChanges changes({p.detector.infoWidget(), p.detector.label()});
        for (int i = 0; i < 3; ++i)
            p.show(spekEvent(QJsonArray{0.2, 0.5, 0.3}));
        p.detector.updateInfoWidget();
        QCOMPARE(changes.count, 0);
        // Two red states in a row: the text has to follow the second although the frame's colour
        // stays as it was.
        p.show(spekEvent(QJsonArray{0.6, 0.2, 0.2}));
        p.show(spekEvent(QJsonArray{0.7, 0.2, 0.1}));
        QCOMPARE(p.detector.infoWidget()->styleSheet(), QString(red));
        QCOMPARE(p.detector.label()->text(), panelText(70, 20, 10));
        QVERIFY(changes.count > 0);
    }

    void archiveHidesForGood()
    {
        Panel p;
        p.show(spekEvent(QJsonArray{0.2, 0.5, 0.3}));
        QVERIFY(!p.detector.infoWidget()->isHidden());
        archivePlaybackFlag = true;
        p.detector.updateInfoWidget();
        QVERIFY(p.detector.infoWidget()->isHidden());
        archivePlaybackFlag = false;
        // The flag is down again and a fresh event is due, yet the panel stays hidden: hiding is
        // remembered by the detector, not read from the flag at each refresh.
        p.show(spekEvent(QJsonArray{0.5, 0.3, 0.2}));
        QVERIFY(p.detector.infoWidget()->isHidden());
        // A new detector, as a reopened stream makes, shows its panel again.
        Panel again;
        again.show(spekEvent(QJsonArray{0.5, 0.3, 0.2}));
        QVERIFY(!again.detector.infoWidget()->isHidden());
    }
};

QTEST_MAIN(TestSpekControl)
#include "tst_spekcontrol.moc"
