// A bare ordered relay, the reference the application is measured against: it reads the scoring
// server's stream, checks and compacts each document and form-encodes it as the application does,
// and posts it to the site's page for its kind, one request in flight per page, each page on one
// kept-alive connection. Nothing is written to disk, nothing is shown or logged: what it costs is
// what keeping the order costs.
//
// Usage: kestro-bench-reference SERVER_PORT SITE_URL [CA_FILE]
// Connects to the scoring server on 127.0.0.1:SERVER_PORT and ends once the server has closed
// the connection and every post has been answered.

#include "benchcredentials.h"
#include "endpointline.h"

#include "delivery/formpost.h"
#include "delivery/siteprotocol.h"
#include "network/jsontext.h"
#include "network/streamcutter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kestro-bench-reference SERVER_PORT SITE_URL [CA_FILE]\n");
        return 2;
    }
    const QString baseUrl = QString::fromLocal8Bit(argv[2]);
    const QByteArray caFile = argc == 4 ? QByteArray(argv[3]) : QByteArray();

    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(std::atoi(argv[1])));
    if (server < 0 ||
        ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("kestro-bench-reference: connect");
        return 1;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::map<QString, std::unique_ptr<EndpointLine>> lines;
    StreamCutter cutter;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::recv(server, chunk.data(), size_t(chunk.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (const QByteArray &text :
             cutter.feed(QByteArray::fromRawData(chunk.constData(), int(got))).documents) {
            const JsonText::Result document = JsonText::compact(text);
            const QString path = SiteProtocol::pathFor(document.kind);
            if (!document.valid || path.isEmpty()) {
                std::fprintf(stderr, "kestro-bench-reference: a document was rejected\n");
                return 1;
            }
            std::unique_ptr<EndpointLine> &line = lines[path];
            if (!line)
                line = std::make_unique<EndpointLine>(FormPost::url(baseUrl, path).toEncoded(),
                                                      caFile);
            line->post(FormPost::encode(FormPost::Utf8Fields{
                {QStringLiteral("username"), BenchCredentials::username.toUtf8()},
                {QStringLiteral("password"), BenchCredentials::password.toUtf8()},
                {QStringLiteral("data"), document.compact}}));
        }
    }
    for (auto &line : lines)
        line.second->finish();
    return 0;
}
