/*
 * Opens the program's QSettings stores, two in the user's scope and one system-wide under the
 * installer's own organization name, and can narrow a store's file to its owner. Each call returns
 * a new QSettings object that the caller owns.
 */
#include "platform/settingsstores.h"

#include <QFile>
#include <QFileInfo>

namespace brenvik::platform {

QString organizationName() { return QStringLiteral("Бренвик"); }
QString applicationName() { return QStringLiteral("Бренвик"); }
QString installerOrganization() { return QStringLiteral("Brenvik"); }

std::unique_ptr<QSettings> openOrganizationStore()
{
    // Without an application name this is the organization-wide store, which QSettings also
    // consults as a fallback for keys absent from the main one.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       organizationName());
}

std::unique_ptr<QSettings> openMainStore()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       organizationName(), applicationName());
}

std::unique_ptr<QSettings> openInstallerStore()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope,
                                       installerOrganization());
}

void restrictToOwner(const QSettings& store)
{
    const QString path = store.fileName();
    // A store not yet written has no file whose permissions could be set.
    if (!QFileInfo::exists(path))
        return;
    const auto wanted = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    if (QFile::permissions(path) != wanted)
        QFile::setPermissions(path, wanted);
}

} // namespace brenvik::platform
