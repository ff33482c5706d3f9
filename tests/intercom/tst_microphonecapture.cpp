// The microphone's level arithmetic and bar, the device report in the API
// trace, the conversion of captured blocks to 8000 Hz mono, and the
// recorder's file operations.

#include "intercom/audiocapture.h"
#include "intercom/captureconverter.h"
#include "intercom/microphonelevel.h"
#include "intercom/mulawencoder.h"
#include "intercom/recording.h"
#include "platform/audiosource.h"
#include "service/apitrace.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

// The default byte order matches that of s16(); a test that passes `big` there has to pass
// BigEndian here too.
QAudioFormat pcmFormat(int rate, int channels, int bits, QAudioFormat::SampleType type,
                       QAudioFormat::Endian order = QAudioFormat::LittleEndian)
{
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleSize(bits);
    f.setCodec(QStringLiteral("audio/pcm"));
    f.setByteOrder(order);
    f.setSampleType(type);
    return f;
}

// The order is written out explicitly, so the bytes are the same on any host. The sample -64, for
// example, becomes C0 FF, or FF C0 with `big` set.
QByteArray s16(const QVector<qint16>& samples, bool big = false)
{
    QByteArray out(samples.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < samples.size(); ++i) {
        if (big)
            qToBigEndian(samples[i], out.data() + 2 * i);
        else
            qToLittleEndian(samples[i], out.data() + 2 * i);
    }
    return out;
}

// Copies the floats in the host's byte order, which agrees with the default of pcmFormat() on a
// little-endian host.
QByteArray f32(const QVector<float>& samples)
{
    QByteArray out(samples.size() * 4, Qt::Uninitialized);
    std::memcpy(out.data(), samples.constData(), out.size());
    return out;
}

// A 1 kHz sine, interleaved into `channels`, 16-bit little-endian.
QByteArray sine(int rate, int channels, int frames, double amplitude = 8000)
{
    QVector<qint16> s;
    // All channels of a frame get the same value, so averaging them into mono would keep the
    // amplitude.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s.append(qint16(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / rate))));
    return s16(s);
}

// The amplitude of one frequency as a fraction of full scale, found with the Goertzel recurrence
// instead of a full transform. It expects mono 16-bit samples in host order. A sine of amplitude
// 8000 gives about 8000 / 32768 = 0.244 at its own frequency.
double toneAt(const QByteArray& pcm, double hz, double rate)
{
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    // An odd last byte is lost in the division and is not read.
    const int n = pcm.size() / 2;
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double v = s[i] / 32768.0 + coeff * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    // Rounding can push the power slightly below zero, and the square root would then be NaN,
    // hence the max. The factor 2 / n turns the sum into a peak amplitude, and an empty block
    // gives 0 instead of a division by zero.
    return n ? 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / n : 0;
}

} // namespace

