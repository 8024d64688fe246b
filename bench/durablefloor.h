#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The bare cost of keeping a document on disk, measured in the folder where the relay keeps its
// outbox: what no relay that syncs every post before sending it can go under.
namespace DurableFloor {

// Milliseconds each of `count` appends of `bytes` to a new file took, write and fdatasync, made
// at `perSecond` (back to back for 0); empty when the file cannot be written.
QVector<double> syncMs(const QString &file, int bytes, int count, double perSecond);
// Bytes that the outbox writes to disk to commit the document as a post; -1 when it cannot.
qint64 outboxBytes(const QString &folder, const QByteArray &compact);

} // namespace DurableFloor
