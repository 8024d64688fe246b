#pragma once

#include "deliveryoutcome.h"
#include "runningclock.h"
#include "sending.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>

class CurlMulti;
class PostQueue;
class QTimer;
class Transfer;

// The lines of requests to the results web site: each sends the first post of its line in the
// queue, one at a time, on a kept-alive connection, and sends it again after a wait while the site
// does not take it; the lines go on side by side. A line whose post was refused with the
// identifier, the password or the address it was sent with holds its posts until they change.
// Each line's state, its connection and its clock are its own: the lines meet only in the queue,
// and in what they are told to send with.
class Lines : public QObject
{
    Q_OBJECT
public:
    // A transfer's outcome, with what its post was sent with and its id, before the line goes on.
    using Told = std::function<void(DeliveryOutcome &outcome, const Sending &sent, qint64 id)>;

    Lines(PostQueue *queue, const QByteArray &caFile, int deadlineMs, Told told,
          QObject *parent = nullptr);
    ~Lines() override;

    void setSiteAddress(const QString &baseUrl);
    void setCredentials(const QString &username, const QString &password);
    void confirmCredentials();
    // Lets sending begin, the held posts included.
    void releaseHeld();
    // Nothing is sent any more: the end.
    void stop() { sending = false; }
    void sendAll();
    // The posts held on their lines, told when their number changes.
    void reportHeld();
    // Some line not held has a post of this id or older first.
    bool sendsUpTo(qint64 id) const;

signals:
    void heldChanged(int posts);
    void postUnreadable(const QString &error);
    // A transfer has ended and been told, and its line has gone on.
    void settled();

private:
    struct Line
    {
        QString name;
        std::unique_ptr<Transfer> transfer;
        RunningClock clock;
        // Reads the clock while a request is on its way, and gives it up past a limit.
        QTimer *expiryTimer = nullptr;
        QTimer *retryTimer = nullptr;
        int retryMs = 0;
        // The wait follows a no-answer, and a success elsewhere may cut it short: once per step,
        // the steps up to wokenAtMs having been cut short already.
        bool wakeable = false;
        int wokenAtMs = 0;
        bool busy = false;
        bool held = false;
        // Since the last answer: the reply was late, or the post could not be read.
        bool late = false;
        bool unreadable = false;
        // The post on its way.
        qint64 id = 0;
        // The address of the line's posts, as shown and as sent, for this site's address.
        QString url;
        QByteArray encodedUrl;
        QString urlBase;
        QString path;
        QString username;
        qint64 size = 0;
        Sending sent;
    };

    Line &lineOf(const QString &name);
    void sendNext(Line &line);
    void transferEnded(Line &line, CURLcode result);
    DeliveryOutcome outcomeOf(Line &line, CURLcode result);
    void settle(Line &line, DeliveryOutcome &outcome);
    void backOff(Line &line, bool wakeable);
    void giveUpExpired(Line &line);
    void wakeAfterNoAnswer();
    bool changedSince(const Sending &sent) const;
    void releaseChanged();

    PostQueue *queue;
    Told told;
    std::map<QString, Line> lines;
    // One for all the lines, so that they share one connection cache and TLS state. Made with the
    // first request, so that an application that sends nothing does not load the TLS library's
    // tables.
    CurlMulti *multi = nullptr;
    QByteArray caFile;
    int deadlineMs;
    bool sending = false;
    QString baseUrl;
    // The identifier and the password, form-encoded: the fields every post begins with.
    QByteArray credentials;
    QString username;
    // The credentials as the user last confirmed them: a refusal of others while the user is still
    // typing waits for the end of the typing.
    QByteArray confirmedCredentials;
    int heldReported = 0;
};
