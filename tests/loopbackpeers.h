#pragma once

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// The peers of the relay on loopback, without any window: the results-site double and a scoring
// server played by the test.

// One document as the scoring server sends it: compact JSON and the terminator.
inline QByteArray framed(const QJsonObject &document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact) + '\x04';
}

// The results-site double, stopped with the test.
class SiteProcess
{
public:
    // A request as the site logged it: its path, its fields' names in order and their values,
    // and the status it answered.
    struct Request
    {
        QString path;
        QStringList names;
        QMap<QString, QString> fields;
        int status = 0;
    };

    SiteProcess(const QString &folder, const QStringList &options)
        : logFile(folder + QStringLiteral("/site.jsonl"))
    {
        QFile::remove(logFile);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(KESTRO_TOOLS_DIR "/kestro-results-site"),
                      QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                  QStringLiteral("--accounts"),
                                  folder + QStringLiteral("/accounts.json"),
                                  QStringLiteral("--log"), logFile} +
                          options);
        process.waitForStarted(5000);
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        address = QRegularExpression(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)"))
                      .match(QString::fromUtf8(process.readLine()))
                      .captured(1);
    }
    ~SiteProcess()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    // Every request the site received, in the order it logged them.
    QList<Request> requests() const
    {
        QList<Request> received;
        QFile file(logFile);
        if (!file.open(QIODevice::ReadOnly))
            return received;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.isEmpty())
                continue;
            Request request{entry.value(QLatin1String("path")).toString(),
                            {},
                            {},
                            entry.value(QLatin1String("status")).toInt()};
            for (const QJsonValue &field : entry.value(QLatin1String("fields")).toArray()) {
                const QString name = field.toObject().value(QLatin1String("name")).toString();
                request.names.append(name);
                request.fields.insert(name,
                                      field.toObject().value(QLatin1String("value")).toString());
            }
            received.append(request);
        }
        return received;
    }

    // The documents the site accepted in the "data" field, in the order it logged them.
    QList<QJsonDocument> documents() const
    {
        QList<QJsonDocument> received;
        for (const Request &request : requests()) {
            if (request.status == 200 && request.fields.contains(QStringLiteral("data")))
                received.append(
                    QJsonDocument::fromJson(request.fields.value(QStringLiteral("data")).toUtf8()));
        }
        return received;
    }

    QString address;

private:
    QString logFile;
    QProcess process;
};

// Plays the scoring server on a port of its own: the last connection accepted is `client`.
class ScoringPeer : public QTcpServer
{
public:
    explicit ScoringPeer(quint16 port = 0)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                client = socket;
        });
        listen(QHostAddress::LocalHost, port);
    }

    QPointer<QTcpSocket> client;
};
