#pragma once

#include "delivery/formpost.h"

#include <QByteArray>
#include <QString>

#include <cctype>

// A form decoder written apart from the encoder under test, reading the body as a web server
// does: fields split on "&", name and value on the first "=", "+" as a space, "%XY" as one byte.
inline bool percentDecode(const QByteArray &text, QByteArray *decoded)
{
    decoded->clear();
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            *decoded += ' ';
        } else if (text[i] == '%') {
            const QByteArray hex = text.mid(i + 1, 2);
            if (hex.size() != 2 || !isxdigit(uchar(hex[0])) || !isxdigit(uchar(hex[1])))
                return false;
            *decoded += char(hex.toInt(nullptr, 16));
            i += 2;
        } else {
            *decoded += text[i];
        }
    }
    return true;
}

inline bool formDecode(const QByteArray &body, FormPost::Fields *fields)
{
    fields->clear();
    if (body.isEmpty())
        return true;
    for (const QByteArray &pair : body.split('&')) {
        const int equals = pair.indexOf('=');
        if (equals < 1)
            return false;
        QByteArray name;
        QByteArray value;
        if (!percentDecode(pair.left(equals), &name) ||
            !percentDecode(pair.mid(equals + 1), &value))
            return false;
        // Sized, so that a zero byte does not end the text.
        fields->append({QString::fromUtf8(name.constData(), name.size()),
                        QString::fromUtf8(value.constData(), value.size())});
    }
    return true;
}
