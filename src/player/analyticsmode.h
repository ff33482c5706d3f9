#pragma once

#include <atomic>

// Process-wide: true makes stream threads keep local counting detectors and
// settings wizards store their results locally. Nothing sets it yet.
inline std::atomic<bool> localAnalyticsMode{false};

// Written by the video decoding thread set up last: it plays archive. Read by
// detectors whose panels only make sense live.
inline std::atomic<bool> archivePlaybackFlag{false};
