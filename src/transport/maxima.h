#pragma once

// The largest real data the program is made for. Every bound on outside
// input is derived from these figures, or from a physical rate, so that a
// real reply at the maximum passes with room and only one clearly past it
// is refused.

#include <QtGlobal>

namespace transport::maxima {

// Cameras in one account.
inline constexpr qint64 Cameras = 100000;
// One record of the account's camera list at its largest, as compact JSON:
// a camera with four analytics modules and their zones (1 262 bytes and 227
// values among the demo's records, 752 and 94 on average).
inline constexpr qint64 CameraRecordBytes = 1300;
inline constexpr qint64 CameraRecordValues = 230;
// Events of one camera list in one day.
inline constexpr qint64 DayEvents = 1000000;
// Tiles on one grid.
inline constexpr int Tiles = 64;
// Events a second on the online event stream.
inline constexpr qint64 OnlineEventsPerSecond = 1000;
// What one camera sends at most, in bits a second of media time.
inline constexpr qint64 StreamBitsPerSecond = 50LL * 1000 * 1000;

} // namespace transport::maxima
