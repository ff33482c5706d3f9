/*
 * Captures sound through a QAudioInput in pull mode, or hands a reader the blocks a test feeds.
 * createAudioSource() picks between the two through a replaceable factory. start() gives the
 * reader a QIODevice and stop() takes it away, so the reader must drop its pointer by then. On the
 * fake side FakeMicrophone holds the settings and knows the running source; a fed block passes
 * through that source into its device, which signals readyRead.
 */
#include "platform/audiosource.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace brenvik::platform {

namespace {

// Internal linkage keeps this pair apart from the one with the same names in audiosink.cpp.
QMutex factoryMutex;
AudioSourceFactory replacementFactory;

} // namespace

// --- Qt Multimedia ---------------------------------------------------------

QtAudioSource::QtAudioSource(QObject* parent) : AudioSource(parent) {}

QtAudioSource::~QtAudioSource()
{
    stop();
}

AudioInputReport QtAudioSource::report() const
{
    AudioInputReport r;
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    r.defaultName = device.deviceName();
    for (const QAudioDeviceInfo& other : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        // The system's list includes the default device, which is already reported as defaultName.
        if (other != device)
            r.otherNames.append(other.deviceName());
    }
    r.codecs = device.supportedCodecs();
    r.sampleRates = device.supportedSampleRates();
    r.sampleSizes = device.supportedSampleSizes();
    for (QAudioFormat::Endian e : device.supportedByteOrders())
        r.byteOrders.append(int(e));
    for (QAudioFormat::SampleType t : device.supportedSampleTypes())
        r.sampleTypes.append(int(t));
    return r;
}

bool QtAudioSource::isFormatSupported(const QAudioFormat& format) const
{
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    return !device.isNull() && device.isFormatSupported(format);
}

QAudioFormat QtAudioSource::nearestFormat(const QAudioFormat& format) const
{
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    // Without a device the result is an invalid format, which the caller can tell by isValid().
    return device.isNull() ? QAudioFormat() : device.nearestFormat(format);
}

QIODevice* QtAudioSource::start(const QAudioFormat& wanted)
{
    stop();
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    if (device.isNull()) {
        // There is no QAudioInput to ask after this failure, so the error is kept here for error()
        // to return.
        startError_ = QAudio::OpenError;
        return nullptr;
    }
    // The format used may differ from the wanted one, so a reader must interpret the samples by
    // format().
    format_ = device.isFormatSupported(wanted) ? wanted : device.nearestFormat(wanted);
    if (!format_.isValid()) {
        startError_ = QAudio::OpenError;
        return nullptr;
    }
    startError_ = QAudio::NoError;
    input_ = new QAudioInput(device, format_, this);
    // Connected before start(), so that the state change caused by starting is passed on too.
    connect(input_, &QAudioInput::stateChanged, this, &AudioSource::stateChanged);
    return input_->start();
}

void QtAudioSource::stop()
{
    if (!input_)
        return;
    // Stopped while still connected, so a state change it emits here reaches the listeners.
    input_->stop();
    // Its device is gone with it; the reader closes its pointer first.
    input_->disconnect(this);
    // Deletion is deferred because stop() may be called from a slot that the input or its device
    // is just signalling; destroying the sender there would crash on return.
    input_->deleteLater();
    input_ = nullptr;
}

QAudioFormat QtAudioSource::format() const
{
    return format_;
}

QAudio::State QtAudioSource::state() const
{
    return input_ ? input_->state() : QAudio::StoppedState;
}

QAudio::Error QtAudioSource::error() const
{
    // Once stop() has dropped the input, its error goes with it and the outcome of start()'s own
    // checks shows again.
    return input_ ? input_->error() : startError_;
}

qint64 QtAudioSource::bytesReady() const
{
    return input_ ? input_->bytesReady() : 0;
}

qreal QtAudioSource::volume() const
{
    return input_ ? input_->volume() : 1.0;
}

AudioSource* createAudioSource(QObject* parent)
{
    AudioSourceFactory factory;
    {
        QMutexLocker lock(&factoryMutex);
        factory = replacementFactory;
    }
    // Called on a copy after the lock is released, so a factory may itself replace the factory
    // without a deadlock.
    if (factory)
        return factory(parent);
    return new QtAudioSource(parent);
}

void setAudioSourceFactory(AudioSourceFactory factory)
{
    QMutexLocker lock(&factoryMutex);
    replacementFactory = std::move(factory);
}

// --- Fake -------------------------------------------------------------------

