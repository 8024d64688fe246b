#include "formdecoder.h"
#include "delivery/formpost.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

// Field names are plain ASCII words.
QString fieldName(FuzzedDataProvider &provider)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    QString name;
    const int length = provider.ConsumeIntegralInRange(1, 12);
    for (int i = 0; i < length; ++i)
        name +=
            QLatin1Char(letters[provider.ConsumeIntegralInRange<size_t>(0, sizeof letters - 2)]);
    return name;
}

// Any text: ASCII from one input byte, any other code point outside the surrogates from three.
QString fieldValue(FuzzedDataProvider &provider)
{
    QString value;
    const int length = provider.ConsumeIntegralInRange(0, 24);
    for (int i = 0; i < length; ++i) {
        char32_t code = provider.ConsumeIntegral<uint8_t>();
        if (code >= 0x80) {
            code = provider.ConsumeIntegralInRange<char32_t>(0x80, 0x10ffff - 0x800);
            if (code >= 0xd800)
                code += 0x800;
        }
        value += QString::fromUcs4(&code, 1);
    }
    return value;
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Outside the delimiters, a body holds only unreserved characters and upper-case escapes.
bool onlyUnreservedAndEscapes(const QByteArray &body)
{
    for (int i = 0; i < body.size(); ++i) {
        const char c = body.at(i);
        if (c == '%') {
            if (i + 2 >= body.size() || !isUpperHex(body.at(i + 1)) || !isUpperHex(body.at(i + 2)))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && c != '=' && c != '&') {
            return false;
        }
    }
    return true;
}

} // namespace

// Any fields: the body decodes back to the same names and values, in the same order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    FormPost::Fields fields;
    const int count = provider.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) {
        // The name first, in a statement of its own: the input is read in a fixed order.
        const QString name = fieldName(provider);
        fields.append({name, fieldValue(provider)});
    }

    const QByteArray body = FormPost::encode(fields);
    if (!onlyUnreservedAndEscapes(body))
        qFatal("body with a raw or badly escaped byte: %s", body.constData());
    FormPost::Fields decoded;
    if (!formDecode(body, &decoded))
        qFatal("body not decodable: %s", body.constData());
    if (decoded != fields)
        qFatal("%d fields decoded instead of %d, or different ones: %s", int(decoded.size()),
               int(fields.size()), body.constData());
    return 0;
}
