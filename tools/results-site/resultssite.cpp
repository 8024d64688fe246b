#include "resultssite.h"

#include "pages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace {

const QByteArray textType = "text/plain; charset=utf-8";
const QByteArray htmlType = "text/html; charset=utf-8";

const QString showPath = QStringLiteral("/show.php");
const QString hidePath = QStringLiteral("/hide.php");
const QString uploadPath = QStringLiteral("/uploadpdf.php");

const QStringList credentials = {QStringLiteral("username"), QStringLiteral("password")};
const QStringList dataFields = credentials + QStringList{QStringLiteral("data")};

const QHash<QString, QStringList> formFields = {
    {showPath, credentials + QStringList{QStringLiteral("eventname"), QStringLiteral("eventdate")}},
    {hidePath, credentials},
    {QStringLiteral("/updateranking.php"), dataFields},
    {QStringLiteral("/updatepositions.php"), dataFields},
    {QStringLiteral("/updatematches.php"), dataFields},
};

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// Splits on "&" and on the first "="; the decoding itself is the HTTP library's, so that it owes
// nothing to the encoder of the application under test.
QVector<QPair<QString, QString>> decodeForm(const std::string &text)
{
    QVector<QPair<QString, QString>> fields;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
            fields.append({fromStd(httplib::detail::decode_url(pair.substr(0, equals), true)),
                           fromStd(httplib::detail::decode_url(value, true))});
        }
        start = end + 1;
    }
    return fields;
}

QString fieldValue(const QVector<QPair<QString, QString>> &fields, const QString &name)
{
    for (const auto &field : fields) {
        if (field.first == name)
            return field.second;
    }
    return QString();
}

QString fieldProblem(const QVector<QPair<QString, QString>> &fields, const QStringList &expected)
{
    QSet<QString> seen;
    for (const auto &field : fields) {
        if (!expected.contains(field.first))
            return QStringLiteral("Champ inattendu : %1").arg(field.first);
        if (seen.contains(field.first))
            return QStringLiteral("Champ en double : %1").arg(field.first);
        seen.insert(field.first);
    }
    for (const QString &name : expected) {
        if (!seen.contains(name))
            return QStringLiteral("Champ manquant : %1").arg(name);
    }
    return QString();
}

QJsonArray fieldsJson(const QVector<QPair<QString, QString>> &fields)
{
    QJsonArray array;
    for (const auto &field : fields)
        array.append(QJsonObject{{QStringLiteral("name"), field.first},
                                 {QStringLiteral("value"), field.second}});
    return array;
}

// Browsers may send a whole client path as the file name.
QString safeFileName(const QString &name)
{
    const QString base = QFileInfo(name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1)).fileName();
    return base == QLatin1String(".") || base == QLatin1String("..") ? QString() : base;
}

void setAnswer(httplib::Response &response, int status, const QByteArray &contentType,
               const QByteArray &body)
{
    response.status = status;
    response.set_content(body.toStdString(), contentType.toStdString());
}

} // namespace

ResultsSite::ResultsSite(const Settings &settings, QFile *log)
    : settings(settings)
    , log(log)
{
    for (const QString &path : formFields.keys())
        state.counts.insert(path, 0);
    state.counts.insert(uploadPath, 0);
}

void ResultsSite::install(httplib::Server &server)
{
    for (const QString &path : formFields.keys()) {
        server.Post(path.toStdString(),
                    [this, path](const httplib::Request &request, httplib::Response &response,
                                 const httplib::ContentReader &reader) {
                        receiveForm(path, request, response, reader);
                    });
    }
    server.Get(uploadPath.toStdString(),
               [this](const httplib::Request &request, httplib::Response &response) {
                   receiveUploadPage(request, response);
               });
    server.Post(uploadPath.toStdString(),
                [this](const httplib::Request &request, httplib::Response &response) {
                    receiveUpload(request, response);
                });
    server.Get(
        "/", [this](const httplib::Request &, httplib::Response &response) { showHome(response); });
    server.Get("/stats.json", [this](const httplib::Request &, httplib::Response &response) {
        showStats(response);
    });
}

