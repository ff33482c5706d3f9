#pragma once

// Sound output of signed 16-bit little-endian interleaved samples in push
// mode: the writer asks how much the device takes now and writes no more, so
// it never blocks. The player reaches the sound device only through this
// layer, so that tests can see what was written and play against devices
// that are slow, blocked or missing.

#include <QByteArray>
#include <QMutex>

#include <functional>
#include <memory>

class QAudioOutput;
class QIODevice;
class QThread;

namespace brenvik::platform {

struct PcmFormat
{
    int sampleRate = 0;
    int channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    int bytesPerFrame() const { return channelCount * 2; }
    int bytesPerSecond() const { return sampleRate * bytesPerFrame(); }
    bool operator==(const PcmFormat& other) const
    {
        return sampleRate == other.sampleRate && channelCount == other.channelCount;
    }
    bool operator!=(const PcmFormat& other) const { return !(*this == other); }
};

// One output stream. Created, used and destroyed on one thread.
class AudioSink
{
public:
    virtual ~AudioSink() = default;
    // Opens the default output device for `format` with a buffer of
    // `bufferBytes`; false when no device takes the format (nothing plays).
    virtual bool start(const PcmFormat& format, int bufferBytes) = 0;
    // What the device takes now without blocking (0 before start()).
    virtual qint64 bytesFree() const = 0;
    // Writes at most `size` bytes; returns how many the device took.
    virtual qint64 write(const char* data, qint64 size) = 0;
    // How long a sample written now waits before it is heard: what the
    // output holds that is not played yet (microseconds, 0 before start()).
    virtual qint64 latencyUs() const = 0;
    virtual void stop() = 0;
};

using AudioSinkFactory = std::function<std::unique_ptr<AudioSink>()>;

// Qt Multimedia's QAudioOutput on the default output device.
class QtAudioSink : public AudioSink
{
public:
    QtAudioSink() = default;
    ~QtAudioSink() override;
    QtAudioSink(const QtAudioSink&) = delete;
    QtAudioSink& operator=(const QtAudioSink&) = delete;

    bool start(const PcmFormat& format, int bufferBytes) override;
    qint64 bytesFree() const override;
    qint64 write(const char* data, qint64 size) override;
    qint64 latencyUs() const override;
    void stop() override;

private:
    QAudioOutput* output_ = nullptr;
    QIODevice* device_ = nullptr;
    int bytesPerSecond_ = 0;
};

// Loads Qt's audio plugin and its sound-server connection on the calling
// thread. Call once on the GUI thread before any output is made elsewhere, so
// that they do not belong to a decoding thread that ends.
void prepareAudioOutput();

// A sink for the default device: the replacement factory's when one is set,
// else a QtAudioSink.
std::unique_ptr<AudioSink> createAudioSink();
// Replaces the sinks createAudioSink() makes; an empty factory restores Qt's.
void setAudioSinkFactory(AudioSinkFactory factory);

// A device for tests: records the format and every byte written, reports the
// free space the test sets, and remembers the threads its sinks were made
// and destroyed on. Safe to read from any thread while a sink writes.
class FakeAudioDevice : public std::enable_shared_from_this<FakeAudioDevice>
{
public:
    static std::shared_ptr<FakeAudioDevice> create();

    // Sinks writing into this device.
    AudioSinkFactory sinkFactory();

    // false: start() fails, as without a sound device (default true).
    void setFormatSupported(bool supported);
    // What every bytesFree() call reports: a device that played that much
    // since the last call. Negative (the default): the whole buffer.
    void setFreeBytes(qint64 bytes);
    // What every latencyUs() call reports (default 0).
    void setLatencyUs(qint64 micros);

    int sinksMade() const;
    int startCount() const;        // successful start() calls
    PcmFormat format() const;      // of the last successful start()
    int bufferBytes() const;
    QByteArray written() const;
    int writeCount() const;        // write() calls that took bytes
    int misalignedWrites() const;  // writes not a whole number of sample frames
    bool isStarted() const;        // started and not stopped or destroyed
    QThread* madeOn() const;
    QThread* destroyedOn() const;
    void clearWritten();

private:
    friend class FakeAudioSink;
    FakeAudioDevice() = default;

    mutable QMutex mutex_;
    bool supported_ = true;
    qint64 freeBytes_ = -1;
    qint64 latencyUs_ = 0;
    int sinksMade_ = 0;
    int startCount_ = 0;
    PcmFormat format_;
    int bufferBytes_ = 0;
    QByteArray written_;
    int writeCount_ = 0;
    int misalignedWrites_ = 0;
    bool started_ = false;
    QThread* madeOn_ = nullptr;
    QThread* destroyedOn_ = nullptr;
};

} // namespace brenvik::platform
