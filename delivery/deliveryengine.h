#pragma once

#include "backoff.h"
#include "deliveryoutcome.h"
#include "network/document.h"
#include "network/rejecteddocument.h"
#include "post.h"
#include "postqueue.h"
#include "siteepisodes.h"

#include <QObject>
#include <QString>

class Lines;

// Makes every request to the results web site, from a thread of its own. Each post is committed
// to the outbox before it is sent and leaves it only on a final answer; what the site did not
// get is sent again. Posts of one line leave one at a time, in the order they were made
// ("/show.php" and "/hide.php" share one line), so the site sees them in that order; the
// lines go on side by side, on kept-alive connections. The face of three owners: the queue of
// posts (PostQueue), the lines that send them (Lines) and the site's episodes (SiteEpisodes).
class DeliveryEngine : public QObject
{
    Q_OBJECT
public:
    // Waits before a post is sent again: the first, doubled after each failure up to the last.
    static constexpr int firstRetryMs = Backoff::firstMs;
    static constexpr int lastRetryMs = Backoff::lastMs;
    // Quiet time after which the outbox's file gives back the room of the posts that left.
    static constexpr int quietMs = PostQueue::quietMs;
    // While the outbox's file cannot be opened, the posts wait in memory up to this bound.
    static constexpr qint64 memoryBound = PostQueue::memoryBound;

    explicit DeliveryEngine(QObject *parent = nullptr);
    ~DeliveryEngine() override;

    // Engines made after this call trust only the authorities of this PEM file, in place of the
    // system's: for sites with throw-away certificates in tests and benchmarks. Call it before the
    // engine's thread starts.
    static void setTrustedCertificates(const QString &file);
    // Engines made after this call give each request this long, from its sending to the end of
    // the reply, in place of Transfer::deadlineMs: for tests.
    static void setReplyDeadline(int milliseconds);

    // The posts the site has not yet answered; read in the engine's thread.
    int waiting() const { return queue->waiting(); }

public slots:
    // Run in the engine's thread before anything else: opens the outbox, whose posts keep the
    // scoring server's stream waiting once they pass limitBytes. A file that cannot be opened is
    // tried again and again, the posts waiting in memory meanwhile. Nothing is sent before
    // releaseHeld().
    void start(const QString &outboxFile, qint64 limitBytes);
    // Posts the site sent elsewhere, or refused, at another address go again to this one.
    void setSiteAddress(const QString &baseUrl);
    // Posts leave with the identifier and the password as they read at that time.
    void setCredentials(const QString &username, const QString &password);
    // The user has finished changing the identifier or the password: the posts refused with
    // others go again with these.
    void confirmCredentials();
    void submit(const Post &post);
    void forward(const Document &document);
    // Sends what waits for the identifier, the password or the address, and lets sending begin.
    void releaseHeld();

signals:
    // The outbox's file is open with this many posts from before; movedAside names a damaged
    // file put aside. With an error, the file could not be opened: it is left as it is and tried
    // again, and the posts wait in memory meanwhile; once it opens, this comes again without one.
    void outboxOpened(int waiting, const QString &movedAside, const QString &error);
    // The outbox has passed its bound, or has room again, well under it.
    void outboxFull(bool full);
    // The disk refuses the outbox's commits; they are tried again every second. sameEpisode: it
    // refused them a little earlier too, and the failure has been told.
    void outboxWriteFailed(const QString &error, bool sameEpisode);
    // The disk takes the outbox's commits again after it refused them.
    void outboxWritable();
    // The document has been taken in: the stream may go on.
    void documentTaken(int size);
    // A document has joined the outbox, which now holds this many posts.
    void documentForwarded(int waiting);
    // A document of no known kind is not forwarded.
    void documentRejected(const RejectedDocument &rejected);
    // One transfer has ended: its outcome, with its place in the site's episodes.
    void finished(const DeliveryOutcome &outcome);
    // The site answers again after an episode of no answer, failures or refusal, and the posts
    // that waited for it have all been dealt with; this many of them were accepted.
    void backlogDelivered(int count);
    // This many posts wait because the site refused the identifier, the password or the address
    // they were sent with.
    void heldChanged(int posts);
    // A post of the outbox could not be read back to be sent; it is tried again later.
    void postUnreadable(const QString &error);
    // A post was no longer in the outbox when its turn came: it is passed over.
    void postMissing(int waiting);

private:
    void told(DeliveryOutcome &outcome, const Sending &sent, qint64 id);
    void checkBacklog();

    PostQueue *queue;
    Lines *lines;
    SiteEpisodes episodes;
};
