#include "deliveryengine.h"

#include "lines.h"
#include "siteprotocol.h"
#include "transfer.h"

#include <QFile>
#include <QtDebug>

namespace {

QByteArray &trustedCertificates()
{
    static QByteArray file;
    return file;
}

int &replyDeadline()
{
    static int milliseconds = Transfer::deadlineMs;
    return milliseconds;
}

} // namespace

DeliveryEngine::DeliveryEngine(QObject *parent)
    : QObject(parent)
    , queue(new PostQueue(this))
    , lines(new Lines(
          queue, trustedCertificates(), replyDeadline(),
          [this](DeliveryOutcome &outcome, const Sending &sent, qint64 id) {
              told(outcome, sent, id);
          },
          this))
{
    qRegisterMetaType<Post>();
    qRegisterMetaType<Document>();
    qRegisterMetaType<DeliveryOutcome>();
    qRegisterMetaType<RejectedDocument>();
    connect(queue, &PostQueue::opened, this, &DeliveryEngine::outboxOpened);
    connect(queue, &PostQueue::full, this, &DeliveryEngine::outboxFull);
    connect(queue, &PostQueue::writeFailed, this, &DeliveryEngine::outboxWriteFailed);
    connect(queue, &PostQueue::writable, this, &DeliveryEngine::outboxWritable);
    connect(queue, &PostQueue::taken, this, &DeliveryEngine::documentTaken);
    connect(queue, &PostQueue::forwarded, this, &DeliveryEngine::documentForwarded);
    connect(queue, &PostQueue::postMissing, this, &DeliveryEngine::postMissing);
    connect(queue, &PostQueue::ready, lines, &Lines::sendAll);
    connect(queue, &PostQueue::reopened, this, [this] {
        episodes.renumbered(queue->lastId());
        lines->sendAll();
        lines->reportHeld();
    });
    connect(queue, &PostQueue::drained, this, &DeliveryEngine::checkBacklog);
    connect(lines, &Lines::heldChanged, this, &DeliveryEngine::heldChanged);
    connect(lines, &Lines::postUnreadable, this, &DeliveryEngine::postUnreadable);
    connect(lines, &Lines::settled, this, &DeliveryEngine::checkBacklog);
}

// Nothing more is sent; what came in reaches the disk before the end.
DeliveryEngine::~DeliveryEngine()
{
    lines->stop();
    queue->close();
    delete lines;
    delete queue;
}

void DeliveryEngine::setTrustedCertificates(const QString &file)
{
    trustedCertificates() = QFile::encodeName(file);
}

void DeliveryEngine::setReplyDeadline(int milliseconds)
{
    replyDeadline() = milliseconds;
}

void DeliveryEngine::start(const QString &outboxFile, qint64 limitBytes)
{
    queue->open(outboxFile, limitBytes);
}

void DeliveryEngine::setSiteAddress(const QString &baseUrl)
{
    lines->setSiteAddress(baseUrl);
}

void DeliveryEngine::setCredentials(const QString &username, const QString &password)
{
    lines->setCredentials(username, password);
}

void DeliveryEngine::confirmCredentials()
{
    lines->confirmCredentials();
}

void DeliveryEngine::submit(const Post &post)
{
    queue->add(post, -1);
}

void DeliveryEngine::forward(const Document &document)
{
    const QString path = SiteProtocol::pathFor(document.kind);
    if (path.isEmpty()) {
        qDebug("Unknown document type");
        emit documentTaken(document.text.size());
        emit documentRejected({RejectedDocument::UnknownKind, document.text.size(), document.kind});
        return;
    }
    queue->add({path, {{QStringLiteral("data"), document.text}}}, int(document.text.size()));
}

void DeliveryEngine::releaseHeld()
{
    lines->releaseHeld();
}

void DeliveryEngine::told(DeliveryOutcome &outcome, const Sending &sent, qint64 id)
{
    episodes.stamp(outcome, id, sent, queue->lastId());
    emit finished(outcome);
}

void DeliveryEngine::checkBacklog()
{
    const std::optional<qint64> mark = episodes.backlogMark();
    if (mark && !lines->sendsUpTo(*mark))
        emit backlogDelivered(episodes.endBacklog());
}
