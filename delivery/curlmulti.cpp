#include "curlmulti.h"

#include "curllibrary.h"

#include <QEvent>
#include <QSocketNotifier>

#include <utility>

CurlMulti::CurlMulti(Finished finished, QObject *parent)
    : QObject(parent)
    , finished(std::move(finished))
    , multi(curl().multiInit())
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl().multiSetopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl().multiSetopt(multi, CURLMOPT_SOCKETDATA, this);
    curl().multiSetopt(multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl().multiSetopt(multi, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti()
{
    // Easy handles still added are left to their owners, who clean them up after this.
    curl().multiCleanup(multi);
}

void CurlMulti::add(CURL *easy)
{
    curl().multiAddHandle(multi, easy);
    // The request leaves now rather than on the loop's next turn: on a chain of round trips each
    // turn counts. What may have ended meanwhile is collected from the loop, outside any caller.
    int running = 0;
    curl().multiSocketAction(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    int left = 0;
    while (CURLMsg *message = curl().multiInfoRead(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            ended.append({message->easy_handle, message->data.result});
            curl().multiRemoveHandle(multi, message->easy_handle);
        }
    }
    if (!ended.isEmpty())
        timer.start(0);
}

void CurlMulti::readWaiting()
{
    // act() may change the watches.
    const QList<curl_socket_t> sockets = watches.keys();
    for (curl_socket_t socket : sockets) {
        if (watches.contains(socket))
            act(socket, CURL_CSELECT_IN);
    }
}

void CurlMulti::abandon(CURL *easy, CURLcode result)
{
    for (int i = 0; i < ended.size(); ++i) {
        if (ended.at(i).first == easy)
            ended.remove(i--);
    }
    curl().multiRemoveHandle(multi, easy);
    finished(easy, result);
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlMulti *>(self)->watch(socket, what);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *self)
{
    // Called from inside curl, which must not be re-entered here: the timer acts later.
    QTimer &timer = static_cast<CurlMulti *>(self)->timer;
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(timeoutMs));
    return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what)
{
    Watch &watch = watches[socket];
    if (what == CURL_POLL_REMOVE) {
        // The notifier may be the one whose signal is being delivered.
        for (QSocketNotifier *notifier : {watch.read, watch.write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        watches.remove(socket);
        return;
    }
    const auto follow = [this, socket](QSocketNotifier *&notifier, QSocketNotifier::Type type,
                                       bool wanted) {
        if (wanted && !notifier) {
            notifier = new QSocketNotifier(socket, type, this);
            notifier->installEventFilter(this);
        }
        if (notifier)
            notifier->setEnabled(wanted);
    };
    follow(watch.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    follow(watch.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

// The notifier's event is taken before it becomes a signal, whose overloads differ between Qt
// versions.
bool CurlMulti::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::SockAct)
        return QObject::eventFilter(watched, event);
    const auto *notifier = static_cast<QSocketNotifier *>(watched);
    act(curl_socket_t(notifier->socket()),
        notifier->type() == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    return true;
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl().multiSocketAction(multi, socket, events, &running);
    collectFinished();
}

void CurlMulti::collectFinished()
{
    for (const auto &[easy, result] : std::exchange(ended, {}))
        finished(easy, result);
    int left = 0;
    while (CURLMsg *message = curl().multiInfoRead(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        curl().multiRemoveHandle(multi, easy);
        finished(easy, result);
    }
}
