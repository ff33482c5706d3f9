#include "counting/trackkalmanfilter.h"

#include <QtTest>

using counting::TrackKalmanFilter;

namespace {

constexpr float TrackerStep = 0.2f;
constexpr float TrackerNoise = 0.5f;

} // namespace

class TestTrackKalmanFilter : public QObject
{
    Q_OBJECT

private slots:
    // Figures of the tracker's filter (dt 0.2, a 0.5); a wrong transition,
    // noise or starting covariance moves them past the tolerance.
    void followsAMeasurementThenCoasts()
    {
        TrackKalmanFilter filter({0, 0}, TrackerStep, TrackerNoise);
        QCOMPARE(filter.lastResult(), cv::Point2f(0, 0));

        const cv::Point2f first = filter.update({10, 0}, true);
        QVERIFY(qAbs(first.x - 5.1028f) < 1e-3f);
        QCOMPARE(first.y, 0.0f);
        QCOMPARE(filter.lastResult(), first);
        const float velocity = filter.state()[2];
        QVERIFY2(qAbs(velocity - 1.0774f) < 1e-3f, qPrintable(QString::number(velocity)));
        QCOMPARE(filter.state()[3], 0.0f);

        // Without a measurement the position follows the prediction, and the
        // measurement argument plays no part.
        const cv::Point2f second = filter.update({500, 500}, false);
        QVERIFY2(qAbs(second.x - 5.3183f) < 1e-3f, qPrintable(QString::number(second.x)));
        QCOMPARE(second.y, 0.0f);
        QVERIFY(qAbs(filter.state()[2] - velocity) < 1e-4f);

        const cv::Point2f third = filter.update({0, 0}, false);
        QVERIFY2(qAbs(third.x - 5.5338f) < 1e-3f, qPrintable(QString::number(third.x)));
        QVERIFY(qAbs(filter.state()[2] - velocity) < 1e-4f);
    }

    void staysWhereItIsMeasuredOrAtRest_data()
    {
        QTest::addColumn<bool>("measured");
        QTest::newRow("measured at its start") << true;
        QTest::newRow("coasting at rest") << false;
    }

    void staysWhereItIsMeasuredOrAtRest()
    {
        QFETCH(bool, measured);
        TrackKalmanFilter filter({100, 100}, TrackerStep, TrackerNoise);
        for (int step = 0; step < 5; ++step) {
            const cv::Point2f p = filter.update({100, 100}, measured);
            QVERIFY(qAbs(p.x - 100) < 1e-3f && qAbs(p.y - 100) < 1e-3f);
        }
        QVERIFY(qAbs(filter.state()[2]) < 1e-5f && qAbs(filter.state()[3]) < 1e-5f);
    }

    // A steadily moving object is caught up with: the estimate ends near the
    // object and the velocity near its own (5 px per step of 0.2, so 25).
    void learnsAConstantVelocity()
    {
        TrackKalmanFilter filter({0, 50}, TrackerStep, TrackerNoise);
        cv::Point2f p;
        for (int step = 1; step <= 200; ++step)
            p = filter.update({5.0f * step, 50.0f - 2.0f * step}, true);
        QVERIFY2(qAbs(p.x - 1000) < 1.0f && qAbs(p.y - (50 - 400)) < 1.0f,
                 qPrintable(QString("%1 %2").arg(p.x).arg(p.y)));
        QVERIFY(qAbs(filter.state()[2] - 25) < 0.5f);
        QVERIFY(qAbs(filter.state()[3] + 10) < 0.5f);
    }
};

QTEST_APPLESS_MAIN(TestTrackKalmanFilter)
#include "tst_trackkalmanfilter.moc"
