/*
 * Plays PCM through a QAudioOutput in push mode, or records it in an in-memory device for tests.
 * createAudioSink() picks between the two through a replaceable factory. In both sinks start()
 * must succeed first: until then the free space, the bytes taken and the latency are all 0. The
 * fake sinks share one FakeAudioDevice with the test, and its mutex guards what both sides touch.
 */
#include "platform/audiosink.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QDebug>
#include <QThread>

#include <algorithm>

namespace brenvik::platform {

namespace {

// Guards replacementFactory, which may be set on one thread while a sink is created on another.
QMutex factoryMutex;
AudioSinkFactory replacementFactory;

QAudioFormat qtFormat(const PcmFormat& format)
{
    QAudioFormat f;
    f.setSampleRate(format.sampleRate);
    f.setChannelCount(format.channelCount);
    // Must agree with PcmFormat::bytesPerFrame(), which counts two bytes per channel.
    f.setSampleSize(16);
    f.setCodec(QStringLiteral("audio/pcm"));
    f.setByteOrder(QAudioFormat::LittleEndian);
    f.setSampleType(QAudioFormat::SignedInt);
    return f;
}

} // namespace

// --- Qt Multimedia ---------------------------------------------------------

QtAudioSink::~QtAudioSink()
{
    stop();
}

bool QtAudioSink::start(const PcmFormat& format, int bufferBytes)
{
    // A restart drops the earlier output first; its pointer would otherwise be overwritten and
    // leak.
    stop();
    if (!format.isValid())
        return false;
    const QAudioFormat wanted = qtFormat(format);
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull() || !device.isFormatSupported(wanted)) {
        qDebug() << "audio output: no device for" << format.sampleRate << "Hz," << format.channelCount << "channels";
        return false;
    }
    const QAudioFormat used = device.nearestFormat(wanted);
    output_ = new QAudioOutput(device, used);
    // The duration is in microseconds, so this is the byte count of one second: 44100 Hz in stereo
    // gives 176400.
    bytesPerSecond_ = used.bytesForDuration(1000000);
    // Qt ignores a buffer size set after start(), so it goes in before; 0 or less keeps Qt's
    // default.
    if (bufferBytes > 0)
        output_->setBufferSize(bufferBytes);
    device_ = output_->start();
    // A device pointer alone does not prove success, so the error is checked too. The log line
    // comes before stop(), which deletes the output it asks.
    if (!device_ || output_->error() != QAudio::NoError) {
        qDebug() << "audio output: start failed, error" << output_->error();
        stop();
        return false;
    }
    return true;
}

qint64 QtAudioSink::bytesFree() const
{
    return output_ && device_ ? std::max(0, output_->bytesFree()) : 0;
}

qint64 QtAudioSink::write(const char* data, qint64 size)
{
    if (!device_ || size <= 0)
        return 0;
    // QIODevice reports a failed write as -1; the caller sees it as nothing taken.
    return std::max<qint64>(0, device_->write(data, size));
}

// The output's buffer is what waits: the sound server plays from it at
// once (its own share is a few milliseconds), and what Qt calls processed is
// what was written, not what was heard.
qint64 QtAudioSink::latencyUs() const
{
    if (!output_ || !device_ || bytesPerSecond_ <= 0)
        return 0;
    // With 17640 bytes waiting at 176400 bytes per second the result is 100000 microseconds. The
    // 64-bit type matters: that product with 1000000 would not fit an int.
    const qint64 held = std::max(0, output_->bufferSize() - output_->bytesFree());
    return held * 1000000 / bytesPerSecond_;
}

void QtAudioSink::stop()
{
    if (output_) {
        output_->stop();
        delete output_;   // also ends the device it handed out
    }
    // Cleared pointers make a second stop() harmless and turn the other calls back to their 0
    // results.
    output_ = nullptr;
    device_ = nullptr;
}

void prepareAudioOutput()
{
    // The first device query loads the plugin, which connects to the sound server.
    (void)QAudioDeviceInfo::defaultOutputDevice();
}

std::unique_ptr<AudioSink> createAudioSink()
{
    AudioSinkFactory factory;
    {
        // The factory is copied under the lock and called after its release, so one that calls
        // setAudioSinkFactory() itself does not deadlock on this non-recursive mutex.
        QMutexLocker lock(&factoryMutex);
        factory = replacementFactory;
    }
    if (factory)
        return factory();
    return std::make_unique<QtAudioSink>();
}

void setAudioSinkFactory(AudioSinkFactory factory)
{
    QMutexLocker lock(&factoryMutex);
    replacementFactory = std::move(factory);
}

// --- Fake -------------------------------------------------------------------

class FakeAudioSink : public AudioSink
{
public:
    explicit FakeAudioSink(std::shared_ptr<FakeAudioDevice> device) : device_(std::move(device))
    {
        QMutexLocker lock(&device_->mutex_);
        ++device_->sinksMade_;
        device_->madeOn_ = QThread::currentThread();
    }

    ~FakeAudioSink() override
    {
        // The lock ends with this body, before the device_ member is released, so the mutex
        // outlives its unlocking even if this sink holds the last reference.
        QMutexLocker lock(&device_->mutex_);
        device_->started_ = false;
        device_->destroyedOn_ = QThread::currentThread();
    }

