// Opening video decoders for FLV codec ids, and the GPU fallback: there is
// no CUDA device on the machines these tests run on, so a wanted GPU gives
// the software decoder, one trace line per stream, and a remembered failure.

#include "support/testenvironment.h"

#include "service/settings.h"
#include "service/settingskeys.h"
#include "player/hardwaredecoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

class TestHardwareDecoding : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        brenvik::test::clearSettings();
        hwdecoding::resetForTests();
    }

    void softwareDecoderByCodecId_data()
    {
        QTest::addColumn<int>("codecId");
        QTest::addColumn<QString>("name");
        QTest::newRow("7 AVC") << 7 << "h264";
        QTest::newRow("10 HEVC") << 10 << "hevc";
        QTest::newRow("12 HEVC") << 12 << "hevc";
        QTest::newRow("2 other") << 2 << "h264";
    }
    void softwareDecoderByCodecId()
    {
        QFETCH(int, codecId);
        QFETCH(QString, name);
        QStringList trace;
        hwdecoding::OpenedDecoder opened =
            hwdecoding::openVideoDecoder(codecId, false, [&](const QString& line) { trace << line; });
        QVERIFY(opened.context);
        QCOMPARE(opened.name, name);
        QVERIFY(!opened.gpu);
        QVERIFY(trace.isEmpty());
        QVERIFY(!hwdecoding::gpuFailed());
        avcodec_free_context(&opened.context);
    }

    void gpuFallsBackToSoftwareAndRemembers()
    {
        QStringList trace;
        auto record = [&](const QString& line) { trace << line; };
        hwdecoding::OpenedDecoder first = hwdecoding::openVideoDecoder(7, true, record);
        QVERIFY(first.context);
        QVERIFY(!first.gpu);
        QCOMPARE(first.name, QStringLiteral("h264"));
        QCOMPARE(trace.size(), 1);
        QVERIFY2(trace[0].startsWith("GPU decoding unavailable, software decoding: "), qPrintable(trace[0]));
        QVERIFY(hwdecoding::gpuFailed());
        const QString why = hwdecoding::gpuFailure();
        QVERIFY(!why.isEmpty());
        QVERIFY(!hwdecoding::cudaDevice());

        // The next stream does not try again and says so once as well.
        hwdecoding::OpenedDecoder second = hwdecoding::openVideoDecoder(10, true, record);
        QVERIFY(second.context);
        QCOMPARE(second.name, QStringLiteral("hevc"));
        QCOMPARE(trace.size(), 2);
        QVERIFY(trace[1].endsWith(why));
        avcodec_free_context(&first.context);
        avcodec_free_context(&second.context);
    }

    void gpuIsWantedByTheOptionOrTheSetting()
    {
        QVERIFY(hwdecoding::isWanted(1));
        QVERIFY(!hwdecoding::isWanted(-1));
        QVERIFY(!hwdecoding::isWanted(0));
        setSettingBool(keys::UseHwaccel, true);
        QVERIFY(hwdecoding::isWanted(-1));
    }
};

BRENVIK_TEST_MAIN(TestHardwareDecoding)
#include "tst_hardwaredecoding.moc"
