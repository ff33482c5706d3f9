// The mu-law encoder against G.711's decision values and libavcodec's
// pcm_mulaw decoder (a decoding oracle only).

#include "intercom/mulawencoder.h"
#include "player/audiotestsupport.h"
#include "support/testenvironment.h"

#include <QtTest>

#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The 16-bit samples libavcodec decodes from mu-law codes.
QVector<qint16> decodeWithLibavcodec(const QByteArray& codes)
{
    QVector<qint16> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    // Without the decoder the result is empty, and the size check in each caller fails.
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Raw mu-law carries no header, so rate and channel count have to be set before the codec is
    // opened.
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(packet, codes.size()) == 0) {
        memcpy(packet->data, codes.constData(), size_t(codes.size()));
        if (avcodec_send_packet(ctx, packet) == 0) {
            // One packet may come back as several frames, so frames are taken until none is left.
            // No flush is sent, since PCM decoding holds no samples back.
            while (avcodec_receive_frame(ctx, frame) == 0) {
                const auto* s = reinterpret_cast<const qint16*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i)
                    out.append(s[i]);
            }
        }
    }
    // Reached on failure too, so a codec that does not open leaks nothing.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return out;
}

// Low byte first, the order the encoder reads. -2 becomes FE FF; only the low 16 bits of a sample
// are kept.
QByteArray pcmOf(const std::vector<int>& samples)
{
    QByteArray pcm;
    for (int s : samples) {
        pcm.append(char(s & 0xFF));
        pcm.append(char((s >> 8) & 0xFF));
    }
    return pcm;
}

// G.711's mu-law decision values (14-bit magnitudes), scaled to 16 bits:
// the interval a magnitude falls in is the number of values at or below it.
std::vector<int> decisionValues()
{
    std::vector<int> values;
    // The first 16 values, scaled, are 4, 12, 20 and so on up to 124.
    for (int n = 1; n <= 16; ++n)
        values.push_back(4 * (2 * n - 1));              // 1, 3, ..., 31
    for (int segment = 1; segment < 8; ++segment) {
        // Each segment ends where the next one starts. Segment 1 starts at 31 with step 4 and runs
        // from 35 to 95, and segment 2 starts at 95 with step 8.
        const int start = (32 << segment) - 33;         // 31, 95, 223, ...
        const int step = 2 << segment;
        for (int n = 1; n <= 16; ++n)
            values.push_back(4 * (start + n * step)); // ..., 8159
    }
    return values;
}

} // namespace

