#include "identity.h"

#include "buildconfig.h"

#include <QCoreApplication>

void applyApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("KESTRO"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(KESTRO_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("KESTRO Internet"));
}
