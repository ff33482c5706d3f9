#pragma once

#include <QLatin1String>

namespace service {

// The program's version, as the web API and the about box report it.
inline const QLatin1String VersionText{"1.0.9"};
inline constexpr int BuildNumber = 1160;
// The program's logo in the resource tree, shown by the login and the about box.
inline const QLatin1String LogoPath{":/images/logo.png"};

} // namespace service
