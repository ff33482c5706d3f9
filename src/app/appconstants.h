#pragma once

#include "service/version.h"

#include <QLatin1String>

namespace app {

inline constexpr QLatin1String LogoPath{":/images/logo.png"};
inline constexpr QLatin1String AppIconResource{":/images/app-icon.png"};
inline constexpr QLatin1String AppIconFile{"app-icon.png"};
using service::VersionText;
using service::BuildNumber;

} // namespace app