namespace {

// A first-in, first-out byte queue: append() adds at the back, and reads remove from the front.
class FedDevice : public QIODevice
{
public:
    using QIODevice::QIODevice;
    void append(const QByteArray& block)
    {
        data_.append(block);
        // Signalled after the block is stored, so a slot that reads at once finds it.
        emit readyRead();
    }
    // QIODevice may read ahead into its own buffer. After a 10-byte read of 100 fed bytes, data_
    // can be empty with 90 still in the base class, so both parts count.
    qint64 bytesAvailable() const override { return data_.size() + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        // An empty queue gives 0, meaning nothing for now, and not -1, which would report an error
        // or the end.
        const qint64 n = std::min<qint64>(max, data_.size());
        std::copy_n(data_.constData(), n, out);
        data_.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
};

} // namespace

class FakeAudioSource : public AudioSource
{
public:
    FakeAudioSource(std::shared_ptr<FakeMicrophone> mic, QObject* parent) : AudioSource(parent), mic_(std::move(mic))
    {
    }
    // Besides releasing the device this clears the microphone's running_, which would otherwise
    // point to a destroyed source.
    ~FakeAudioSource() override { stop(); }

    AudioInputReport report() const override
    {
        AudioInputReport r;
        r.defaultName = mic_->defaultName_;
        r.otherNames = mic_->otherNames_;
        r.codecs = QStringList{QStringLiteral("audio/pcm")};
        // These lists are fixed and do not follow setOnlyFormat(); only the device names can be
        // changed by the test.
        r.sampleRates = {8000, 44100};
        r.sampleSizes = {16};
        r.byteOrders = {int(QAudioFormat::LittleEndian)};
        r.sampleTypes = {int(QAudioFormat::SignedInt)};
        return r;
    }
    bool isFormatSupported(const QAudioFormat& format) const override
    {
        // An invalid onlyFormat_, the default, means no restriction.
        return !mic_->onlyFormat_.isValid() || mic_->onlyFormat_ == format;
    }
    QAudioFormat nearestFormat(const QAudioFormat& format) const override
    {
        return isFormatSupported(format) ? format : mic_->onlyFormat_;
    }
    QIODevice* start(const QAudioFormat& wanted) override
    {
        stop();
        format_ = nearestFormat(wanted);
        // Counted before the failure check, so startCount() includes failed starts, unlike
        // FakeAudioDevice's.
        ++mic_->startCount_;
        mic_->lastFormat_ = format_;
        if (mic_->startFails_) {
            error_ = QAudio::OpenError;
            return nullptr;
        }
        error_ = QAudio::NoError;
        device_ = new FedDevice(this);
        device_->open(QIODevice::ReadOnly);
        // Registered before the signal, so a listener may already feed() from it. A listener that
        // stops the source instead makes start() return null, as device_ is read afterwards.
        mic_->running_ = this;
        state_ = QAudio::ActiveState;
        emit stateChanged(state_);
        return device_;
    }
    void stop() override
    {
        // A source that is not the registered one must not cut off another that started after it.
        if (mic_->running_ == this)
            mic_->running_ = nullptr;
        if (device_) {
            // A readyRead slot may call stop() while append() is still emitting, so the device has
            // to outlive that call.
            device_->deleteLater();
            device_ = nullptr;
        }
        // Signals only a real change: the stop() at the head of a first start() stays silent.
        if (state_ != QAudio::StoppedState) {
            state_ = QAudio::StoppedState;
            emit stateChanged(state_);
        }
    }
    QAudioFormat format() const override { return format_; }
    QAudio::State state() const override { return state_; }
    QAudio::Error error() const override { return error_; }
    qint64 bytesReady() const override { return device_ ? device_->bytesAvailable() : 0; }
    qreal volume() const override { return 1.0; }

    // Relies on device_ being set. FakeMicrophone feeds only its running_ source, which is
    // registered after the device exists and deregistered before it goes.
    void feed(const QByteArray& block) { device_->append(block); }

private:
    std::shared_ptr<FakeMicrophone> mic_;
    FedDevice* device_ = nullptr;
    QAudioFormat format_;
    QAudio::State state_ = QAudio::StoppedState;
    QAudio::Error error_ = QAudio::NoError;
};

std::shared_ptr<FakeMicrophone> FakeMicrophone::create()
{
    return std::shared_ptr<FakeMicrophone>(new FakeMicrophone());
}

AudioSourceFactory FakeMicrophone::sourceFactory()
{
    auto self = shared_from_this();
    // The factory and each source share ownership of the microphone, while the source itself
    // belongs to the given parent.
    return [self](QObject* parent) -> AudioSource* { return new FakeAudioSource(self, parent); };
}

void FakeMicrophone::setOnlyFormat(const QAudioFormat& format)
{
    onlyFormat_ = format;
}

void FakeMicrophone::setStartFails(bool fails)
{
    startFails_ = fails;
}

void FakeMicrophone::setDeviceNames(const QString& defaultName, const QStringList& others)
{
    defaultName_ = defaultName;
    otherNames_ = others;
}

bool FakeMicrophone::feed(const QByteArray& block)
{
    if (!running_)
        return false;
    // A directly connected reader has handled the block by the time this returns, and may have
    // stopped the source; the result is still true.
    running_->feed(block);
    return true;
}

bool FakeMicrophone::isRunning() const
{
    return running_ != nullptr;
}

} // namespace brenvik::platform
