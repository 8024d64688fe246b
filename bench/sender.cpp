#include "sender.h"

#include "procstats.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

qint64 monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool writeAll(int socket, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::send(socket, data, size_t(size), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

Sender::~Sender()
{
    wait();
    if (client >= 0)
        ::close(client);
    if (listener >= 0)
        ::close(listener);
}

bool Sender::listen(QString *error)
{
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        *error = systemError("sender socket");
        return false;
    }
    boundPort = ntohs(address.sin_port);
    return true;
}

bool Sender::accept(int timeoutMs, QString *error)
{
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) != 1) {
        *error = QStringLiteral("the relay did not connect to the sender");
        return false;
    }
    client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
        *error = systemError("accept");
        return false;
    }
    // Each document leaves at once, so that its latency is the relay's alone.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void Sender::start(const QVector<BenchDocuments::Document> &documents, int first, int count,
                   double perSecond)
{
    wait();
    times.assign(size_t(count), 0);
    failed = false;
    thread = std::thread(&Sender::send, this, documents, first, count, perSecond);
}

bool Sender::wait()
{
    if (thread.joinable())
        thread.join();
    return !failed;
}

void Sender::send(QVector<BenchDocuments::Document> documents, int first, int count,
                  double perSecond)
{
    const double cpuBefore = ProcStats::threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count && !failed; ++i) {
        if (perSecond > 0)
            std::this_thread::sleep_until(start +
                                          std::chrono::nanoseconds(qint64(i * 1e9 / perSecond)));
        BenchDocuments::Document &document = documents[i % documents.size()];
        QByteArray &text = document.stream;
        BenchDocuments::setSequence(text.data() + text.size() - 2 - document.sequenceFromEnd,
                                    first + i);
        times[size_t(i)] = monotonicNanoseconds();
        failed = !writeAll(client, text.constData(), text.size());
    }
    cpu = ProcStats::threadCpuSeconds() - cpuBefore;
}
