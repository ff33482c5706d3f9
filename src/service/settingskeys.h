#pragma once

// Every settings key of the program, in one place.

#include <QLatin1String>

namespace keys {

// Organization store (through the accessors).
inline const QLatin1String HttpProxy{"HttpProxy"};
inline const QLatin1String Server{"server"};
inline const QLatin1String Login{"login"};
inline const QLatin1String Password{"password"};
inline const QLatin1String Users{"users"};
inline const QLatin1String RememberPassword{"RememberPassword"};
inline const QLatin1String OnExit{"onexit"};
inline const QLatin1String AutoLoginIsControlled{"AutoLoginIsControlled"};
inline const QLatin1String AutoLoginIsEnabled{"AutoLoginIsEnabled"};
inline const QLatin1String IsLoginPasswordResetHidden{"IsLoginPasswordResetHidden"};
inline const QLatin1String PlayerType{"player-type"};
inline const QLatin1String UseHwaccel{"use-hwaccel"};
inline const QLatin1String ShowFps{"show-fps"};
inline const QLatin1String ShowVA{"ShowVA"};
// Organization store (the full-screen wall's tour).
inline const QLatin1String TourInterval{"TourInterval"};
inline const QLatin1String TourSorting{"TourSorting"};
inline const QLatin1String AdminDebugMode{"adminDebugMode"};

// Main store (stream and decoding threads).
inline const QLatin1String OpenInputTimeout{"OpenInputTimeout"};
inline const QLatin1String FrameIndexFreq{"FrameIndexFreq"};
inline const QLatin1String DisableKeyFramesOnly{"DisableKeyFramesOnly"};

// Main store (camera list, screens and screen profiles).
inline const QLatin1String Cameras{"Cameras"};
inline const QLatin1String ScreenProfiles{"ScreenProfiles"};
inline const QLatin1String CameraScreens{"CameraScreens"};
inline const QLatin1String CurrentScreenProfilesIndex{"CurrentScreenProfilesIndex"};
inline const QLatin1String ObjectGridIndexes2{"ObjectGridIndexes2"};

// Organization store (analytics relay).
inline const QLatin1String VAServerListenPort{"VAServerListenPort"};
inline const QLatin1String VAServerSendIntervalMs{"VAServerSendIntervalMs"};
inline const QLatin1String VAServerConnectHost{"VAServerConnectHost"};
inline const QLatin1String VAServerListenAddress{"VAServerListenAddress"};

// Organization store (events list).
inline const QLatin1String EventNotification{"event-notification"};
inline const QLatin1String ShowEvents{"ShowEvents"};

// Organization store (archive panel; "ratio" is written by the main window).
inline const QLatin1String Ratio{"ratio"};

// Main store (archive panel).
inline const QLatin1String HideMapButton{"HideMapButton"};
inline const QLatin1String HideTimer{"HideTimer"};
// Main store (settings dialog; read by the download dialog).
inline const QLatin1String WatermarkImage{"WatermarkImage"};

// Organization store (camera tile).
inline const QLatin1String Audio{"audio"};

// Main store (camera tile).
inline const QLatin1String ShowCameraNamesInFullscreen{"ShowCameraNamesInFullscreen"};
inline const QLatin1String DemoModeTimeout{"DemoModeTimeout"};

// Organization store (main window).
inline const QLatin1String FullscreenIsEnabled{"FullscreenIsEnabled"};
inline const QLatin1String UseCatTree{"use-cat-tree"};

// Main store (main window and its grid).
inline const QLatin1String MainWindowGeometry{"MainWindowGeometry"};
inline const QLatin1String MainWindowIsMaximized{"MainWindowIsMaximized"};
// The monitor the main window was left on.
inline const QLatin1String MainWindowScreen{"MainWindowScreen"};
inline const QLatin1String LastGridButton{"LastGridButton"};
inline const QLatin1String LightStreams{"LightStreams"};

// Installer key (read only).
inline const QLatin1String AppName{"AppName"};
inline const QLatin1String AppServer{"AppServer"};
inline const QLatin1String PasswordScrambleKey{"PasswordScrambleKey"};

} // namespace keys
