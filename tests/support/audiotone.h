#pragma once

// Shared pieces of the sound tests: a tone detector over captured 16-bit
// samples, and a test main that skips the static destructors of Qt's sound
// plugin.

#include "support/testenvironment.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace audiotest {

// One channel of interleaved 16-bit samples, scaled to -1..1.
inline QVector<double> channel(const QByteArray& pcm, int channels, int which)
{
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const int frames = pcm.size() / (2 * channels);
    QVector<double> out(frames);
    for (int i = 0; i < frames; ++i)
        out[i] = s[i * channels + which] / 32768.0;
    return out;
}

inline double rms(const QVector<double>& x)
{
    double sum = 0;
    for (double v : x)
        sum += v * v;
    return x.isEmpty() ? 0 : std::sqrt(sum / x.size());
}

// The amplitude of the `hz` component of `x` (Goertzel).
inline double toneAmplitude(const QVector<double>& x, double hz, double rate)
{
    if (x.isEmpty())
        return 0;
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / x.size();
}

} // namespace audiotest

// As BRENVIK_TEST_MAIN, but the process ends without static destructors:
// Qt 5.15's PulseAudio plugin can crash in them while its main loop still runs.
#define BRENVIK_AUDIO_TEST_MAIN(TestObject)                             \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        brenvik::test::prepareEnvironment();                            \
        QApplication app(argc, argv);                                   \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        const int rc = QTest::qExec(&tc, argc, argv);                   \
        std::fflush(nullptr);                                           \
        std::_Exit(rc);                                                 \
    }
