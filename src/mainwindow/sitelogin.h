#pragma once

// The form login through which the browser pages enter the service's web
// site, and what the pages share.

#include <QString>

namespace sitepages {

// Both page windows.
inline const char* const WindowStyle = "QWidget {background-color: #1b2935; border-bottom: 1px solid #26333f;}";
inline const char* const MapReturnPath = "/account/map/embed";

// "<base URL>/login?t=<now in Unix seconds>".
QString loginUrl();
// "User[Login]=…&User[Password]=…&returnUrl=<encodedReturnUrl>" with the
// session's login and password percent-encoded. Holds the password: never log it.
QString loginForm(const QString& encodedReturnUrl);
// A navigation URL for the debug output (user info and secrets masked).
QString loggable(const QString& url);

} // namespace sitepages
