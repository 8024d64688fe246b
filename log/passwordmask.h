#pragma once

class QString;

// The text with the value of any password-like field of an address or a form ("password=",
// "pwd=", "new_password="...) written as "***", up to the next field or the end of its line.
QString maskPasswords(const QString &msg);
