// The time an archive tile has played, taken from the stamps of its frames,
// and the schedule the archive tiles of a grid share.

#include "player/playbacksync.h"

#include <QtTest>

#include <vector>

Q_DECLARE_METATYPE(std::vector<double>)

class TestPlaybackSync : public QObject
{
    Q_OBJECT

private slots:
    void playedTime_data();
    void playedTime();
    void playedTimeStartsAgainAfterReset();
    void scheduleSharedByTiles_data();
    void scheduleSharedByTiles();
    void holdBack_data();
    void holdBack();
};

void TestPlaybackSync::playedTime_data()
{
    QTest::addColumn<std::vector<double>>("stamps");
    QTest::addColumn<std::vector<double>>("played");

    QTest::newRow("steady 25 fps from a large stamp")
        << std::vector<double>{90000, 90040, 90080, 90120}
        << std::vector<double>{0, 40, 80, 120};
    QTest::newRow("frames dropped to catch up count as played")
        << std::vector<double>{0, 40, 1040, 1080}
        << std::vector<double>{0, 40, 1040, 1080};
    QTest::newRow("a gap of the recording under the bound is played time")
        << std::vector<double>{0, 40, 5040, 5080}
        << std::vector<double>{0, 40, 5040, 5080};
    QTest::newRow("a small step back (B-frame order) is kept")
        << std::vector<double>{0, 80, 40, 120}
        << std::vector<double>{0, 80, 40, 120};
    QTest::newRow("clock set back: one frame interval")
        << std::vector<double>{100000, 100040, 10000, 10040}
        << std::vector<double>{0, 40, 80, 120};
    QTest::newRow("32-bit wrap of the stamps: one frame interval")
        << std::vector<double>{4294967255.0, 4294967295.0, 0, 40}
        << std::vector<double>{0, 40, 80, 120};
    QTest::newRow("clock set forward by a day: one frame interval")
        << std::vector<double>{0, 40, 86400040, 86400080}
        << std::vector<double>{0, 40, 80, 120};
    QTest::newRow("the interval held is the last ordinary one")
        << std::vector<double>{0, 40, 80, 1080, 1120, 1000000000}
        << std::vector<double>{0, 40, 80, 1080, 1120, 1160};
}

void TestPlaybackSync::playedTime()
{
    QFETCH(std::vector<double>, stamps);
    QFETCH(std::vector<double>, played);

    PlayedTime time;
    for (size_t i = 0; i < stamps.size(); ++i)
        QCOMPARE(time.advance(stamps[i]), played[i]);
}

void TestPlaybackSync::playedTimeStartsAgainAfterReset()
{
    PlayedTime time;
    time.advance(1000);
    time.advance(1040);
    time.reset();
    QCOMPARE(time.advance(500000), 0.0);
    QCOMPARE(time.advance(500040), 40.0);
}

void TestPlaybackSync::scheduleSharedByTiles_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("dueOfSecondUs");

    // The first tile opens at 12:00:00 at wall 1 s; a moment one second
    // later is due after a second of the archive at that speed.
    QTest::newRow("x1") << 1.0 << qint64(2000000);
    QTest::newRow("x1/16") << 0.0625 << qint64(17000000);
    QTest::newRow("x16") << 16.0 << qint64(1062500);
    QTest::newRow("no speed plays at x1") << 0.0 << qint64(2000000);
}

void TestPlaybackSync::scheduleSharedByTiles()
{
    QFETCH(double, speed);
    QFETCH(qint64, dueOfSecondUs);

    const qint64 noonMs = 1700000000000;
    PlaybackSync sync(speed);
    QVERIFY(!sync.isFixed());

    QCOMPARE(sync.dueAt(noonMs, 1000000), qint64(1000000));
    QVERIFY(sync.isFixed());
    // A tile whose stream starts later, or at a later key frame, does not
    // move the schedule: its moments are due where the first tile's are.
    QCOMPARE(sync.dueAt(noonMs + 1000, 9000000), dueOfSecondUs);
    QCOMPARE(sync.dueAt(noonMs, 9000000), qint64(1000000));
}

void TestPlaybackSync::holdBack_data()
{
    // Hold-backs asked for in turn (us), the hold-back after each.
    QTest::addColumn<QList<qint64>>("asked");
    QTest::addColumn<QList<qint64>>("heldBack");

    QTest::newRow("one late tile") << QList<qint64>{450000} << QList<qint64>{450000};
    QTest::newRow("two tiles late together move it once")
        << QList<qint64>{450000, 450000} << QList<qint64>{450000, 450000};
    QTest::newRow("never earlier again") << QList<qint64>{450000, 200000} << QList<qint64>{450000, 450000};
    QTest::newRow("later tiles add up to the bound")
        << QList<qint64>{450000, 1500000, 2600000} << QList<qint64>{450000, 1500000, PlaybackSync::MaxHoldBackUs};
}

void TestPlaybackSync::holdBack()
{
    QFETCH(QList<qint64>, asked);
    QFETCH(QList<qint64>, heldBack);

    const qint64 noonMs = 1700000000000;
    PlaybackSync sync(0.25);
    sync.dueAt(noonMs, 1000000);
    for (int i = 0; i < asked.size(); ++i) {
        QCOMPARE(sync.holdBackTo(asked.at(i)), heldBack.at(i));
        QCOMPARE(sync.heldBackUs(), heldBack.at(i));
        // Every moment moves with it, at the grid's speed.
        qint64 included = -1;
        QCOMPARE(sync.dueAt(noonMs + 1000, 0, &included), 1000000 + 4000000 + heldBack.at(i));
        QCOMPARE(included, heldBack.at(i));
    }
}

QTEST_GUILESS_MAIN(TestPlaybackSync)
#include "tst_playbacksync.moc"
