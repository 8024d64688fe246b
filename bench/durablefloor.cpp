#include "durablefloor.h"

#include "delivery/outbox.h"
#include "delivery/siteprotocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace DurableFloor {

QVector<double> syncMs(const QString &file, int bytes, int count, double perSecond)
{
    const int descriptor = ::open(QFile::encodeName(file).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return {};
    const QByteArray block(bytes, 'x');
    QVector<double> times;
    const auto start = std::chrono::steady_clock::now();
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        if (perSecond > 0)
            std::this_thread::sleep_until(start +
                                          std::chrono::nanoseconds(qint64(i * 1e9 / perSecond)));
        timer.start();
        if (::write(descriptor, block.constData(), size_t(bytes)) != bytes ||
            ::fdatasync(descriptor) != 0) {
            times.clear();
            break;
        }
        times.append(timer.nsecsElapsed() / 1e6);
    }
    ::close(descriptor);
    QFile::remove(file);
    return times;
}

qint64 outboxBytes(const QString &folder, const QByteArray &compact)
{
    const QString file = folder + QStringLiteral("/floor-outbox.sqlite");
    const QString journal = file + QStringLiteral("-wal");
    qint64 written = -1;
    {
        Outbox outbox;
        QString movedTo;
        QString error;
        if (outbox.open(file, &movedTo, &error)) {
            const qint64 before = QFileInfo(journal).size();
            const Post post{SiteProtocol::pathFor(QStringLiteral("ranking")),
                            {{QStringLiteral("data"), compact}}};
            if (outbox.commit({post}, {}, &error))
                written = QFileInfo(journal).size() - before;
        }
    }
    for (const QString &name : {file, journal, file + QStringLiteral("-shm")})
        QFile::remove(name);
    return written;
}

} // namespace DurableFloor
