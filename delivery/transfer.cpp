#include "transfer.h"

#include "curllibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

Transfer::Transfer(RunningClock *clock, int deadlineMs)
    : easy(curl().easyInit())
    , headers(nullptr)
    , clock(clock)
    , deadline(deadlineMs)
    , errorText()
{
    headers = curl().slistAppend(headers, "Content-Type: application/x-www-form-urlencoded");
    // curl would otherwise ask for leave to send a large body and wait up to a second for it.
    headers = curl().slistAppend(headers, "Expect:");

    curl().easySetopt(easy, CURLOPT_HTTPHEADER, headers);
    curl().easySetopt(easy, CURLOPT_POST, 1L);
    curl().easySetopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl().easySetopt(easy, CURLOPT_WRITEDATA, this);
    // Used only for a body left without CURLOPT_POSTFIELDS; the seek lets curl send it again on
    // a new connection when the kept one turns out to be closed.
    curl().easySetopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
    curl().easySetopt(easy, CURLOPT_READDATA, this);
    curl().easySetopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
    curl().easySetopt(easy, CURLOPT_SEEKDATA, this);
    curl().easySetopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl().easySetopt(easy, CURLOPT_PRIVATE, this);
    curl().easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easySetopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // A large document leaves in a few writes rather than in pieces of 64 KiB, one per turn of the
    // event loop; the buffer stays with the transfer, so no larger than that.
    curl().easySetopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    curl().easySetopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl().easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easySetopt(easy, CURLOPT_CONNECTTIMEOUT, Unanswered::silenceSeconds);
    // The silence and the deadline are counted here, on the running clock: curl's own limits
    // would count a pause of the whole process against the site, whose reply may be waiting.
    curl().easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl().easySetopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl().easySetopt(easy, CURLOPT_XFERINFODATA, this);
}

Transfer::~Transfer()
{
    curl().easyCleanup(easy);
    curl().slistFreeAll(headers);
}

void Transfer::prepare(const QByteArray &url, const QByteArray &head, const QByteArray &tail,
                       const QByteArray &caFile)
{
    // curl keeps pointers to these, so they live in the transfer until the next request.
    this->url = url;
    const qint64 size = qint64(head.size()) + tail.size();
    if (size <= joinedBodyBytes) {
        this->head = head + tail;
        this->tail.clear();
    } else {
        this->head = head;
        this->tail = tail;
    }
    bodyRead = 0;
    this->caFile = caFile;
    reply.clear();
    replyBytes = 0;
    expired = Expiry::None;
    sentAt = activeAt = clock->now();
    moved = 0;
    errorText[0] = '\0';
    curl().easySetopt(easy, CURLOPT_URL, this->url.constData());
    // Without fields of its own, curl reads the body through onRead.
    curl().easySetopt(easy, CURLOPT_POSTFIELDS,
                      this->tail.isEmpty() ? this->head.constData() : nullptr);
    curl().easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(size));
    if (!this->caFile.isEmpty()) {
        curl().easySetopt(easy, CURLOPT_CAINFO, this->caFile.constData());
        curl().easySetopt(easy, CURLOPT_CAPATH, nullptr);
    }
}

int Transfer::status(CURLcode result) const
{
    // A reply cut short, even after its status line, is no answer.
    if (result != CURLE_OK)
        return 0;
    long code = 0;
    curl().easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return int(code);
}

QString Transfer::error(CURLcode result) const
{
    if (result == CURLE_OK)
        return QString();
    return QString::fromUtf8(errorText[0] ? errorText : curl().easyStrerror(result));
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

size_t Transfer::onRead(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<Transfer *>(self);
    const size_t room = size * count;
    size_t given = 0;
    for (const QByteArray *part : {&transfer->head, &transfer->tail}) {
        const qint64 at =
            transfer->bodyRead - (part == &transfer->tail ? transfer->head.size() : 0);
        if (at < 0 || at >= part->size() || given == room)
            continue;
        const size_t taken = std::min(room - given, size_t(part->size() - at));
        std::memcpy(data + given, part->constData() + at, taken);
        given += taken;
        transfer->bodyRead += qint64(taken);
    }
    return given;
}

int Transfer::onSeek(void *self, curl_off_t offset, int origin)
{
    auto *transfer = static_cast<Transfer *>(self);
    if (origin != SEEK_SET || offset < 0 || offset > transfer->head.size() + transfer->tail.size())
        return CURL_SEEKFUNC_CANTSEEK;
    transfer->bodyRead = qint64(offset);
    return CURL_SEEKFUNC_OK;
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
