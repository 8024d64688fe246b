#pragma once

#include "runningclock.h"
#include "unanswered.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

// One request to the results web site at a time, on an easy handle kept for the next one, so that
// the connection it opened stays open for it.
class Transfer
{
public:
    // Time a request has, from its sending to the last byte of the reply, before it is given up:
    // a site that trickles its reply would otherwise stop its line for good.
    static constexpr int deadlineMs = 60000;
    // A reply body longer than this is read to its end but only its beginning is kept.
    static constexpr int keptBodyBytes = 64 * 1024;

    // Why a request in progress is given up.
    enum class Expiry { None, Silent, Late };

    // The limits are counted on the clock, which the caller reads often enough.
    explicit Transfer(RunningClock *clock, int deadlineMs = Transfer::deadlineMs);
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    CURL *handle() const { return easy; }

    // Bodies up to this size are joined and sent with their header; larger ones are read from
    // their two parts as they leave, so that a megabyte is not copied once more before it does.
    static constexpr int joinedBodyBytes = 64 * 1024;

    // Readies a form post to url of a body made of head followed by tail. A caFile replaces the
    // system's authorities by those it holds, for good; an empty one changes nothing.
    void prepare(const QByteArray &url, const QByteArray &head, const QByteArray &tail,
                 const QByteArray &caFile);
    // Whether the request in progress has passed a limit, at the clock's time now. A request
    // given up for it ends with CURLE_OPERATION_TIMEDOUT.
    Expiry expiry(qint64 now) const;
    void giveUp(Expiry why);
    // After the transfer has ended with result: the HTTP status, or 0 when the site gave no
    // complete answer, in which case error says why.
    int status(CURLcode result) const;
    QString error(CURLcode result) const;
    // The transfer ended because the whole reply had not come in time.
    bool late(CURLcode result) const;
    // Why the site gave no complete answer, for a result other than CURLE_OK.
    Unanswered::Cause cause(CURLcode result) const;
    const QByteArray &replyBody() const { return reply; }
    // Bytes of the whole reply body, of which replyBody() holds the first.
    qint64 replySize() const { return replyBytes; }

private:
    static size_t onData(char *data, size_t size, size_t count, void *self);
    static size_t onRead(char *data, size_t size, size_t count, void *self);
    static int onSeek(void *self, curl_off_t offset, int origin);
    static int onProgress(void *self, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);

    CURL *easy;
    curl_slist *headers;
    QByteArray url;
    // The body, joined in head or in two parts, and how much of it curl has read.
    QByteArray head;
    QByteArray tail;
    qint64 bodyRead = 0;
    QByteArray caFile;
    QByteArray reply;
    qint64 replyBytes = 0;
    RunningClock *clock;
    int deadline;
    Expiry expired = Expiry::None;
    // On the clock: when the request left, and when bytes last moved either way.
    qint64 sentAt = 0;
    qint64 activeAt = 0;
    curl_off_t moved = 0;
    char errorText[CURL_ERROR_SIZE];
};
