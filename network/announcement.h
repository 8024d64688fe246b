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

// Why a datagram gave no announcement.
enum class AnnouncementFault {
    // Fewer than six fields, or a port outside 1 to 65535.
    Malformed,
    // The fields fit, but the host is neither an IP address nor a host name.
    BadHost,
};

// Reads the payload of one datagram: the text before the first zero byte, decoded as UTF-8 and
// split at commas into at least six fields, the host in field 3 and the TCP port in field 5.
// The host must be an IPv4 or IPv6 address, or a host name of ASCII letters, digits, hyphens and
// dots (at most 253 characters, labels of 1 to 63 not starting or ending with a hyphen, no
// trailing dot): it is shown in the window and the log, so it must never carry markup or control
// characters. Gives nothing for a datagram that does not fit, and then sets fault if given.
std::optional<Announcement> parseAnnouncement(const QByteArray &payload,
                                              AnnouncementFault *fault = nullptr);
// A scoring server's address given by hand, "host:port" ("[address]:port" for IPv6), with the
// same rules for the host as an announcement's and a port of 1 to 65535; surrounding spaces are
// ignored.
std::optional<Announcement> parseServerAddress(const QString &text);