class TestMuLawEncoder : public QObject
{
    Q_OBJECT

private slots:
    // Codes are stored inverted, so silence is 0xFF and the loudest positive sample is 0x80. The
    // top bit is clear for negative samples.
    void fixedPoints_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("code");
        QTest::newRow("zero") << 0 << 0xFF;
        QTest::newRow("minus one") << -1 << 0x7F;
        QTest::newRow("max") << 32767 << 0x80;
        QTest::newRow("min") << -32768 << 0x00;
        QTest::newRow("clip") << 32635 << 0x80;
        QTest::newRow("minus clip") << -32635 << 0x00;
        // The value must be clipped, not cut to 16 bits: 100000 would wrap to -31072 and get a
        // negative code.
        QTest::newRow("past 16 bits") << 100000 << 0x80;
        // The magnitude of this value does not fit in an int, so the encoder has to clip before it
        // negates.
        QTest::newRow("far below") << std::numeric_limits<int>::min() << 0x00;
    }
    void fixedPoints()
    {
        QFETCH(int, sample);
        QFETCH(int, code);
        QCOMPARE(int(linearToMuLaw(sample)), code);
    }

    // Goes through all 65536 samples but keeps only a count and the first mismatch, so a broken
    // encoder gives one readable message.
    void everyInputAgainstDecisionValues()
    {
        const std::vector<int> values = decisionValues();
        // The table is checked first: 8 segments of 16 values, the last being 4 * 8159 = 32636.
        QCOMPARE(int(values.size()), 128);
        QCOMPARE(values.back(), 32636);
        std::vector<int> samples;
        int mismatches = 0;
        QString first;
        for (int s = -32768; s <= 32767; ++s) {
            const int magnitude = std::abs(s);
            int interval = 0;
            // For 100 there are 13 values at or below it, from 4 to 100, so the interval is 13.
            // The expected code is 0xF2, and 0x72 for -100.
            while (interval < 128 && values[size_t(interval)] <= magnitude)
                ++interval;
            // Magnitudes from 32636 up pass all 128 values. Without the limit, 128 would spill
            // into the sign bit.
            interval = std::min(interval, 127);
            const int expected = 0xFF ^ ((s < 0 ? 0x80 : 0) | interval);
            if (linearToMuLaw(s) != expected && mismatches++ == 0)
                first = QStringLiteral("%1 -> %2, expected %3").arg(s).arg(linearToMuLaw(s)).arg(expected);
            samples.push_back(s);
        }
        QVERIFY2(mismatches == 0, qPrintable(first));
        // The buffer conversion gives the same codes, under both names.
        const QByteArray pcm = pcmOf(samples);
        const QByteArray codes = encodeMuLawBuffer(pcm);
        QCOMPARE(codes.size(), 65536);
        for (int i = 0; i < codes.size(); ++i) {
            // The cast is needed because a plain char may be signed, and codes from 0x80 up would
            // then compare as negative.
            if (quint8(codes.at(i)) != linearToMuLaw(samples[size_t(i)]))
                QFAIL(qPrintable(QStringLiteral("buffer differs at sample %1").arg(samples[size_t(i)])));
        }
        QCOMPARE(pcmToMuLaw(pcm), codes);
    }

    // Every decoded value must fall inside the interval of its own code, or encoding it would give
    // a neighbouring code.
    void encodesWhatItDecodes()
    {
        QByteArray all;
        for (int c = 0; c < 256; ++c)
            all.append(char(c));
        const QVector<qint16> decoded = decodeWithLibavcodec(all);
        QCOMPARE(decoded.size(), 256);
        for (int c = 0; c < 256; ++c) {
            // 0x7F is the negative zero: it decodes to 0, which encodes to 0xFF.
            const int expected = c == 0x7F ? 0xFF : c;
            QVERIFY2(linearToMuLaw(decoded[c]) == expected,
                     qPrintable(QStringLiteral("code %1 -> %2 -> %3").arg(c).arg(decoded[c]).arg(linearToMuLaw(decoded[c]))));
        }
    }

    // Each code takes two bytes of PCM, and an odd byte at the end is dropped: 5 bytes give 2
    // codes. At 8000 Hz, 20 ms is 160 samples or 320 bytes.
    void bufferSizes_data()
    {
        QTest::addColumn<int>("pcmBytes");
        QTest::addColumn<int>("codes");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("one byte") << 1 << 0;
        QTest::newRow("odd") << 5 << 2;
        QTest::newRow("20 ms") << 320 << 160;
    }
    void bufferSizes()
    {
        QFETCH(int, pcmBytes);
        QFETCH(int, codes);
        const QByteArray pcm(pcmBytes, '\x01');
        const QByteArray before = pcm;
        QCOMPARE(encodeMuLawBuffer(pcm).size(), codes);
        QCOMPARE(pcm, before);
        // Little-endian: 0x0101 is 257.
        if (codes > 0)
            QCOMPARE(quint8(encodeMuLawBuffer(pcm).at(0)), linearToMuLaw(257));
    }

    void toneKeepsPitchAndLevel()
    {
        std::vector<int> samples;
        // One second at half of full scale, 8 samples to a period. The phase of 0.3 keeps the
        // samples from falling exactly on the zero crossings and peaks.
        for (int i = 0; i < 8000; ++i)
            samples.push_back(int(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 1000 * i / 8000.0 + 0.3))));
        const QVector<qint16> decoded = decodeWithLibavcodec(encodeMuLawBuffer(pcmOf(samples)));
        QCOMPARE(decoded.size(), 8000);
        QByteArray pcm(reinterpret_cast<const char*>(decoded.constData()), decoded.size() * 2);
        const QVector<double> x = audiotest::channel(pcm, 1, 0);
        const double level = audiotest::toneAmplitude(x, 1000, 8000);
        QVERIFY2(std::abs(level - 0.5) < 0.01, qPrintable(QString::number(level)));
        // 2000 and 3000 Hz are harmonics of the tone, where distortion would gather; the other two
        // lie on either side of it.
        for (double other : {500.0, 1500.0, 2000.0, 3000.0})
            QVERIFY2(audiotest::toneAmplitude(x, other, 8000) < 0.01, qPrintable(QString::number(other)));
        // The RMS of a pure sine is its amplitude over the square root of 2, here about 0.354. It
        // takes in noise at every frequency, which the checks at single frequencies would miss.
        QVERIFY(std::abs(audiotest::rms(x) - 0.5 / std::sqrt(2.0)) < 0.01);
    }
};

BRENVIK_TEST_MAIN(TestMuLawEncoder)
#include "tst_mulawencoder.moc"
