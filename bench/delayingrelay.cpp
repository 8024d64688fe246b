#include "delayingrelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int readSize = 64 * 1024;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// The relay's own delay is the only one: what comes leaves as soon as it is due.
void prepare(int socket)
{
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}

} // namespace

DelayingRelay::DelayingRelay(std::chrono::milliseconds delay)
    : delay(delay)
{}

DelayingRelay::~DelayingRelay()
{
    if (thread.joinable()) {
        const char stop = 0;
        (void)!::write(wake[1], &stop, 1);
        thread.join();
    }
    for (const auto &link : links) {
        ::close(link->up.from);
        ::close(link->up.to);
    }
    for (const int socket : {listener, wake[0], wake[1]}) {
        if (socket >= 0)
            ::close(socket);
    }
}

bool DelayingRelay::start(quint16 targetPort, QString *error)
{
    this->targetPort = targetPort;
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        ::pipe(wake) != 0) {
        *error = QStringLiteral("delaying relay: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    boundPort = ntohs(address.sin_port);
    thread = std::thread(&DelayingRelay::run, this);
    return true;
}

void DelayingRelay::run()
{
    std::vector<pollfd> watched;
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point nextDue = Clock::time_point::max();
        watched.assign({{wake[0], POLLIN, 0}, {listener, POLLIN, 0}});
        for (const auto &link : links) {
            for (Direction *direction : {&link->up, &link->down}) {
                if (!direction->ended)
                    watched.push_back({direction->from, POLLIN, 0});
                if (direction->chunks.empty())
                    continue;
                if (direction->chunks.front().due <= now)
                    watched.push_back({direction->to, POLLOUT, 0});
                else
                    nextDue = std::min(nextDue, direction->chunks.front().due);
            }
        }
        timespec timeout{};
        const timespec *until = nullptr;
        if (nextDue != Clock::time_point::max()) {
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(nextDue - now);
            timeout.tv_sec = time_t(wait.count() / 1000000000);
            timeout.tv_nsec = long(wait.count() % 1000000000);
            until = &timeout;
        }
        if (::ppoll(watched.data(), watched.size(), until, nullptr) < 0 && errno != EINTR)
            return;
        if (watched[0].revents)
            return;
        if (watched[1].revents)
            accept();

        const Clock::time_point after = Clock::now();
        for (auto link = links.begin(); link != links.end();) {
            bool healthy = true;
            for (Direction *direction : {&(*link)->up, &(*link)->down}) {
                healthy =
                    healthy && (direction->ended || read(*direction)) && write(*direction, after);
            }
            const bool done = (*link)->up.closed && (*link)->down.closed;
            if (healthy && !done) {
                ++link;
                continue;
            }
            ::close((*link)->up.from);
            ::close((*link)->up.to);
            link = links.erase(link);
        }
    }
}

void DelayingRelay::accept()
{
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0)
        return;
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = loopback(targetPort);
    if (upstream < 0 ||
        ::connect(upstream, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
        ::close(client);
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    prepare(client);
    prepare(upstream);
    auto link = std::make_unique<Link>();
    link->up.from = link->down.to = client;
    link->up.to = link->down.from = upstream;
    links.push_back(std::move(link));
}

// Takes what has come, due after the delay; false when the connection failed.
bool DelayingRelay::read(Direction &direction)
{
    for (;;) {
        QByteArray bytes(readSize, Qt::Uninitialized);
        const ssize_t got = ::recv(direction.from, bytes.data(), size_t(readSize), 0);
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        const Clock::time_point due = Clock::now() + delay;
        if (got == 0) {
            direction.ended = true;
            direction.chunks.push_back({due, QByteArray()});
            return true;
        }
        bytes.truncate(int(got));
        direction.chunks.push_back({due, bytes});
    }
}

// Passes on what is due; false when the connection failed.
bool DelayingRelay::write(Direction &direction, Clock::time_point now)
{
    while (!direction.chunks.empty() && direction.chunks.front().due <= now) {
        const QByteArray &bytes = direction.chunks.front().bytes;
        if (bytes.isEmpty()) {
            ::shutdown(direction.to, SHUT_WR);
            direction.closed = true;
            direction.chunks.pop_front();
            continue;
        }
        const ssize_t sent = ::send(direction.to, bytes.constData() + direction.written,
                                    size_t(bytes.size() - direction.written), MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        direction.written += int(sent);
        if (direction.written < bytes.size())
            return true;
        direction.written = 0;
        direction.chunks.pop_front();
    }
    return true;
}
