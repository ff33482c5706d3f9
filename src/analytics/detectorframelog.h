#pragma once

#include <QLoggingCategory>

// Per-frame debug lines of the overlay detectors ("framePTS=", "percentage=").
// Off by default: enable with QT_LOGGING_RULES="brenvik.analytics.frames.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcDetectorFrames)
