/*
 * Gives the names under which settings are stored as compile-time constants, so code that reads a
 * value and code that writes it share one spelling. The literals are the stored names themselves,
 * in mixed styles such as "onexit", "player-type" and "RememberPassword": respelling one makes the
 * program look elsewhere and miss a value saved before.
 */
#pragma once

// Every settings key of the program, in one place.

#include <QLatin1String>

namespace keys {

// Organization store (through the accessors).
inline constexpr QLatin1String HttpProxy{"HttpProxy"};
inline constexpr QLatin1String Server{"server"};
inline constexpr QLatin1String Login{"login"};
inline constexpr QLatin1String Password{"password"};
inline constexpr QLatin1String Users{"users"};
inline constexpr QLatin1String RememberPassword{"RememberPassword"};
inline constexpr QLatin1String OnExit{"onexit"};
inline constexpr QLatin1String AutoLoginIsControlled{"AutoLoginIsControlled"};
inline constexpr QLatin1String AutoLoginIsEnabled{"AutoLoginIsEnabled"};
inline constexpr QLatin1String IsLoginPasswordResetHidden{"IsLoginPasswordResetHidden"};
inline constexpr QLatin1String PlayerType{"player-type"};
inline constexpr QLatin1String UseHwaccel{"use-hwaccel"};
inline constexpr QLatin1String ShowFps{"show-fps"};

// Installer key (read only).
inline constexpr QLatin1String AppName{"AppName"};
inline constexpr QLatin1String AppServer{"AppServer"};
inline constexpr QLatin1String PasswordScrambleKey{"PasswordScrambleKey"};

} // namespace keys
