#include "forwardingpage.h"

#include "desktopopener.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QtDebug>

ForwardingPage::ForwardingPage(const QUrl &target, std::chrono::milliseconds lifetime,
                               QObject *parent)
    : QObject(parent)
    , target(target)
{
    // The runtime folder is the user's alone and lives in memory; QTemporaryFile makes the
    // file readable by its owner only, under a name no one can guess beforehand.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    file.setFileTemplate(folder + QStringLiteral("/kestro-upload-XXXXXX.html"));
    QTimer::singleShot(lifetime, this, &QObject::deleteLater);
}

QString ForwardingPage::open()
{
    if (target.isEmpty()) {
        return QStringLiteral("La page d'envoi des feuilles de scores n'est pas ouverte : "
                              "l'adresse du site web KESTRO n'est pas une adresse web.");
    }
    if (!file.open() || file.write(html(target)) < 0 || !file.flush()) {
        qWarning().noquote() << "Cannot write the forwarding page:" << file.errorString();
        return QStringLiteral("La page d'envoi des feuilles de scores n'a pas pu être écrite "
                              "dans %0.")
            .arg(QFileInfo(file.fileTemplate()).path());
    }
    file.close();
    if (!openOnDesktop(QUrl::fromLocalFile(file.fileName())))
        return noDesktopOpenerText(QStringLiteral("la page d'envoi des feuilles de scores"));
    return {};
}

QByteArray ForwardingPage::html(const QUrl &target)
{
    // The link holds the only copy of the address: the script reads it back from there, so it
    // needs no escaping of its own. replace() keeps this file out of the browser's history.
    const QString href = target.toString(QUrl::FullyEncoded).toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE html>\n"
                          "<html><head><meta charset=\"utf-8\">\n"
                          "<meta http-equiv=\"refresh\" content=\"0; url=%0\">\n"
                          "<title>KESTRO Internet</title></head>\n"
                          "<body><p><a id=\"target\" href=\"%0\">Poster les feuilles de scores "
                          "(PDF)</a></p>\n"
                          "<script>location.replace(document.getElementById(\"target\").href);"
                          "</script>\n"
                          "</body></html>\n")
        .arg(href)
        .toUtf8();
}
