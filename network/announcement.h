#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The address that the local scoring server announces in one UDP datagram.
struct Announcement
{
    QString host;
    int port = 0;
};

// Reads the payload of one datagram: the text before the first zero byte, decoded as UTF-8 and
// split at commas into at least six fields, the host in field 3 and the TCP port in field 5.
// Gives nothing for a datagram that does not fit, or whose port is outside 1 to 65535.
std::optional<Announcement> parseAnnouncement(const QByteArray &payload);
