#include "announcement.h"

#include <QHostAddress>
#include <QStringList>

namespace {

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isHostName(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('-'))
                return false;
        }
    }
    return true;
}

// QHostAddress ignores surrounding white space and takes any text after '%' as the IPv6 scope, so
// the characters are checked before it parses.
bool isAddress(const QString &host)
{
    const int scope = host.indexOf(QLatin1Char('%'));
    const int addressEnd = scope < 0 ? host.size() : scope;
    for (int i = 0; i < addressEnd; ++i) {
        const QChar c = host.at(i);
        if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('.') && c != QLatin1Char(':'))
            return false;
    }
    for (int i = addressEnd + 1; i < host.size(); ++i) {
        const QChar c = host.at(i);
        if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('-') && c != QLatin1Char('_') &&
            c != QLatin1Char('.'))
            return false;
    }
    return QHostAddress().setAddress(host);
}

} // namespace

std::optional<Announcement> parseAnnouncement(const QByteArray &payload, AnnouncementFault *fault)
{
    const auto reject = [fault](AnnouncementFault why) {
        if (fault)
            *fault = why;
        return std::nullopt;
    };

    const int end = payload.indexOf('\0');
    const QString text = QString::fromUtf8(payload.constData(), end < 0 ? payload.size() : end);
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() < 6)
        return reject(AnnouncementFault::Malformed);

    bool ok = false;
    const int port = fields.at(5).toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return reject(AnnouncementFault::Malformed);

    const QString &host = fields.at(3);
    if (!isHostName(host) && !isAddress(host))
        return reject(AnnouncementFault::BadHost);
    return Announcement{host, port};
}

std::optional<Announcement> parseServerAddress(const QString &text)
{
    const QString address = text.trimmed();
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = address.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt;
    const QString portText = address.mid(colon + 1);
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return std::nullopt;
    if (!isHostName(host) && !isAddress(host))
        return std::nullopt;
    return Announcement{host, port};
}