    bool start(const PcmFormat& format, int bufferBytes) override
    {
        QMutexLocker lock(&device_->mutex_);
        // A refused start leaves the start count and the last recorded format as they were.
        if (!device_->supported_ || !format.isValid())
            return false;
        started_ = true;
        format_ = format;
        bufferBytes_ = bufferBytes;
        ++device_->startCount_;
        device_->started_ = true;
        device_->format_ = format;
        device_->bufferBytes_ = bufferBytes;
        return true;
    }

    qint64 bytesFree() const override
    {
        // This is the sink's own flag, used on the sink's thread and so read without the lock; the
        // device's flag of the same name is the one tests read.
        if (!started_)
            return 0;
        QMutexLocker lock(&device_->mutex_);
        return device_->freeBytes_ < 0 ? bufferBytes_ : device_->freeBytes_;
    }

    qint64 write(const char* data, qint64 size) override
    {
        if (!started_ || size <= 0)
            return 0;
        QMutexLocker lock(&device_->mutex_);
        // Writing does not use up the room: it stays the same for every call until the test
        // changes it. With 1000 bytes free, a write of 4096 takes 1000 and leaves 3096 to the
        // caller.
        const qint64 room = device_->freeBytes_ < 0 ? bufferBytes_ : device_->freeBytes_;
        const qint64 taken = std::min(size, room);
        if (taken <= 0)
            return 0;
        device_->written_.append(data, int(taken));
        ++device_->writeCount_;
        // Checks what was taken, not what was offered: in stereo a frame is 4 bytes, so 1002 bytes
        // taken count as misaligned. The divisor is not zero, since start() refuses a format
        // without channels.
        if (taken % format_.bytesPerFrame() != 0)
            ++device_->misalignedWrites_;
        return taken;
    }

    qint64 latencyUs() const override
    {
        if (!started_)
            return 0;
        QMutexLocker lock(&device_->mutex_);
        return device_->latencyUs_;
    }

    void stop() override
    {
        started_ = false;
        QMutexLocker lock(&device_->mutex_);
        device_->started_ = false;
    }

private:
    std::shared_ptr<FakeAudioDevice> device_;
    bool started_ = false;
    PcmFormat format_;
    int bufferBytes_ = 0;
};

std::shared_ptr<FakeAudioDevice> FakeAudioDevice::create()
{
    // The constructor is private, which rules out std::make_shared. Shared ownership from the
    // start is what lets sinkFactory() call shared_from_this().
    return std::shared_ptr<FakeAudioDevice>(new FakeAudioDevice);
}

AudioSinkFactory FakeAudioDevice::sinkFactory()
{
    std::shared_ptr<FakeAudioDevice> self = shared_from_this();
    // The factory holds a strong reference, so the device lives as long as any copy of the factory
    // or any sink made by it.
    return [self]() -> std::unique_ptr<AudioSink> { return std::make_unique<FakeAudioSink>(self); };
}

void FakeAudioDevice::setFormatSupported(bool supported)
{
    QMutexLocker lock(&mutex_);
    supported_ = supported;
}

void FakeAudioDevice::setFreeBytes(qint64 bytes)
{
    QMutexLocker lock(&mutex_);
    freeBytes_ = bytes;
}

void FakeAudioDevice::setLatencyUs(qint64 micros)
{
    QMutexLocker lock(&mutex_);
    latencyUs_ = micros;
}

int FakeAudioDevice::sinksMade() const
{
    QMutexLocker lock(&mutex_);
    return sinksMade_;
}

int FakeAudioDevice::startCount() const
{
    QMutexLocker lock(&mutex_);
    return startCount_;
}

PcmFormat FakeAudioDevice::format() const
{
    QMutexLocker lock(&mutex_);
    return format_;
}

int FakeAudioDevice::bufferBytes() const
{
    QMutexLocker lock(&mutex_);
    return bufferBytes_;
}

QByteArray FakeAudioDevice::written() const
{
    QMutexLocker lock(&mutex_);
    // The copy is a snapshot: QByteArray detaches on the sink's next append, so the caller's bytes
    // do not change.
    return written_;
}

int FakeAudioDevice::writeCount() const
{
    QMutexLocker lock(&mutex_);
    return writeCount_;
}

int FakeAudioDevice::misalignedWrites() const
{
    QMutexLocker lock(&mutex_);
    return misalignedWrites_;
}

bool FakeAudioDevice::isStarted() const
{
    QMutexLocker lock(&mutex_);
    // One flag serves all sinks of this device; the last one to start, stop or be destroyed
    // decides it.
    return started_;
}

QThread* FakeAudioDevice::madeOn() const
{
    QMutexLocker lock(&mutex_);
    return madeOn_;
}

QThread* FakeAudioDevice::destroyedOn() const
{
    QMutexLocker lock(&mutex_);
    return destroyedOn_;
}

void FakeAudioDevice::clearWritten()
{
    QMutexLocker lock(&mutex_);
    // Only the write records are reset. Start and sink counts, format and threads stay, so a test
    // can examine one stretch of a running stream.
    written_.clear();
    writeCount_ = 0;
    misalignedWrites_ = 0;
}

} // namespace brenvik::platform
