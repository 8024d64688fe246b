#pragma once

#include <QString>

// The link to the scoring server kept between runs: the server of the last connection, and
// whether the application ended while connected to it.
struct LinkSettings
{
    // As the file holds them, unchecked.
    QString host;
    QString port;
    bool resume = false;

    // "host:port", for the caller to check as it would a typed address.
    QString server() const { return host + QLatin1Char(':') + port; }

    static LinkSettings load();
    // The connection is open: the next start connects again to that server.
    static void connectedTo(const QString &host, int port);
    // The user closed it: the next start does not connect by itself.
    static void stoppedByUser();
    // The server and the resumption forgotten: false, with the settings file's name, when the
    // file cannot be written.
    static bool forget(QString *fileName);
};
