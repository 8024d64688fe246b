#include "documents.h"
#include "process/stopsignals.h"
#include "scoringserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

int fail(const QString &message)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << message << '\n';
    return 2;
}

// Reads a whole number option within bounds; false when the text is not one.
bool readNumber(const QCommandLineParser &parser, const QString &name, int lowest, int highest,
                int *value, QString *error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int number = parser.value(name).toInt(&ok);
    if (!ok || number < lowest || number > highest) {
        *error = QString("--%1 wants a whole number from %2 to %3, not \"%4\"")
                     .arg(name)
                     .arg(lowest)
                     .arg(highest)
                     .arg(parser.value(name));
        return false;
    }
    *value = number;
    return true;
}

bool readAddress(const QCommandLineParser &parser, const QString &name, QHostAddress *address,
                 QString *error)
{
    if (!parser.isSet(name))
        return true;
    if (!address->setAddress(parser.value(name))) {
        *error = QString("--%1 wants an IP address, not \"%2\"").arg(name, parser.value(name));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kestro-scoring-sim");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays the local scoring server on this computer, for trying out KESTRO Internet.\n\n"
        "It announces itself by UDP (\"KESTRO,1.0,scoring,<host>,tcp,<port>\") every second, "
        "accepts one TCP client at a time (a newer client replaces the current one) and sends it "
        "JSON documents, each followed by the byte 0x04, at the given rate. A dropped client "
        "gets the remaining documents when it comes back. The documents are those of --file, or "
        "else a sample competition (positions and rankings after each of six series, then the "
        "matches of the final phase). On exit, the number of documents sent per dataType is "
        "printed. SIGINT and SIGTERM end the program.");
    parser.addHelpOption();
    parser.addOptions({
        {"listen", "Address to accept the TCP client on (default 127.0.0.1).", "address"},
        {"port", "TCP port to accept the client on (default 8093).", "port"},
        {"host", "Host written in the announcement (default 127.0.0.1).", "host"},
        {"announce-to", "Address the announcements are sent to (default 127.0.0.1).", "address"},
        {"announce-port", "UDP port the announcements are sent to (default 5433).", "port"},
        {"announce-interval", "Milliseconds between announcements (default 1000).", "ms"},
        {"file",
         "Documents to send: a JSON array of documents, or one JSON document per line "
         "(default: the sample competition).",
         "path"},
        {"rate", "Documents sent per second (default 2).", "count"},
        {"repeat", "Send the documents this many times over (default 1).", "count"},
        {"chunk", "Cut each document into writes of this many bytes (default: one write).",
         "bytes"},
        {"chunk-delay", "Milliseconds between the writes of one document (default 0).", "ms"},
        {"line-feeds",
         "Put a line feed every 40 bytes of each document and one after its terminator."},
        {"malformed-every", "After every N documents, send a malformed one.", "N"},
        {"drop-after", "Close the connection after N documents sent on it.", "N"},
        {"exit-when-done",
         "Exit once every document has been sent and the client has disconnected."},
    });
    parser.process(app);

    ScoringServer::Settings settings;
    QString error;
    int port = settings.port;
    int announcePort = settings.announcePort;
    if (!readAddress(parser, "listen", &settings.listenAddress, &error) ||
        !readAddress(parser, "announce-to", &settings.announceAddress, &error) ||
        !readNumber(parser, "port", 1, 65535, &port, &error) ||
        !readNumber(parser, "announce-port", 1, 65535, &announcePort, &error) ||
        !readNumber(parser, "announce-interval", 1, 3600000, &settings.announceInterval, &error) ||
        !readNumber(parser, "repeat", 1, 1000000, &settings.repeat, &error) ||
        !readNumber(parser, "chunk", 1, 1 << 30, &settings.chunk, &error) ||
        !readNumber(parser, "chunk-delay", 0, 3600000, &settings.chunkDelay, &error) ||
        !readNumber(parser, "malformed-every", 1, 1000000, &settings.malformedEvery, &error) ||
        !readNumber(parser, "drop-after", 1, 1000000, &settings.dropAfter, &error))
        return fail(error);
    settings.port = static_cast<quint16>(port);
    settings.announcePort = static_cast<quint16>(announcePort);
    if (parser.isSet("host"))
        settings.announcedHost = parser.value("host");
    if (parser.isSet("rate")) {
        bool ok = false;
        settings.rate = parser.value("rate").toDouble(&ok);
        if (!ok || settings.rate <= 0 || settings.rate > 1000)
            return fail("--rate wants a number of documents per second above 0, up to 1000");
    }
    settings.lineFeeds = parser.isSet("line-feeds");
    settings.exitWhenDone = parser.isSet("exit-when-done");

    QList<QByteArray> documents = sampleCompetition();
    if (parser.isSet("file")) {
        documents = loadDocuments(parser.value("file"), &error);
        if (documents.isEmpty())
            return fail(parser.value("file") + ": " + error);
    }

    StopSignals stopSignals;
    if (!stopSignals.isActive())
        return fail("cannot catch SIGINT and SIGTERM");
    QObject::connect(&stopSignals, &StopSignals::received, &app, &QCoreApplication::quit);
    ScoringServer scoringServer(settings, documents);
    if (!scoringServer.start(&error))
        return fail(error);
    const int status = app.exec();
    QTextStream(stdout) << scoringServer.summary() << '\n';
    return status;
}