// No case needs a real device: the blocks come from the helpers above, and the case that opens an
// input is given a fake microphone.
class TestMicrophoneCapture : public QObject
{
    Q_OBJECT

private slots:
    // The level is the largest magnitude in the block divided by 127, with 1.0 as the ceiling. The
    // peak of 3, -100 and 50 is 100, which gives 100 / 127.
    void levels_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QAudioFormat>("format");
        QTest::addColumn<double>("level");
        const auto mono16 = pcmFormat(8000, 1, 16, QAudioFormat::SignedInt);
        QTest::newRow("peak 100") << s16({3, -100, 50}) << mono16 << 100.0 / 127;
        // 5000 / 127 would be about 39, so this row shows the ceiling.
        QTest::newRow("peak 5000") << s16({5000, 20}) << mono16 << 1.0;
        QTest::newRow("empty") << QByteArray() << mono16 << 0.0;
        // Two frames of two samples. The peak of 90 is in the second channel; measuring the first
        // channel alone would give 2 / 127.
        QTest::newRow("two channels, the second one loud")
            << s16({1, 60, 2, -90}) << pcmFormat(8000, 2, 16, QAudioFormat::SignedInt) << 90.0 / 127;
        // Read in the wrong order, FF C0 would be -16129 instead of -64, and the level would be
        // 1.0.
        QTest::newRow("big-endian") << s16({-64}, true)
                                    << pcmFormat(8000, 1, 16, QAudioFormat::SignedInt, QAudioFormat::BigEndian)
                                    << 64.0 / 127;
        // 2^-26 of full scale is 32 in the 32-bit range.
        QTest::newRow("float") << f32({0.0f, -float(std::ldexp(1.0, -26))})
                               << pcmFormat(8000, 1, 32, QAudioFormat::Float) << 32.0 / 127;
        // Unsigned bytes count from 0, not from the midpoint 128: the peak of 16 and 32 is 32.
        // Measured from the midpoint, 0x10 would give 112.
        QTest::newRow("8-bit unsigned") << QByteArray("\x10\x20", 2) << pcmFormat(8000, 1, 8, QAudioFormat::UnSignedInt)
                                        << 32.0 / 127;
        // The sample 1000 would reach the ceiling if it were measured, so the 0 comes from the
        // sample type.
        QTest::newRow("unknown kind") << s16({1000}) << pcmFormat(8000, 1, 16, QAudioFormat::Unknown) << 0.0;
        // Six bytes are two whole 24-bit samples, so the 0 comes from the sample size and not from
        // a block that is too short.
        QTest::newRow("24-bit") << QByteArray(6, '\x7f') << pcmFormat(8000, 1, 24, QAudioFormat::SignedInt) << 0.0;
        // The third byte is half a sample. Reading it as a whole one would run past the end of the
        // block.
        QTest::newRow("a cut frame is not measured") << s16({10}) + QByteArray(1, '\x7f') << mono16 << 10.0 / 127;
    }
    void levels()
    {
        QFETCH(QByteArray, block);
        QFETCH(QAudioFormat, format);
        QFETCH(double, level);
        // QCOMPARE compares doubles with a small relative tolerance, so quotients such as 100.0 /
        // 127 need not match to the last bit.
        QCOMPARE(microphoneLevel(block, format), level);
    }

    // The widget is drawn into an image with grab(), without being shown, and its pixels are
    // counted by colour. The counts hold only for the fixed size of 150 by 20.
    void barDrawsTheLevel()
    {
        MicrophoneLevel bar;
        bar.setFixedSize(150, 20);
        QPalette palette = bar.palette();
        // A black background cannot be counted as part of the white frame or the red bar.
        palette.setColor(QPalette::Window, Qt::black);
        bar.setPalette(palette);
        const auto count = [](const QImage& image, QRgb colour) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    n += image.pixel(x, y) == colour;
            return n;
        };
        bar.setLevel(0);
        // In RGB32 each pixel reads back as opaque, so it can be compared directly with a qRgb()
        // value.
        QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(count(image, qRgb(255, 0, 0)), 0);
        // The white frame all round: 2 * 150 + 2 * 18.
        QCOMPARE(count(image, qRgb(255, 255, 255)), 336);

        bar.setLevel(1);
        image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The full bar covers columns 0 to 146 and rows 1 to 18. It paints over the left side of
        // the frame and leaves the top, bottom and right sides visible.
        QCOMPARE(count(image, qRgb(255, 0, 0)), 147 * 18);
        QCOMPARE(image.pixel(0, 1), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(146, 18), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(147, 10), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(149, 10), qRgb(255, 255, 255));
    }

    // The device's report, and the nearest format when it does not take ours.
    void deviceReportInTheTrace()
    {
        auto mic = brenvik::platform::FakeMicrophone::create();
        mic->setDeviceNames(QStringLiteral("Built-in"), {QStringLiteral("USB headset")});
        // The only format the fake takes is 44100 Hz stereo, which forces the fallback to the
        // nearest format; `format` must then report what was really chosen.
        mic->setOnlyFormat(pcmFormat(44100, 2, 16, QAudioFormat::SignedInt));
        brenvik::platform::setAudioSourceFactory(mic->sourceFactory());
        // The trace may already hold lines from before, so only those added after this point are
        // compared.
        const int before = apiTraceLines().size();
        QObject parent;
        QAudioFormat format;
        QVERIFY(createAudioInput(&parent, &format));
        // The fake is taken out before the comparisons, because a failing QCOMPARE returns and
        // would leave it installed for later cases.
        brenvik::platform::setAudioSourceFactory({});
        QCOMPARE(format.sampleRate(), 44100);
        QCOMPARE(format.channelCount(), 2);
        QStringList texts;
        // Keeps the text from the third " - " field to the end of the line, so the expected list
        // needs only the messages themselves.
        for (const QString& line : apiTraceLines().mid(before))
            texts.append(line.section(QStringLiteral(" - "), 2));
        // The order counts as well: device names, then what the default device supports, then the
        // fallback and the format chosen. Byte order and sample type appear as QAudioFormat enum
        // values, 1 being LittleEndian and SignedInt.
        const QStringList expected = {
            "PlayAudioDialog, Default audio device name Built-in",
            "PlayAudioDialog, availableDevices devices: ",
            "PlayAudioDialog, USB headset",
            "PlayAudioDialog: Default audio device supported codecs: audio/pcm",
            "PlayAudioDialog: Default audio device supported sample rate: 8000",
            "PlayAudioDialog: Default audio device supported sample rate: 44100",
            "PlayAudioDialog: Default audio device supported sample size: 16",
            "PlayAudioDialog: Default audio device supported byte order: 1",
            "PlayAudioDialog: Default audio device supported sample type: 1",
            "PlayAudioDialog, Default format not supported, trying to use the nearest",
            "PlayAudioDialog, format: Sample rate 44100, chanels 2, sample size 16, codec audio/pcm",
        };
        QCOMPARE(texts, expected);
    }

    // A 44.1 kHz stereo capture reaches the intercoms as 8000 Hz mono.
    void convertsToIntercomFormat()
    {
        CaptureConverter converter;
        QVERIFY(converter.reset(pcmFormat(44100, 2, 16, QAudioFormat::SignedInt)));
        QByteArray out;
        // One second of sound, fed in ten blocks of 4410 frames at 4 bytes each. The converter has
        // to carry its state from block to block, or the joins would disturb the tone.
        const QByteArray second = sine(44100, 2, 44100);
        for (int at = 0; at < second.size(); at += 4410 * 4)
            out += converter.convert(second.mid(at, 4410 * 4));
        // The count need not be exactly 8000, since a resampler can still hold some samples in its
        // filter when the input ends.
        QVERIFY2(std::abs(out.size() / 2 - 8000) <= 64, qPrintable(QString::number(out.size())));
        // Skips the first 800 samples, where the filter is still settling, and takes the next
        // 4000, which are 500 whole periods of the tone.
        const QByteArray steady = out.mid(1600, 8000);
        // The input has an amplitude of about 0.244, so 0.15 leaves room for the gain of the
        // stereo mix. The check at 2000 Hz would show a strong second harmonic.
        QVERIFY(toneAt(steady, 1000, 8000) > 0.15);
        QVERIFY(toneAt(steady, 2000, 8000) < 0.02);

        // Already in the form: unchanged.
        QVERIFY(converter.reset(CaptureConverter::targetFormat()));
        // The converter has just been resampling, so getting the tone back unchanged also shows
        // that reset() drops the earlier setup.
        const QByteArray tone = sine(8000, 1, 800);
        QCOMPARE(converter.convert(tone), tone);
        // A sample type swresample does not read: nothing, rather than noise.
        QVERIFY(!converter.reset(pcmFormat(8000, 1, 16, QAudioFormat::UnSignedInt)));
        // After a failed reset() the converter gives an empty result and does not go on with the
        // format it had before.
        QCOMPARE(converter.convert(tone), QByteArray());
    }

    // A block cut at an odd byte: the cut sample waits for the next block.
    void splitBlockEncodesLikeTheWhole_data()
    {
        // The first row needs no conversion and the second needs both mixing and resampling, so
        // the cut is tried on either path.
        QTest::addColumn<QAudioFormat>("format");
        QTest::newRow("8000 mono") << CaptureConverter::targetFormat();
        QTest::newRow("16000 stereo") << pcmFormat(16000, 2, 16, QAudioFormat::SignedInt);
    }
    void splitBlockEncodesLikeTheWhole()
    {
        QFETCH(QAudioFormat, format);
        const QByteArray pcm = sine(format.sampleRate(), format.channelCount(), 1601);
        CaptureConverter whole, split;
        QVERIFY(whole.reset(format));
        QVERIFY(split.reset(format));
        // The uncut run gives the expected codes, so any delay in the resampler is the same on
        // both sides and needs no allowance.
        const QByteArray expected = encodeMuLawBuffer(whole.convert(pcm));
        // In mono this is 500 samples and one byte; in stereo it is 250 frames of 4 bytes and one
        // byte.
        const int cut = 1001;   // odd: inside a sample
        QByteArray got = split.convert(pcm.left(cut));
        got += split.convert(pcm.mid(cut));
        got = encodeMuLawBuffer(got);
        QCOMPARE(got, expected);
    }

    // The result is the number of PCM bytes written, -1 when the source cannot be opened, or -2
    // when the target cannot.
    void wavFile()
    {
        QTemporaryDir dir;
        const QString pcm = dir.filePath(QStringLiteral("in.pcm"));
        const QString wav = dir.filePath(QStringLiteral("out.wav"));
        QFile in(pcm);
        QVERIFY(in.open(QIODevice::WriteOnly));
        // One second of 8000 Hz mono at 2 bytes a sample.
        in.write(QByteArray(16000, '\x11'));
        in.close();
        // Read-only is enough for the source.
        QVERIFY(in.setPermissions(QFileDevice::ReadOwner));
        QCOMPARE(writeWavFile(pcm, wav), qint64(16000));
        QFile out(wav);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray bytes = out.readAll();
        QCOMPARE(bytes.size(), 16044);
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out the first 8 bytes of the file: 16044 - 8 = 16036.
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), 16036u);
        QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 24), 8000u);
        // The byte rate, 8000 samples times 2 bytes.
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 28), 16000u);
        QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), 16000u);
        QCOMPARE(bytes.mid(44), QByteArray(16000, '\x11'));

        const QString missing = dir.filePath(QStringLiteral("missing.pcm"));
        QCOMPARE(writeWavFile(missing, wav), qint64(-1));
        // A source opened for writing would have been created by the attempt; a failed call must
        // leave nothing behind.
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(writeWavFile(pcm, dir.filePath(QStringLiteral("no/such/dir.wav"))), qint64(-2));
    }

    void encodeFile()
    {
        QTemporaryDir dir;
        const QString pcm = dir.filePath(QStringLiteral("in.pcm"));
        const QString target = dir.filePath(QStringLiteral("out.ul"));
        // 801 bytes: 400 whole samples, and half a sample that gets no code.
        const QByteArray tone = sine(8000, 1, 400) + QByteArray(1, '\x01');
        QFile in(pcm);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(tone);
        in.close();
        QVERIFY(in.setPermissions(QFileDevice::ReadOwner));
        encodeFileToMuLaw(pcm, target);
        QFile out(target);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // The file version must give the same codes as the buffer version, however it reads its
        // input.
        QCOMPARE(out.readAll(), encodeMuLawBuffer(tone));

        const QString missing = dir.filePath(QStringLiteral("missing.pcm"));
        encodeFileToMuLaw(missing, dir.filePath(QStringLiteral("never.ul")));
        QVERIFY(!QFile::exists(missing));
        // No target may appear either, so the source has to be opened before the target is
        // created.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("never.ul"))));
    }
};

BRENVIK_TEST_MAIN(TestMicrophoneCapture)
#include "tst_microphonecapture.moc"
