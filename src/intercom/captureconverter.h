#pragma once

// Brings captured blocks of whatever format the recording device gave to
// the intercoms' 8000 Hz mono signed 16-bit little-endian. A sample frame
// cut at a block's end waits for the next block.

#include <QAudioFormat>
#include <QByteArray>

struct SwrContext;

class CaptureConverter
{
public:
    CaptureConverter() = default;
    ~CaptureConverter();
    CaptureConverter(const CaptureConverter&) = delete;
    CaptureConverter& operator=(const CaptureConverter&) = delete;

    // The format every block after this call is in; forgets what waits.
    // False for a sample kind that cannot be converted (blocks then give
    // nothing).
    bool reset(const QAudioFormat& input);
    QByteArray convert(const QByteArray& block);

    static QAudioFormat targetFormat();

private:
    void release();

    QAudioFormat input_;
    bool passThrough_ = false;
    bool usable_ = false;
    int bytesPerFrame_ = 0;
    QByteArray pending_;
    SwrContext* swr_ = nullptr;
};
