#include "announcement.h"

#include <QStringList>

std::optional<Announcement> parseAnnouncement(const QByteArray &payload)
{
    const int end = payload.indexOf('\0');
    const QString text = QString::fromUtf8(payload.constData(), end < 0 ? payload.size() : end);
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() < 6)
        return std::nullopt;

    bool ok = false;
    const int port = fields.at(5).toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return Announcement{fields.at(3), port};
}
