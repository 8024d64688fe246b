#pragma once

#include <QByteArray>

#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <mutex>
#include <thread>

// The posts to one page of the site, sent one at a time in the order they came, each once the
// answer to the one before has come, on one kept-alive connection.
class EndpointLine
{
public:
    // A caFile replaces the system's authorities; an empty one keeps them.
    EndpointLine(const QByteArray &url, const QByteArray &caFile);
    ~EndpointLine();
    EndpointLine(const EndpointLine &) = delete;
    EndpointLine &operator=(const EndpointLine &) = delete;

    void post(QByteArray body);
    // Sends what is left, then ends the line's thread.
    void finish();

private:
    void run();

    QByteArray url;
    QByteArray caFile;
    CURL *easy;
    curl_slist *headers;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<QByteArray> bodies;
    bool finishing = false;
    std::thread thread;
};
