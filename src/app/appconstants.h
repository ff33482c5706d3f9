/*
 * Gathers the application's icon names and re-exports the service's logo path, version text and
 * build number.
 */
#pragma once

#include "service/version.h"

#include <QLatin1String>

namespace app {

inline const QLatin1String AppIconResource{":/images/app-icon.png"};
inline const QLatin1String AppIconFile{"app-icon.png"};
using service::LogoPath;
using service::VersionText;
using service::BuildNumber;

} // namespace app
