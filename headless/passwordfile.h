#pragma once

#include <QString>

// A password kept in a file for a relay without a desktop: the service manager's credential, or a
// file of the user's. A file that others may read is refused, as the password would no longer be
// the owner's alone.
class PasswordFile
{
public:
    explicit PasswordFile(const QString &path);

    // False, with a French line in error(), when the file cannot be read, is not a plain file, may
    // be read by its group or by others (on Linux), or holds no password.
    bool read();
    QString password() const { return secret; }
    QString error() const { return failure; }
    QString path() const { return filePath; }

private:
    QString filePath;
    QString secret;
    QString failure;
};
