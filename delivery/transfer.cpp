#include "transfer.h"

#include <algorithm>

Transfer::Transfer(RunningClock *clock, int deadlineMs)
    : easy(curl_easy_init())
    , headers(nullptr)
    , clock(clock)
    , deadline(deadlineMs)
    , errorText()
{
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    // curl would otherwise ask for leave to send a large body and wait up to a second for it.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // A large document leaves in a few writes rather than in pieces of 64 KiB, one per turn of the
    // event loop; the buffer stays with the transfer, so no larger than that.
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, Unanswered::silenceSeconds);
    // The silence and the deadline are counted here, on the running clock: curl's own limits
    // would count a pause of the whole process against the site, whose reply may be waiting.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

Transfer::~Transfer()
{
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

void Transfer::prepare(const QByteArray &url, const QByteArray &body, const QByteArray &caFile)
{
    // curl keeps pointers to these, so they live in the transfer until the next request.
    this->url = url;
    this->body = body;
    this->caFile = caFile;
    reply.clear();
    replyBytes = 0;
    expired = Expiry::None;
    sentAt = activeAt = clock->now();
    moved = 0;
    errorText[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, this->url.constData());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, this->body.constData());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(this->body.size()));
    if (!this->caFile.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, this->caFile.constData());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
}

int Transfer::status(CURLcode result) const
{
    // A reply cut short, even after its status line, is no answer.
    if (result != CURLE_OK)
        return 0;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return int(code);
}

QString Transfer::error(CURLcode result) const
{
    if (result == CURLE_OK)
        return QString();
    return QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
}

Transfer::Expiry Transfer::expiry(qint64 now) const
{
    if (now - sentAt >= deadline)
        return Expiry::Late;
    if (now - activeAt >= Unanswered::silenceSeconds * 1000)
        return Expiry::Silent;
    return Expiry::None;
}

void Transfer::giveUp(Expiry why)
{
    expired = why;
    const QByteArray text =
        why == Expiry::Late ? "No whole reply within " + QByteArray::number(deadline) + " ms"
                            : "Nothing received for " +
                                  QByteArray::number(qlonglong(Unanswered::silenceSeconds)) + " s";
    qstrncpy(errorText, text.constData(), sizeof errorText);
}

bool Transfer::late(CURLcode result) const
{
    // The connection's own limit ends a transfer with the same code.
    return result == CURLE_OPERATION_TIMEDOUT && expired == Expiry::Late;
}

Unanswered::Cause Transfer::cause(CURLcode result) const
{
    switch (result) {
    case CURLE_OK:
        return Unanswered::Answered;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Unanswered::NameNotFound;
    case CURLE_COULDNT_CONNECT:
        return Unanswered::ConnectionRefused;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return Unanswered::BadCertificate;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Unanswered::BadAddress;
    case CURLE_OPERATION_TIMEDOUT:
        return late(result) ? Unanswered::Cut : Unanswered::Silent;
    default:
        return Unanswered::Cut;
    }
}

size_t Transfer::onData(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<Transfer *>(self);
    const size_t bytes = size * count;
    transfer->replyBytes += qint64(bytes);
    const int room = keptBodyBytes - transfer->reply.size();
    transfer->reply.append(data, int(std::min<size_t>(bytes, size_t(std::max(room, 0)))));
    return bytes;
}

int Transfer::onProgress(void *self, curl_off_t, curl_off_t downloaded, curl_off_t,
                         curl_off_t uploaded)
{
    auto *transfer = static_cast<Transfer *>(self);
    if (downloaded + uploaded != transfer->moved) {
        transfer->moved = downloaded + uploaded;
        transfer->activeAt = transfer->clock->now();
    }
    return 0;
}
