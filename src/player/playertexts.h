#pragma once

// Texts of the player used in several files.

#include <QLatin1String>

namespace player {

// Error texts of FFmpegThread::onError besides the service's own.
inline constexpr QLatin1String NotConnected{"not_connected"};
inline constexpr QLatin1String LostConnection{"lost_connection"};

} // namespace player
