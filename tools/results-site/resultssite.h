#pragma once

#include "sitestate.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <mutex>

class QFile;

namespace httplib {
class ContentReader;
class Server;
struct Request;
struct Response;
} // namespace httplib

// Answers the endpoints of the results web site and keeps what they received for its own pages.
class ResultsSite
{
public:
    enum class Mode { Normal, Error500, Silent };

    struct Settings
    {
        QHash<QString, QString> accounts;
        Mode mode = Mode::Normal;
        int delayMs = 0;
        QString uploadDir;
    };

    // Each request received is written to the log, when there is one, as one JSON line.
    ResultsSite(const Settings &settings, QFile *log);

    void install(httplib::Server &server);

private:
    using Fields = QVector<QPair<QString, QString>>;

    // Status 0: the request is held and never answered.
    struct Answer
    {
        int status;
        QByteArray contentType;
        QByteArray body;
    };

    void receiveForm(const QString &path, const httplib::Request &request,
                     httplib::Response &response, const httplib::ContentReader &reader);
    void receiveUploadPage(const httplib::Request &request, httplib::Response &response);
    void receiveUpload(const httplib::Request &request, httplib::Response &response);
    void showHome(httplib::Response &response);
    void showStats(httplib::Response &response);

    Answer formAnswer(const QString &path, const QString &contentType, const Fields &fields);
    Answer uploadAnswer(const Fields &fields, const httplib::Request &request);
    Answer credentialRefusal(const Fields &fields, bool html) const;
    Answer unavailable() const;
    void reply(QJsonObject record, const Fields &fields, const Answer &answer,
               httplib::Response &response);

    const Settings settings;
    QFile *const log;
    std::mutex mutex;
    SiteState state;
};
