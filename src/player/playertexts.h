#pragma once

// Texts of the player used in several files.

#include <QLatin1String>
#include <QString>

namespace player {

// Error texts of FFmpegThread::onError besides the service's own.
inline const QLatin1String NotConnected{"not_connected"};
inline const QLatin1String LostConnection{"lost_connection"};

// Dynamic properties of a tile's video label.
inline constexpr char ReconnectProperty[] = "reconnect";         // bool: keep the picture while reopening
inline constexpr char DateTimeProperty[] = "datetime";           // QDateTime: nearest archive offered
inline constexpr char LostConnectionProperty[] = "lost_connection"; // QString: a retry is offered

// A camera whose video this stream thread cannot play (an HEVC camera on
// the H.264 player): the tile says so at once, in place of a silence.
// `flvCodecId` is the FLV video codec id of its tags (-1: not known).
inline QString unplayableVideo(int flvCodecId)
{
    const QString codec = flvCodecId == 10 || flvCodecId == 12 ? QStringLiteral("H.265 (HEVC)")
                          : flvCodecId == 7                   ? QStringLiteral("H.264")
                          : flvCodecId >= 0                   ? QStringLiteral("с кодом %1").arg(flvCodecId)
                                                              : QStringLiteral("этого кодека");
    const QString hint = flvCodecId == 10 || flvCodecId == 12
                             ? QStringLiteral(": выберите в настройках тип плеера «H.264/H.265»")
                             : QString();
    return QStringLiteral("Видео %1 этот плеер не воспроизводит%2").arg(codec, hint);
}
inline bool isUnplayableVideo(const QString& error)
{
    return error.startsWith(QStringLiteral("Видео ")) && error.contains(QStringLiteral(" этот плеер не воспроизводит"));
}

// The nearest archive time that the service names when no archive was found.
inline const QLatin1String ArchiveTimeFormat{"yyyy-MM-dd HH:mm:ss"};

} // namespace player
