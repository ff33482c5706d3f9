/*
 * Measures how loud a captured block is and paints that as a bar. microphoneLevel() decodes each
 * sample by its format, keeps the largest magnitude and scales it to 0..1; MicrophoneLevel stores
 * such a value and draws it at the next repaint. Only that number joins the two, and setLevel()
 * does not clamp it.
 */
#include "microphonelevel.h"

#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The magnitude of one sample, or -1 for a kind not measured.
template <typename T>
T readSample(const uchar* p, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<T>(p) : qFromLittleEndian<T>(p);
}

double sampleMagnitude(const uchar* p, int bits, QAudioFormat::SampleType type, bool big)
{
    switch (bits) {
    case 8:
        if (type == QAudioFormat::UnSignedInt)
            return *p;
        if (type == QAudioFormat::SignedInt)
            return std::abs(int(qint8(*p)));
        return 0;
    case 16:
        if (type == QAudioFormat::UnSignedInt)
            return readSample<quint16>(p, big);
        // Widened before abs(), so that -32768 has a positive counterpart; the 32-bit case uses
        // double for the same reason.
        if (type == QAudioFormat::SignedInt)
            return std::abs(int(readSample<qint16>(p, big)));
        return 0;
    case 32:
        if (type == QAudioFormat::UnSignedInt)
            return readSample<quint32>(p, big);
        if (type == QAudioFormat::SignedInt)
            return std::abs(double(readSample<qint32>(p, big)));
        if (type == QAudioFormat::Float) {
            // Read as an integer to put the bytes in order, then copied bit for bit into a float.
            // Full scale 1.0 becomes 2^31, in line with 32-bit integers.
            const quint32 bitsValue = readSample<quint32>(p, big);
            float f;
            std::memcpy(&f, &bitsValue, sizeof f);
            return std::fabs(double(f) * 2147483648.0);
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace

double microphoneLevel(const QByteArray& block, const QAudioFormat& format)
{
    const int bytesPerSample = format.sampleSize() / 8;
    const int bytesPerFrame = format.channelCount() * bytesPerSample;
    if (bytesPerSample <= 0 || bytesPerFrame <= 0)
        return 0;
    const bool big = format.byteOrder() == QAudioFormat::BigEndian;
    const auto* data = reinterpret_cast<const uchar*>(block.constData());
    const int frames = block.size() / bytesPerFrame;
    // A peak of 64 ends as about 0.5, and 127 or more as 1.
    double peak = 0;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < format.channelCount(); ++c) {
            const uchar* p = data + i * bytesPerFrame + c * bytesPerSample;
            peak = std::max(peak, sampleMagnitude(p, format.sampleSize(), format.sampleType(), big));
        }
    }
    // 127, not the 16-bit full scale: any sound of some strength fills the bar.
    return std::min(peak, 127.0) / 127.0;
}

MicrophoneLevel::MicrophoneLevel(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
}

void MicrophoneLevel::setLevel(double level)
{
    level_ = level;
    update();
}

void MicrophoneLevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::white);
    const QRect r = rect();
    // drawRect() outlines one pixel beyond the given size, so right and bottom, which are size
    // minus 1, put the line on the last pixels.
    painter.drawRect(r.left(), r.top(), r.right(), r.bottom());
    if (level_ == 0)
        return;
    // At 100 pixels wide and level 0.5 this is int(97 * 0.5), or 48.
    const int w = int((r.right() - r.left() - 2) * level_);
    painter.fillRect(r.left(), r.top() + 1, w, height() - 2, Qt::red);
}
