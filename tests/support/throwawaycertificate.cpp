#include "throwawaycertificate.h"

#include <QFile>
#include <QProcess>

ThrowawayCertificate::ThrowawayCertificate()
{
    if (!dir.isValid()) {
        problem = QStringLiteral("cannot make a temporary folder: %1").arg(dir.errorString());
        return;
    }
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   keyFile(), QStringLiteral("-out"), certificateFile()});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        problem = QStringLiteral("openssl req failed: %1 %2")
                      .arg(openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        return;
    }
    QFile pem(certificateFile());
    if (pem.open(QIODevice::ReadOnly))
        certificate = QSslCertificate(&pem);
    QFile keyPem(keyFile());
    if (keyPem.open(QIODevice::ReadOnly))
        key = QSslKey(&keyPem, QSsl::Ec);
    if (!isValid())
        problem = QStringLiteral("openssl made no certificate and key that Qt reads");
}
