// The results web site's stand-in for the relay benchmark: an ordinary HTTP (or, given a
// certificate and its key, HTTPS) server that answers every form post with 200 "OK" and records,
// for each document, its sequence number and the moment its request had wholly arrived.
//
// Usage: kestro-bench-sink ARRIVALS [CERTIFICATE KEY]
// Prints "listening on PORT" once it accepts connections on 127.0.0.1; ends on SIGTERM.
// Each line of ARRIVALS: sequence number (-1 when the body holds none), arrival time in
// nanoseconds of the monotonic clock, body size in bytes, the checksum (bench/checksum.h) of the
// "data" field as it came, still form-encoded, in hexadecimal (decoding it would slow the
// stand-in's answers), the request's path, the client's port, which tells its connection apart,
// and the number of TLS handshakes made so far.

#include "checksum.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/prctl.h>

namespace {

// The sender numbers its documents with a member "seq" holding six digits; its form-encoded
// form is searched for. It is the document's last member, so it is looked for from the end.
const std::string sequenceKey = "%22seq%22%3A%22";
const std::size_t sequenceDigits = 6;

long sequenceOf(const std::string &body)
{
    const std::size_t found = body.rfind(sequenceKey);
    if (found == std::string::npos || found + sequenceKey.size() + sequenceDigits > body.size())
        return -1;
    return std::strtol(body.substr(found + sequenceKey.size(), sequenceDigits).c_str(), nullptr,
                       10);
}

// The value of the form's "data" field, the body's last, still encoded.
std::string_view dataField(const std::string &body)
{
    const std::size_t found = body.rfind("data=");
    if (found == std::string::npos || (found > 0 && body[found - 1] != '&'))
        return std::string_view();
    return std::string_view(body).substr(found + 5);
}

std::atomic<long> handshakes{0};

void countHandshakes(const SSL *, int where, int)
{
    if (where & SSL_CB_HANDSHAKE_DONE)
        ++handshakes;
}

long long monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char *argv[])
{
    // Ends with the benchmark, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: kestro-bench-sink ARRIVALS [CERTIFICATE KEY]\n");
        return 2;
    }
    std::FILE *arrivals = std::fopen(argv[1], "w");
    if (!arrivals) {
        std::perror(argv[1]);
        return 1;
    }
    std::unique_ptr<httplib::Server> server;
    if (argc == 4) {
        server = std::make_unique<httplib::SSLServer>([argv](SSL_CTX &context) {
            SSL_CTX_set_info_callback(&context, countHandshakes);
            return SSL_CTX_use_certificate_chain_file(&context, argv[2]) == 1 &&
                   SSL_CTX_use_PrivateKey_file(&context, argv[3], SSL_FILETYPE_PEM) == 1;
        });
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) {
        std::fprintf(stderr, "kestro-bench-sink: cannot load %s and %s\n", argv[2], argv[3]);
        return 1;
    }
    // As common web servers do: a connection serves many requests before it is closed, and an
    // answer leaves at once instead of waiting for the acknowledgement of the previous segment
    // (the library writes the status line and the body apart).
    server->set_keep_alive_max_count(1000);
    server->set_tcp_nodelay(true);

    std::mutex arrivalsMutex;
    server->Post(".*", [&](const httplib::Request &request, httplib::Response &response,
                           const httplib::ContentReader &reader) {
        std::string body;
        body.reserve(std::strtoul(request.get_header_value("Content-Length").c_str(), nullptr, 10));
        reader([&body](const char *data, std::size_t length) {
            body.append(data, length);
            return true;
        });
        const long long arrived = monotonicNanoseconds();
        const std::string_view data = dataField(body);
        {
            std::lock_guard<std::mutex> lock(arrivalsMutex);
            std::fprintf(arrivals, "%ld %lld %zu %llx %s %d %ld\n", sequenceOf(body), arrived,
                         body.size(),
                         static_cast<unsigned long long>(checksum(data.data(), data.size())),
                         request.path.c_str(), request.remote_port, handshakes.load());
            std::fflush(arrivals);
        }
        // The library would compress any text type; a two-byte answer is not worth it.
        response.set_content("OK", "application/octet-stream");
    });

    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "kestro-bench-sink: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("listening on %d\n", port);
    std::fflush(stdout);
    return server->listen_after_bind() ? 0 : 1;
}
