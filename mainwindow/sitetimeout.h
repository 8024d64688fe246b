#pragma once

#include <QObject>
#include <QSet>
#include <QTimer>

class QNetworkReply;

// Gives up the requests to the results web site once the site has shown no sign of life for
// silenceMs. The silence is counted for the site as a whole, not for each request: the network
// access manager opens at most six connections to one host, so in a burst most requests wait
// their turn behind the slow answers of others, and they must not be given up, unsent, while the
// site is still answering.
class SiteTimeout : public QObject
{
    Q_OBJECT
public:
    static constexpr int silenceMs = 30000;

    explicit SiteTimeout(QObject *parent = nullptr);

    void watch(QNetworkReply *reply);

private:
    void giveUp();

    QTimer timer;
    QSet<QNetworkReply *> pending;
};
