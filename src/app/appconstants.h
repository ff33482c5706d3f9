#pragma once

#include <QLatin1String>

namespace app {

inline constexpr QLatin1String LogoPath{":/images/logo.png"};
inline constexpr QLatin1String AppIconResource{":/images/app-icon.png"};
inline constexpr QLatin1String AppIconFile{"app-icon.png"};
inline constexpr QLatin1String VersionText{"1.0.9"};
inline constexpr int BuildNumber = 1160;

} // namespace app
