/*
 * Creates the source for audio input and settles which format it will record in. The device's
 * abilities go to the trace first, then the wanted format is tried, and where it is refused the
 * source's nearest one takes its place. The caller gets the source together with that format;
 * recording is not started here.
 */
#include "audiocapture.h"

#include "captureconverter.h"
#include "platform/audiosource.h"
#include "service/apitrace.h"

#include <QDebug>

QAudioFormat intercomCaptureFormat()
{
    // Taking the converter's own target means that a device which accepts it needs no resampling:
    // CaptureConverter then passes blocks through.
    return CaptureConverter::targetFormat();
}

brenvik::platform::AudioSource* createAudioInput(QObject* parent, QAudioFormat* format)
{
    QAudioFormat wanted = intercomCaptureFormat();
    brenvik::platform::AudioSource* source = brenvik::platform::createAudioSource(parent);
    const brenvik::platform::AudioInputReport report = source->report();
    apiLog(QStringLiteral("PlayAudioDialog, Default audio device name %1").arg(report.defaultName));
    apiLog(QStringLiteral("PlayAudioDialog, availableDevices devices: "));
    for (const QString& name : report.otherNames)
        apiLog(QStringLiteral("PlayAudioDialog, %1").arg(name));
    apiLog(QStringLiteral("PlayAudioDialog: Default audio device supported codecs: %1")
               .arg(report.codecs.join(QLatin1Char(','))));
    for (int rate : report.sampleRates)
        apiLog(QStringLiteral("PlayAudioDialog: Default audio device supported sample rate: %1").arg(rate));
    for (int size : report.sampleSizes)
        apiLog(QStringLiteral("PlayAudioDialog: Default audio device supported sample size: %1").arg(size));
    for (int order : report.byteOrders)
        apiLog(QStringLiteral("PlayAudioDialog: Default audio device supported byte order: %1").arg(order));
    for (int type : report.sampleTypes)
        apiLog(QStringLiteral("PlayAudioDialog: Default audio device supported sample type: %1").arg(type));

    if (!source->isFormatSupported(wanted)) {
        qDebug() << "Default format not supported, trying to use the nearest.";
        // The nearest format may differ in rate, channels or sample kind, so captured blocks need
        // a CaptureConverter reset to this value, not to intercomCaptureFormat().
        wanted = source->nearestFormat(wanted);
        apiLog(QStringLiteral("PlayAudioDialog, Default format not supported, trying to use the nearest"));
        apiLog(QStringLiteral("PlayAudioDialog, format: Sample rate %1, chanels %2, sample size %3, codec %4")
                   .arg(wanted.sampleRate())
                   .arg(wanted.channelCount())
                   .arg(wanted.sampleSize())
                   .arg(wanted.codec()));
    }
    // With a null `format` the caller cannot tell that a fallback was taken, other than from the
    // trace.
    if (format)
        *format = wanted;
    return source;
}
