#pragma once

#include <atomic>

// Process-wide: true makes stream threads keep local counting detectors and
// settings wizards store their results locally. Nothing sets it yet.
inline std::atomic<bool> localAnalyticsMode{false};
