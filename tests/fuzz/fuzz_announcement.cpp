#include "network/announcement.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// Any datagram: the parser never fails, and an accepted announcement holds field 3 of the text
// before the first zero byte as its host and a port that a TCP connection can use.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const std::optional<Announcement> announcement = parseAnnouncement(payload);
    if (!announcement)
        return 0;

    if (announcement->port < 1 || announcement->port > 65535)
        qFatal("port %d accepted", announcement->port);

    // The fields found by counting commas, apart from the parser's own splitting.
    const int end = payload.indexOf('\0');
    const QString text = QString::fromUtf8(payload.constData(), end < 0 ? payload.size() : end);
    int field = 0;
    QString host;
    QString port;
    for (const QChar c : text) {
        if (c == QLatin1Char(','))
            ++field;
        else if (field == 3)
            host += c;
        else if (field == 5)
            port += c;
    }
    if (field < 5)
        qFatal("announcement of %d fields accepted", field + 1);
    if (announcement->host != host)
        qFatal("host \"%s\" read instead of \"%s\"", qUtf8Printable(announcement->host),
               qUtf8Printable(host));
    bool ok = false;
    if (port.toInt(&ok, 10) != announcement->port || !ok)
        qFatal("port %d read from \"%s\"", announcement->port, qUtf8Printable(port));
    return 0;
}