void ResultsSite::receiveForm(const QString &path, const httplib::Request &request,
                              httplib::Response &response, const httplib::ContentReader &reader)
{
    // Read here rather than by the library, which refuses form bodies beyond a few kilobytes.
    std::string body;
    const auto keep = [&body](const char *data, size_t length) {
        body.append(data, length);
        return true;
    };
    if (request.is_multipart_form_data())
        reader([](const httplib::MultipartFormData &) { return true; }, keep);
    else
        reader(keep);

    const QString contentType = fromStd(request.get_header_value("Content-Type"));
    const Fields fields = decodeForm(body);
    QJsonObject record{{QStringLiteral("method"), QStringLiteral("POST")},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("contentType"), contentType},
                       {QStringLiteral("body"), fromStd(body)}};
    const Answer answer =
        settings.mode == Mode::Normal ? formAnswer(path, contentType, fields) : unavailable();
    reply(record, fields, answer, response);
}

void ResultsSite::receiveUploadPage(const httplib::Request &request, httplib::Response &response)
{
    const size_t question = request.target.find('?');
    const std::string query =
        question == std::string::npos ? std::string() : request.target.substr(question + 1);
    const Fields fields = decodeForm(query);
    QJsonObject record{{QStringLiteral("method"), QStringLiteral("GET")},
                       {QStringLiteral("path"), uploadPath},
                       {QStringLiteral("query"), fromStd(query)}};

    Answer answer = unavailable();
    if (settings.mode == Mode::Normal) {
        const QString problem = fieldProblem(fields, credentials);
        answer = problem.isEmpty()
                     ? credentialRefusal(fields, true)
                     : Answer{400, htmlType,
                              Pages::message(QStringLiteral("Requête invalide"), problem)};
        if (answer.status == 200) {
            answer.body = Pages::uploadForm(fieldValue(fields, credentials[0]),
                                            fieldValue(fields, credentials[1]));
        }
    }
    reply(record, fields, answer, response);
}

void ResultsSite::receiveUpload(const httplib::Request &request, httplib::Response &response)
{
    // Parts without a file name are the form's plain fields.
    Fields fields;
    QJsonArray files;
    for (const auto &part : request.files) {
        if (part.second.filename.empty()) {
            fields.append({fromStd(part.second.name), fromStd(part.second.content)});
        } else {
            files.append(QJsonObject{{QStringLiteral("name"), fromStd(part.second.filename)},
                                     {QStringLiteral("size"), qint64(part.second.content.size())}});
        }
    }
    const Answer answer =
        settings.mode == Mode::Normal ? uploadAnswer(fields, request) : unavailable();
    QJsonObject record{
        {QStringLiteral("method"), QStringLiteral("POST")},
        {QStringLiteral("path"), uploadPath},
        {QStringLiteral("contentType"), fromStd(request.get_header_value("Content-Type"))},
        {QStringLiteral("files"), files}};
    reply(record, fields, answer, response);
}

void ResultsSite::showHome(httplib::Response &response)
{
    SiteState shown;
    {
        std::lock_guard<std::mutex> lock(mutex);
        shown = state;
    }
    setAnswer(response, 200, htmlType, Pages::home(shown));
}

void ResultsSite::showStats(httplib::Response &response)
{
    QJsonObject counts;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = state.counts.constBegin(); it != state.counts.constEnd(); ++it)
            counts.insert(it.key(), it.value());
    }
    setAnswer(response, 200, "application/json",
              QJsonDocument(counts).toJson(QJsonDocument::Compact) + '\n');
}

