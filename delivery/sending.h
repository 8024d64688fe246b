#pragma once

#include <QByteArray>
#include <QString>

// What a post was sent with: the site's address and the identifier and the password, form-encoded.
struct Sending
{
    QString address;
    QByteArray credentials;
    bool operator==(const Sending &other) const
    {
        return address == other.address && credentials == other.credentials;
    }
    bool operator!=(const Sending &other) const { return !(*this == other); }
};
