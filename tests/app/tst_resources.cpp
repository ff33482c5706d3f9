// The embedded resource tree: every picture at its size, and the notification sound.

#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>

namespace {

struct Entry {
    const char* name;
    int width;
    int height;
};

const Entry kPictures[] = {
    {"app-icon.png", 34, 34},
    {"logo.png", 200, 33},
    {"down-arrow_blk.png", 8, 8},
    {"1x1.png", 48, 48},
    {"1x2.png", 48, 48},
    {"2x2.png", 48, 48},
    {"3x3.png", 48, 48},
    {"4x4.png", 48, 48},
    {"4x4_3x3.png", 48, 48},
    {"5x4.png", 48, 48},
    {"5x5.png", 48, 48},
    {"6x5.png", 48, 48},
    {"6x6.png", 48, 48},
    {"reload-second-screen.png", 50, 50},
    {"up-chevron.png", 16, 16},
    {"down-chevron.png", 16, 16},
    {"dropdown-arrow.png", 32, 17},
    {"up-arrow.png", 8, 8},
    {"down-arrow.png", 8, 8},
    {"status-motion-on-icon.png", 12, 12},
    {"status-motion-off-icon.png", 12, 12},
    {"list-button.png", 16, 16},
    {"analytics-button.png", 16, 16},
    {"audio-button.png", 16, 16},
    {"fullscreen-button.png", 16, 16},
    {"key-button.png", 16, 16},
    {"mute-button.png", 16, 16},
    {"snapshot-button.png", 16, 16},
    {"ticker-button.png", 16, 16},
    {"edit-button.png", 160, 160},
    {"ptz-up-icon.png", 16, 16},
    {"ptz-down-icon.png", 16, 16},
    {"ptz-left-icon.png", 16, 16},
    {"ptz-right-icon.png", 16, 16},
    {"plus-button.png", 16, 16},
    {"minus-button.png", 16, 16},
    {"download-button.png", 24, 24},
    {"events-button.png", 128, 128},
    {"help-button.png", 16, 16},
    {"intercom-button.png", 226, 226},
    {"left-arrow.png", 16, 16},
    {"right-arrow.png", 16, 16},
    {"left-double-chevron.png", 32, 32},
    {"right-double-chevron.png", 32, 32},
    {"map-button.png", 16, 16},
    {"ratio-icon.png", 24, 24},
    {"settings_button.png", 127, 119},
    {"play-icon.png", 24, 24},
    {"pause-icon.png", 25, 24},
    {"right-arrow-2.png", 8, 10},
    {"speed-up-button.png", 16, 16},
    {"speed-down-button.png", 16, 16},
    {"bell-button.png", 128, 128},
    {"close-button.png", 128, 128},
    {"fire-normal.png", 129, 42},
    {"fire-warning.png", 222, 42},
    {"fire-fire.png", 244, 42},
    {"smoke-normal.png", 121, 42},
    {"smoke-warning.png", 206, 42},
    {"smoke-smoke.png", 234, 42},
    {"loudsound-normal.png", 213, 42},
    {"loudsound-loudsound.png", 168, 42},
    {"sabotage-normal.png", 156, 42},
    {"sabotage-warning.png", 242, 42},
    {"sabotage-sabotage.png", 273, 42},
};

const char kSound[] = "beep.wav";

} // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void picture_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        for (const Entry& e : kPictures)
            QTest::newRow(e.name) << QStringLiteral(":/images/") + QLatin1String(e.name) << QSize(e.width, e.height);
    }
    void picture()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        QVERIFY(image.hasAlphaChannel());

        image = image.convertToFormat(QImage::Format_ARGB32);
        int drawn = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) > 0)
                    ++drawn;
                colours.insert(line[x]);
            }
        }
        // Something is drawn, it does not fill the picture with one colour.
        QVERIFY2(drawn > 0, "blank picture");
        QVERIFY2(colours.size() > 1, "a single colour");
    }

    // The table above is the whole tree: nothing listed is missing, nothing unlisted is shipped.
    void treeMatchesList()
    {
        QSet<QString> expected{QLatin1String(kSound)};
        for (const Entry& e : kPictures)
            expected.insert(QLatin1String(e.name));
        const QStringList files = QDir(QStringLiteral(":/images")).entryList(QDir::Files);
        QCOMPARE(QSet<QString>(files.begin(), files.end()), expected);
    }

    void beepIsShortMonoPcm()
    {
        QFile f(QStringLiteral(":/images/") + QLatin1String(kSound));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray wav = f.readAll();
        QVERIFY(wav.size() > 44);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(wav.size() - 8));
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));

        // Walk the chunks for "fmt " and "data".
        QByteArray fmt, data;
        int pos = 12;
        while (pos + 8 <= wav.size()) {
            const QByteArray id = wav.mid(pos, 4);
            const quint32 len = qFromLittleEndian<quint32>(wav.constData() + pos + 4);
            QVERIFY2(pos + 8 + qint64(len) <= wav.size(), "chunk runs past the file");
            if (id == "fmt ")
                fmt = wav.mid(pos + 8, int(len));
            else if (id == "data")
                data = wav.mid(pos + 8, int(len));
            pos += 8 + int(len) + int(len & 1);
        }
        QVERIFY(fmt.size() >= 16);
        const char* p = fmt.constData();
        QCOMPARE(qFromLittleEndian<quint16>(p), quint16(1));          // PCM
        QCOMPARE(qFromLittleEndian<quint16>(p + 2), quint16(1));      // channels
        QCOMPARE(qFromLittleEndian<quint32>(p + 4), quint32(11025));  // samples per second
        QCOMPARE(qFromLittleEndian<quint32>(p + 8), quint32(11025));  // bytes per second
        QCOMPARE(qFromLittleEndian<quint16>(p + 12), quint16(1));     // block align
        QCOMPARE(qFromLittleEndian<quint16>(p + 14), quint16(8));     // bits per sample

        const double seconds = data.size() / 11025.0;
        QVERIFY2(seconds > 0.4 && seconds < 0.6, qPrintable(QString::number(seconds)));

        // Audible, and it starts and ends at the silent level 128 (no click).
        int lo = 255, hi = 0;
        for (char c : data) {
            lo = std::min(lo, int(quint8(c)));
            hi = std::max(hi, int(quint8(c)));
        }
        QVERIFY2(hi - lo > 64, qPrintable(QStringLiteral("range %1..%2").arg(lo).arg(hi)));
        QVERIFY(std::abs(int(quint8(data.front())) - 128) <= 2);
        QVERIFY(std::abs(int(quint8(data.back())) - 128) <= 2);
    }
};

BRENVIK_TEST_MAIN(TestResources)
#include "tst_resources.moc"
