#pragma once

// Sound capture in pull mode: start with a wanted format, read what the
// returned device offers on its readyRead. The intercom dialog reaches the
// recording device only through this layer, so that tests can feed chosen
// blocks and make the start fail.

#include <QAudio>
#include <QAudioFormat>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QAudioInput;
class QIODevice;

namespace brenvik::platform {

// What the default recording device says of itself.
struct AudioInputReport
{
    QString defaultName;
    QStringList otherNames;   // the other input devices, in the system's order
    QStringList codecs;
    QList<int> sampleRates;
    QList<int> sampleSizes;
    QList<int> byteOrders;    // QAudioFormat::Endian values
    QList<int> sampleTypes;   // QAudioFormat::SampleType values
};

class AudioSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~AudioSource() override = default;

    virtual AudioInputReport report() const = 0;
    virtual bool isFormatSupported(const QAudioFormat& format) const = 0;
    virtual QAudioFormat nearestFormat(const QAudioFormat& format) const = 0;

    // Opens the default device for `wanted`, or its nearest format when it
    // does not take it; the device to read from. Null, or error() set, when
    // it does not start. format() is then the format used.
    virtual QIODevice* start(const QAudioFormat& wanted) = 0;
    virtual void stop() = 0;
    virtual QAudioFormat format() const = 0;
    virtual QAudio::State state() const = 0;
    virtual QAudio::Error error() const = 0;
    virtual qint64 bytesReady() const = 0;
    virtual qreal volume() const = 0;

signals:
    void stateChanged(QAudio::State state);
};

using AudioSourceFactory = std::function<AudioSource*(QObject* parent)>;

// Qt Multimedia's QAudioInput on the default input device.
class QtAudioSource : public AudioSource
{
    Q_OBJECT

public:
    explicit QtAudioSource(QObject* parent = nullptr);
    ~QtAudioSource() override;

    AudioInputReport report() const override;
    bool isFormatSupported(const QAudioFormat& format) const override;
    QAudioFormat nearestFormat(const QAudioFormat& format) const override;
    QIODevice* start(const QAudioFormat& wanted) override;
    void stop() override;
    QAudioFormat format() const override;
    QAudio::State state() const override;
    QAudio::Error error() const override;
    qint64 bytesReady() const override;
    qreal volume() const override;

private:
    QAudioInput* input_ = nullptr;
    QAudioFormat format_;
    QAudio::Error startError_ = QAudio::NoError;
};

// A source for the default device: the replacement factory's when one is
// set, else a QtAudioSource.
AudioSource* createAudioSource(QObject* parent);
// Replaces the sources createAudioSource() makes; empty restores Qt's.
void setAudioSourceFactory(AudioSourceFactory factory);

class FakeAudioSource;

// A microphone for tests: the format it takes (any format when none is set,
// else that one alone, the nearest of every other), a start that fails, and
// blocks fed to whichever of its sources runs. GUI thread only.
class FakeMicrophone : public std::enable_shared_from_this<FakeMicrophone>
{
public:
    static std::shared_ptr<FakeMicrophone> create();
    AudioSourceFactory sourceFactory();

    void setOnlyFormat(const QAudioFormat& format);
    void setStartFails(bool fails);
    void setDeviceNames(const QString& defaultName, const QStringList& others);

    // Appends a block to the running source's device and signals readyRead;
    // false when no source runs.
    bool feed(const QByteArray& block);
    bool isRunning() const;
    int startCount() const { return startCount_; }
    QAudioFormat lastFormat() const { return lastFormat_; }

private:
    friend class FakeAudioSource;
    FakeMicrophone() = default;

    QAudioFormat onlyFormat_;
    bool startFails_ = false;
    QString defaultName_ = QStringLiteral("Fake microphone");
    QStringList otherNames_;
    FakeAudioSource* running_ = nullptr;
    int startCount_ = 0;
    QAudioFormat lastFormat_;
};

} // namespace brenvik::platform
