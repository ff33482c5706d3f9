#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace brenvik::platform {

// Names of the settings stores. On Linux they are INI files:
//   organization store  $XDG_CONFIG_HOME/Бренвик.conf          (fallback /etc/xdg/Бренвик.conf)
//   main store          $XDG_CONFIG_HOME/Бренвик/Бренвик.conf  (fallbacks as QSettings orders them)
//   installer key       /etc/xdg/Brenvik.conf, read only
QString organizationName();
QString applicationName();
QString installerOrganization();

// The organization store: operator options and login data.
std::unique_ptr<QSettings> openOrganizationStore();
// The main store: layouts, geometry, lists, documents.
std::unique_ptr<QSettings> openMainStore();
// The installer's machine-wide key; never written by the program.
std::unique_ptr<QSettings> openInstallerStore();

// Restricts a store's file to its owner (it may hold secrets).
void restrictToOwner(const QSettings& store);

} // namespace brenvik::platform
