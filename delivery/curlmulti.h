#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <curl/curl.h>

#include <functional>

class QSocketNotifier;

// Runs libcurl's multi interface on the Qt event loop of the thread it lives in: curl names the
// sockets to watch and when to wake it, the loop tells curl when they are ready. Transfers never
// block the thread.
class CurlMulti : public QObject
{
    Q_OBJECT
public:
    using Finished = std::function<void(CURL *easy, CURLcode result)>;

    // finished is called for each transfer that ends, once it has left the multi handle.
    explicit CurlMulti(Finished finished, QObject *parent = nullptr);
    ~CurlMulti() override;

    void add(CURL *easy);
    // Lets curl take in what waits in the sockets now, replies included, before anything is given
    // up: after a pause of the process they may have come meanwhile.
    void readWaiting();
    // Ends the transfer at once, with result, as if curl had ended it.
    void abandon(CURL *easy, CURLcode result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void collectFinished();

    Finished finished;
    CURLM *multi;
    QTimer timer;
    QHash<curl_socket_t, Watch> watches;
    // Transfers that ended as they were added, told from the loop.
    QVector<QPair<CURL *, CURLcode>> ended;
};
