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

// Main store (stream and decoding threads).
inline constexpr QLatin1String OpenInputTimeout{"OpenInputTimeout"};
inline constexpr QLatin1String FrameIndexFreq{"FrameIndexFreq"};
inline constexpr QLatin1String DisableKeyFramesOnly{"DisableKeyFramesOnly"};

// Main store (camera list, screens and screen profiles).
inline constexpr QLatin1String Cameras{"Cameras"};
inline constexpr QLatin1String ScreenProfiles{"ScreenProfiles"};
inline constexpr QLatin1String CameraScreens{"CameraScreens"};
inline constexpr QLatin1String CurrentScreenProfilesIndex{"CurrentScreenProfilesIndex"};
inline constexpr QLatin1String ObjectGridIndexes2{"ObjectGridIndexes2"};

// Organization store (analytics relay).
inline constexpr QLatin1String VAServerListenPort{"VAServerListenPort"};
inline constexpr QLatin1String VAServerSendIntervalMs{"VAServerSendIntervalMs"};
inline constexpr QLatin1String VAServerConnectHost{"VAServerConnectHost"};

// Organization store (events list).
inline constexpr QLatin1String EventNotification{"event-notification"};
inline constexpr QLatin1String ShowEvents{"ShowEvents"};

// Organization store (archive panel; "ratio" is written by the main window).
inline constexpr QLatin1String Ratio{"ratio"};

// Main store (archive panel).
inline constexpr QLatin1String HideMapButton{"HideMapButton"};
inline constexpr QLatin1String HideTimer{"HideTimer"};
// Main store (settings dialog; read by the download dialog).
inline constexpr QLatin1String WatermarkImage{"WatermarkImage"};

// Organization store (camera tile).
inline constexpr QLatin1String Audio{"audio"};

// Main store (camera tile).
inline constexpr QLatin1String ShowCameraNamesInFullscreen{"ShowCameraNamesInFullscreen"};
inline constexpr QLatin1String DemoModeTimeout{"DemoModeTimeout"};

// Organization store (main window).
inline constexpr QLatin1String FullscreenIsEnabled{"FullscreenIsEnabled"};
inline constexpr QLatin1String UseCatTree{"use-cat-tree"};

// Main store (main window and its grid).
inline constexpr QLatin1String MainWindowGeometry{"MainWindowGeometry"};
inline constexpr QLatin1String MainWindowIsMaximized{"MainWindowIsMaximized"};
inline constexpr QLatin1String LastGridButton{"LastGridButton"};
inline constexpr QLatin1String LightStreams{"LightStreams"};

// Installer key (read only).
inline constexpr QLatin1String AppName{"AppName"};
inline constexpr QLatin1String AppServer{"AppServer"};
inline constexpr QLatin1String PasswordScrambleKey{"PasswordScrambleKey"};

} // namespace keys
