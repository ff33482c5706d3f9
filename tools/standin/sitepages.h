#pragma once

// The service's own web site as the browser pages see it: the form login
// ("/login"), the embedded camera map and the site schema. Every
// StandinServer installs them.

#include "standinserver.h"

namespace sitepages_standin {

void install(StandinServer& server);

// The text of the login page shown after a refused login.
inline const char* const LoginRefused = "Неверный логин или пароль";

} // namespace sitepages_standin