ResultsSite::Answer ResultsSite::formAnswer(const QString &path, const QString &contentType,
                                            const Fields &fields)
{
    const QString mediaType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (mediaType != QLatin1String("application/x-www-form-urlencoded"))
        return {415, textType, "Type de contenu inattendu"};
    const QString problem = fieldProblem(fields, formFields.value(path));
    if (!problem.isEmpty())
        return {400, textType, problem.toUtf8()};
    const Answer refusal = credentialRefusal(fields, false);
    if (refusal.status != 200)
        return refusal;

    const QString username = fieldValue(fields, credentials[0]);
    const QDateTime now = QDateTime::currentDateTime();
    if (path == showPath || path == hidePath) {
        std::lock_guard<std::mutex> lock(mutex);
        state.eventStatus = path == showPath ? SiteState::EventStatus::Published
                                             : SiteState::EventStatus::Withdrawn;
        state.eventName = fieldValue(fields, QStringLiteral("eventname"));
        state.eventDate = fieldValue(fields, QStringLiteral("eventdate"));
        state.eventUsername = username;
        state.eventChanged = now;
        return {200, textType, "OK"};
    }

    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(fieldValue(fields, QStringLiteral("data")).toUtf8(), &error);
    if (document.isNull())
        return {400, textType, "Données JSON invalides : " + error.errorString().toUtf8()};
    std::lock_guard<std::mutex> lock(mutex);
    state.documents.insert(path, {username, now, QString::fromUtf8(document.toJson())});
    return {200, textType, "OK"};
}

ResultsSite::Answer ResultsSite::uploadAnswer(const Fields &fields, const httplib::Request &request)
{
    const QString problem = fieldProblem(fields, credentials);
    if (!problem.isEmpty())
        return {400, htmlType, Pages::message(QStringLiteral("Requête invalide"), problem)};
    const Answer refusal = credentialRefusal(fields, true);
    if (refusal.status != 200)
        return refusal;

    QStringList received;
    for (const auto &part : request.files) {
        if (part.second.filename.empty())
            continue;
        const QString name = fromStd(part.second.filename);
        const std::string &content = part.second.content;
        received.append(
            QStringLiteral("%1 (%2 octets)").arg(name, QString::number(content.size())));
        const QString saved = safeFileName(name);
        if (settings.uploadDir.isEmpty() || saved.isEmpty())
            continue;
        QFile file(QDir(settings.uploadDir).filePath(saved));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(content.data(), qint64(content.size())) != qint64(content.size())) {
            std::fprintf(stderr, "cannot keep %s: %s\n", file.fileName().toLocal8Bit().constData(),
                         file.errorString().toLocal8Bit().constData());
        }
    }
    return {200, htmlType, Pages::uploadReceived(received)};
}

// A 200 answer means the identifier and its password are both right.
ResultsSite::Answer ResultsSite::credentialRefusal(const Fields &fields, bool html) const
{
    const auto account = settings.accounts.constFind(fieldValue(fields, credentials[0]));
    int status = 200;
    QString text = QStringLiteral("OK");
    if (account == settings.accounts.constEnd()) {
        status = 404;
        text = QStringLiteral("Identifiant inconnu");
    } else if (account.value() != fieldValue(fields, credentials[1])) {
        status = 401;
        text = QStringLiteral("Mot de passe refusé");
    }
    if (html)
        return {status, htmlType, Pages::message(text, text)};
    return {status, textType, text.toUtf8()};
}

ResultsSite::Answer ResultsSite::unavailable() const
{
    if (settings.mode == Mode::Silent)
        return {0, QByteArray(), QByteArray()};
    return {
        500, htmlType,
        Pages::message(QStringLiteral("Erreur interne du serveur"),
                       QStringLiteral("Le site des résultats est momentanément indisponible."))};
}

void ResultsSite::reply(QJsonObject record, const Fields &fields, const Answer &answer,
                        httplib::Response &response)
{
    record.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    record.insert(QStringLiteral("fields"), fieldsJson(fields));
    if (answer.status != 0)
        record.insert(QStringLiteral("status"), answer.status);
    const QString path = record.value(QStringLiteral("path")).toString();
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++state.counts[path];
        if (log) {
            log->write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
            log->flush();
        }
        // The console names the identifier only: passwords stay in the log file.
        const QString outcome =
            answer.status != 0 ? QString::number(answer.status) : QStringLiteral("held");
        std::printf("%s %s \"%s\" -> %s\n",
                    record.value(QStringLiteral("method")).toString().toUtf8().constData(),
                    path.toUtf8().constData(),
                    fieldValue(fields, credentials[0]).toUtf8().constData(),
                    outcome.toUtf8().constData());
        std::fflush(stdout);
    }

    if (answer.status == 0) {
        // Nothing ever wakes a held request: the process ends without answering it.
        std::promise<void>().get_future().wait();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.delayMs));
    setAnswer(response, answer.status, answer.contentType, answer.body);
}
