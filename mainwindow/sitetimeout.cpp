#include "sitetimeout.h"

#include <QNetworkReply>

SiteTimeout::SiteTimeout(QObject *parent)
    : QObject(parent)
{
    timer.setSingleShot(true);
    timer.setInterval(silenceMs);
    connect(&timer, &QTimer::timeout, this, &SiteTimeout::giveUp);
}

void SiteTimeout::watch(QNetworkReply *reply)
{
    // Kept only while it runs: a reply finished already would never leave the set.
    if (reply->isFinished())
        return;
    pending.insert(reply);
    const auto signOfLife = [this] {
        timer.start();
    };
    connect(reply, &QNetworkReply::uploadProgress, this, signOfLife);
    connect(reply, &QNetworkReply::downloadProgress, this, signOfLife);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        pending.remove(reply);
        if (pending.isEmpty())
            timer.stop();
    });
    // A new request is no answer: it starts the wait but never extends it.
    if (!timer.isActive())
        timer.start();
}

// Each reply is ended by an event of its own, as its report may open a panel that waits for the
// user while the other replies go on.
void SiteTimeout::giveUp()
{
    for (QNetworkReply *reply : qAsConst(pending)) {
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply->isRunning())
                    reply->abort();
            },
            Qt::QueuedConnection);
    }
}
