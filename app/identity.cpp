#include "identity.h"

#include "buildconfig.h"

#include <QGuiApplication>

void applyApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("KESTRO"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(KESTRO_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("KESTRO Internet"));
    // Lets the desktop match the window with the menu entry installed by the package.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTRO_APP_ID));
}
