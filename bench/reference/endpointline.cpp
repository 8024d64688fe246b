/*
 * Sends queued bodies to one URL from a thread of its own. post() appends under the mutex, and
 * run() takes from the front and performs one transfer at a time on a single curl handle, which
 * keeps the order and lets the connection be reused. finish() lets the queue drain before it
 * joins.
 */
#include "endpointline.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Claiming every byte as taken lets the transfer go on; curl treats a smaller count as a write
// error.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

EndpointLine::EndpointLine(const QByteArray &url, const QByteArray &caFile)
    : url(url)
    , caFile(caFile)
    , easy(curl_easy_init())
    , headers(curl_slist_append(nullptr, "Expect:"))
{
    curl_easy_setopt(easy, CURLOPT_URL, this->url.constData());
    // "Expect:" without a value removes that header, so curl does not wait for a 100 Continue
    // before a large body.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    if (!this->caFile.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, this->caFile.constData());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    // Started last: from here on the thread uses the handle without a lock.
    thread = std::thread(&EndpointLine::run, this);
}

EndpointLine::~EndpointLine()
{
    finish();
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
}

void EndpointLine::post(QByteArray body)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(std::move(body));
    }
    ready.notify_one();
}

void EndpointLine::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        finishing = true;
    }
    ready.notify_one();
    if (thread.joinable())
        thread.join();
}

void EndpointLine::run()
{
    for (;;) {
        QByteArray body;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] { return finishing || !bodies.empty(); });
            // An empty queue here means finishing is set, so bodies posted before finish() still
            // go out.
            if (bodies.empty())
                return;
            body = std::move(bodies.front());
            bodies.pop_front();
        }
        // curl keeps only the pointer, so body must live until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        const CURLcode result = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // The benchmark counts on every post being taken: anything else ends the run.
        if (result != CURLE_OK || status != 200) {
            std::fprintf(stderr, "kestro-bench-reference: %s: %s, status %ld\n", url.constData(),
                         curl_easy_strerror(result), status);
            std::_Exit(1);
        }
    }
}
