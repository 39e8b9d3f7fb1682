/*
 * Hands the identity constants to QCoreApplication, whose static setters also work before an
 * application object exists.
 */
#include "shell/AppIdentity.h"

#include <QCoreApplication>

namespace shell {

void applyApplicationIdentity()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(applicationName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(organizationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(applicationVersion));
}

} // namespace shell
