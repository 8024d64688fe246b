#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

// A self-signed certificate for 127.0.0.1 made for one test run, trusted by nothing but the tests
// that are given its file.
class ThrowawayCertificate
{
public:
    ThrowawayCertificate()
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                       keyFile(), QStringLiteral("-out"), certificateFile()});
        openssl.waitForFinished(30000);
        QFile pem(certificateFile());
        if (pem.open(QIODevice::ReadOnly))
            certificate = QSslCertificate(&pem);
        QFile keyPem(keyFile());
        if (keyPem.open(QIODevice::ReadOnly))
            key = QSslKey(&keyPem, QSsl::Ec);
    }

    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
    QString certificateFile() const { return dir.filePath(QStringLiteral("certificate.pem")); }
    QString keyFile() const { return dir.filePath(QStringLiteral("key.pem")); }

    QSslCertificate certificate;
    QSslKey key;

private:
    QTemporaryDir dir;
};
