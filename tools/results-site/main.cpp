// A stand-in for the results web site: answers its form posts and its upload page on a local
// address, records every request received, and shows what it got on its own home page.

#include "accounts.h"
#include "ownport.h"
#include "resultssite.h"
#include "stopwait.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

const QStringList modeNames = {QStringLiteral("normal"), QStringLiteral("error500"),
                               QStringLiteral("silent")};

int fail(const QString &message)
{
    std::fprintf(stderr, "kestro-results-site: %s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestro-results-site"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the results web site, for loopback tests and demonstrations.\n"
        "Form posts: /show.php, /hide.php, /updateranking.php, /updatepositions.php,\n"
        "/updatematches.php; upload page: /uploadpdf.php. Answers 200 \"OK\", 401 for a wrong\n"
        "password, 404 for an unknown identifier, 400 for a bad form. The home page / and\n"
        "/stats.json (requests received per endpoint) answer in every mode."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("port"),
         QStringLiteral("Port to listen on, 0 for any free port (default 8080)."),
         QStringLiteral("port"), QStringLiteral("8080")},
        {QStringLiteral("bind"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
         QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("accounts"),
         QStringLiteral("Accounts: a JSON object {\"identifier\": \"password\"} or lines "
                        "\"identifier:password\". Default: the built-in accounts \"demo\" and "
                        "\"club\"."),
         QStringLiteral("file")},
        {QStringLiteral("log"),
         QStringLiteral("Writes every request received, decoded, as one JSON line "
                        "(passwords included)."),
         QStringLiteral("file")},
        {QStringLiteral("mode"),
         QStringLiteral("normal (default); error500: the endpoints answer 500 with an error "
                        "page; silent: the endpoints never answer, and hold the connection until "
                        "the client gives up or the server stops."),
         QStringLiteral("mode"), modeNames[0]},
        {QStringLiteral("delay-ms"), QStringLiteral("Waits this long before each answer."),
         QStringLiteral("milliseconds"), QStringLiteral("0")},
        {QStringLiteral("upload-dir"),
         QStringLiteral("Keeps the uploaded score sheets in this folder (default: none kept)."),
         QStringLiteral("folder")},
    });
    parser.process(application);

    bool portOk = false;
    const int port = parser.value(QStringLiteral("port")).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535)
        return fail(QStringLiteral("invalid port: %1").arg(parser.value(QStringLiteral("port"))));
    const int mode = modeNames.indexOf(parser.value(QStringLiteral("mode")));
    if (mode < 0)
        return fail(QStringLiteral("unknown mode: %1").arg(parser.value(QStringLiteral("mode"))));
    ResultsSite::Settings settings;
    settings.mode = ResultsSite::Mode(mode);
    bool delayOk = false;
    settings.delayMs = parser.value(QStringLiteral("delay-ms")).toInt(&delayOk);
    if (!delayOk || settings.delayMs < 0)
        return fail(
            QStringLiteral("invalid delay: %1").arg(parser.value(QStringLiteral("delay-ms"))));

    settings.accounts = Accounts::builtIn();
    if (parser.isSet(QStringLiteral("accounts"))) {
        QString error;
        if (!Accounts::load(parser.value(QStringLiteral("accounts")), &settings.accounts, &error))
            return fail(QStringLiteral("cannot read the accounts: %1").arg(error));
    }
    settings.uploadDir = parser.value(QStringLiteral("upload-dir"));
    if (!settings.uploadDir.isEmpty() && !QDir().mkpath(settings.uploadDir))
        return fail(QStringLiteral("cannot create %1").arg(settings.uploadDir));

    QFile log(parser.value(QStringLiteral("log")));
    if (parser.isSet(QStringLiteral("log")) &&
        !log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1: %2").arg(log.fileName(), log.errorString()));

    // Before any thread starts, so that only the wait below receives them.
    StopWait stopWait;

    httplib::Server server;
    // Held requests keep their thread for good in silent mode.
    server.new_task_queue = [] {
        return new httplib::ThreadPool(32);
    };
    server.set_payload_max_length(64 * 1024 * 1024);
    server.set_tcp_nodelay(true);
    keepPortToItself(server);
    ResultsSite site(settings, log.isOpen() ? &log : nullptr);
    site.install(server);

    const QString host = parser.value(QStringLiteral("bind"));
    const int boundPort = port == 0 ? server.bind_to_any_port(host.toStdString())
                                    : (server.bind_to_port(host.toStdString(), port) ? port : -1);
    if (boundPort < 0)
        return fail(QStringLiteral("cannot listen on %1 port %2").arg(host, QString::number(port)));
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    std::printf("listening on http://%s:%d\n", shownHost.toUtf8().constData(), boundPort);
    std::fflush(stdout);

    std::thread listener([&server, &stopWait] {
        server.listen_after_bind();
        // A listener that ends on its own ends the process too.
        stopWait.end();
    });
    stopWait.wait();
    server.stop();
    if (settings.mode == ResultsSite::Mode::Silent) {
        // Held requests never end, so their threads cannot be joined; leaving at once closes
        // their connections without an answer.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    listener.join();
    return 0;
}
