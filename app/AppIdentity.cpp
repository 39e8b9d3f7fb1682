/*
 * Sets the application's process-wide identity, from which QSettings and QStandardPaths derive
 * default locations, so it must run before they are used.
 */
#include "app/AppIdentity.h"

#include <QCoreApplication>

namespace app {

void applyApplicationIdentity()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(applicationName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(organizationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(applicationVersion));
}

} // namespace app
