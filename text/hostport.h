#pragma once

#include <QString>

// A server's address as the user reads and types it: "host:port".
inline QString hostPort(const QString &host, int port)
{
    return QStringLiteral("%0:%1").arg(host, QString::number(port));
}
