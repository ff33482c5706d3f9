/*
 * Turns captured blocks into the intercom format, either by handing them on unchanged or through
 * swresample. reset() fixes the input format and picks the path; until it has succeeded, convert()
 * gives nothing. convert() joins each block to the bytes left from the last one, takes the whole
 * frames, swaps big-endian samples and resamples. The resampler keeps state between blocks, so
 * blocks have to arrive in order and belong to one stream.
 */
#include "captureconverter.h"

#include <QDebug>
#include <QtEndian>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

// Packed formats only, since Qt delivers the channels interleaved in one buffer. NONE makes
// reset() refuse, as for 24-bit or signed 8-bit samples.
AVSampleFormat sampleFormatOf(const QAudioFormat& f)
{
    if (f.sampleSize() == 8 && f.sampleType() == QAudioFormat::UnSignedInt)
        return AV_SAMPLE_FMT_U8;
    if (f.sampleSize() == 16 && f.sampleType() == QAudioFormat::SignedInt)
        return AV_SAMPLE_FMT_S16;
    if (f.sampleSize() == 32 && f.sampleType() == QAudioFormat::SignedInt)
        return AV_SAMPLE_FMT_S32;
    if (f.sampleSize() == 32 && f.sampleType() == QAudioFormat::Float)
        return AV_SAMPLE_FMT_FLT;
    return AV_SAMPLE_FMT_NONE;
}

// swresample reads native (little-endian) samples.
void swapToLittleEndian(QByteArray& data, int bytesPerSample)
{
    char* p = data.data();
    // Reversing the bytes of each sample works for any width: 12 34 becomes 34 12. A tail shorter
    // than a sample is left alone.
    for (int i = 0; i + bytesPerSample <= data.size(); i += bytesPerSample)
        std::reverse(p + i, p + i + bytesPerSample);
}

} // namespace

CaptureConverter::~CaptureConverter()
{
    release();
}

QAudioFormat CaptureConverter::targetFormat()
{
    QAudioFormat f;
    f.setSampleRate(8000);
    f.setChannelCount(1);
    f.setSampleSize(16);
    f.setCodec(QStringLiteral("audio/pcm"));
    f.setByteOrder(QAudioFormat::LittleEndian);
    f.setSampleType(QAudioFormat::SignedInt);
    return f;
}

void CaptureConverter::release()
{
    swr_free(&swr_);
}

bool CaptureConverter::reset(const QAudioFormat& input)
{
    release();
    input_ = input;
    // Leftover bytes of the old format would shift every frame of the new one.
    pending_.clear();
    usable_ = false;
    bytesPerFrame_ = input.channelCount() * input.sampleSize() / 8;
    const QAudioFormat target = targetFormat();
    passThrough_ = input.sampleRate() == target.sampleRate() && input.channelCount() == 1
        && input.sampleSize() == 16 && input.sampleType() == QAudioFormat::SignedInt
        && input.byteOrder() == QAudioFormat::LittleEndian;
    if (passThrough_) {
        usable_ = true;
        return true;
    }
    const AVSampleFormat inFormat = sampleFormatOf(input);
    if (inFormat == AV_SAMPLE_FMT_NONE || input.sampleRate() <= 0 || input.channelCount() <= 0 || bytesPerFrame_ <= 0) {
        qDebug() << "capture: no conversion from" << input;
        return false;
    }
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, input.channelCount());
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
    const int rc = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_S16, target.sampleRate(), &inLayout, inFormat,
                                       input.sampleRate(), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || swr_init(swr_) < 0) {
        qDebug() << "capture: resampler does not open for" << input;
        release();
        return false;
    }
    usable_ = true;
    return true;
}

QByteArray CaptureConverter::convert(const QByteArray& block)
{
    if (!usable_ || bytesPerFrame_ <= 0)
        return QByteArray();
    pending_.append(block);
    // Integer division rounds down to whole frames: with 4-byte frames, 10 pending bytes give 8
    // now and leave 2.
    const int whole = pending_.size() / bytesPerFrame_ * bytesPerFrame_;
    QByteArray frames = pending_.left(whole);
    pending_.remove(0, whole);
    if (passThrough_ || frames.isEmpty())
        return frames;
    if (input_.byteOrder() == QAudioFormat::BigEndian && input_.sampleSize() > 8)
        swapToLittleEndian(frames, input_.sampleSize() / 8);
    const int inCount = frames.size() / bytesPerFrame_;
    // An upper bound that also counts samples still inside the resampler; the true count comes
    // from swr_convert() below. 480 stereo frames at 48000 Hz make about 80 samples, or 160 bytes.
    const int outMax = swr_get_out_samples(swr_, inCount);
    if (outMax <= 0)
        return QByteArray();
    QByteArray out(outMax * 2, Qt::Uninitialized);
    auto* outPtr = reinterpret_cast<uint8_t*>(out.data());
    const auto* inPtr = reinterpret_cast<const uint8_t*>(frames.constData());
    const int got = swr_convert(swr_, &outPtr, outMax, &inPtr, inCount);
    if (got < 0)
        return QByteArray();
    out.resize(got * 2);
    return out;
}
