#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A self-signed certificate for 127.0.0.1 made for one run, trusted by nothing but the programs
// that are given its file. Made by the openssl command, in a folder that goes with the object.
class ThrowawayCertificate
{
public:
    ThrowawayCertificate();
    ThrowawayCertificate(const ThrowawayCertificate &) = delete;
    ThrowawayCertificate &operator=(const ThrowawayCertificate &) = delete;

    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
    // Why the certificate could not be made; empty once it is.
    QString error() const { return problem; }
    QString certificateFile() const { return dir.filePath(QStringLiteral("certificate.pem")); }
    QString keyFile() const { return dir.filePath(QStringLiteral("key.pem")); }

    QSslCertificate certificate;
    QSslKey key;

private:
    QTemporaryDir dir;
    QString problem;
};
