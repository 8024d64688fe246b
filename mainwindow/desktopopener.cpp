#include "desktopopener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QString>
#include <QUrl>

bool openOnDesktop(const QUrl &url)
{
    return QDesktopServices::openUrl(url) ||
           QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

QString noDesktopOpenerText(const QString &what)
{
    return QStringLiteral("Aucun programme du bureau n'a pu ouvrir %0 : installez le paquet "
                          "xdg-utils (sudo apt install xdg-utils).")
        .arg(what);
}
