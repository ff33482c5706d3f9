#pragma once

// Texts of the player used in several files.

#include <QLatin1String>

namespace player {

// Error texts of FFmpegThread::onError besides the service's own.
inline const QLatin1String NotConnected{"not_connected"};
inline const QLatin1String LostConnection{"lost_connection"};

// Dynamic properties of a tile's video label.
inline constexpr char ReconnectProperty[] = "reconnect";         // bool: keep the picture while reopening
inline constexpr char DateTimeProperty[] = "datetime";           // QDateTime: nearest archive offered
inline constexpr char LostConnectionProperty[] = "lost_connection"; // QString: a retry is offered

// The nearest archive time that the service names when no archive was found.
inline const QLatin1String ArchiveTimeFormat{"yyyy-MM-dd HH:mm:ss"};

} // namespace player
