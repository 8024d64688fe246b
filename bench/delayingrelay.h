#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

// A slow link on the loopback: a TCP relay that passes every byte on, in both directions, a fixed
// time after it came. Each connection it takes gets one of its own to the target, so the target
// sees as many connections as the relay was given.
class DelayingRelay
{
public:
    explicit DelayingRelay(std::chrono::milliseconds delay);
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay &) = delete;
    DelayingRelay &operator=(const DelayingRelay &) = delete;

    // Listens on a free port of 127.0.0.1 and relays to targetPort there.
    bool start(quint16 targetPort, QString *error);
    quint16 port() const { return boundPort; }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk
    {
        Clock::time_point due;
        // Empty for the end of the stream.
        QByteArray bytes;
    };
    struct Direction
    {
        int from;
        int to;
        std::deque<Chunk> chunks;
        int written = 0;
        bool ended = false;
        bool closed = false;
    };
    struct Link
    {
        Direction up;
        Direction down;
    };

    void run();
    void accept();
    bool read(Direction &direction);
    bool write(Direction &direction, Clock::time_point now);

    std::chrono::milliseconds delay;
    quint16 targetPort = 0;
    quint16 boundPort = 0;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::vector<std::unique_ptr<Link>> links;
    std::thread thread;
};
