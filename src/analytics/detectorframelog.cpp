/*
 * Defines the logging category of per-frame lines, enabled from info level up.
 */
#include "analytics/detectorframelog.h"

Q_LOGGING_CATEGORY(lcDetectorFrames, "brenvik.analytics.frames", QtInfoMsg)
