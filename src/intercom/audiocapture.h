#pragma once

// The intercom dialog's recording device: 8000 Hz mono signed 16-bit
// little-endian, else the device's nearest format.

#include <QAudioFormat>

namespace brenvik::platform {
class AudioSource;
}
class QObject;

// The capture format asked of the device.
QAudioFormat intercomCaptureFormat();

// The source on the default input device, with the device's report in the
// API trace; `format` receives the format it is to be started with.
brenvik::platform::AudioSource* createAudioInput(QObject* parent, QAudioFormat* format);
