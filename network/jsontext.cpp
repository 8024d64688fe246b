#include "jsontext.h"

#include <QLatin1String>
#include <QtAlgorithms>
#include <QtEndian>

#include <array>
#include <cstring>
#include <string_view>

namespace JsonText {
namespace {

using Byte = unsigned char;

enum class Fault {
    None,
    Empty,
    NotContainer,
    UnterminatedString,
    ControlCharacter,
    IllegalEscape,
    IllegalUtf8,
    IllegalNumber,
    IllegalValue,
    MissingKey,
    MissingColon,
    MissingObjectSeparator,
    MissingArraySeparator,
    UnterminatedObject,
    UnterminatedArray,
    TooDeep,
    TrailingText,
};

QString message(Fault fault)
{
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Empty:
        return QStringLiteral("empty document");
    case Fault::NotContainer:
        return QStringLiteral("not an object or an array");
    case Fault::UnterminatedString:
        return QStringLiteral("unterminated string");
    case Fault::ControlCharacter:
        return QStringLiteral("control character in string");
    case Fault::IllegalEscape:
        return QStringLiteral("illegal escape sequence");
    case Fault::IllegalUtf8:
        return QStringLiteral("illegal UTF-8 sequence");
    case Fault::IllegalNumber:
        return QStringLiteral("illegal number");
    case Fault::IllegalValue:
        return QStringLiteral("illegal value");
    case Fault::MissingKey:
        return QStringLiteral("missing key");
    case Fault::MissingColon:
        return QStringLiteral("missing ':'");
    case Fault::MissingObjectSeparator:
        return QStringLiteral("missing ',' or '}'");
    case Fault::MissingArraySeparator:
        return QStringLiteral("missing ',' or ']'");
    case Fault::UnterminatedObject:
        return QStringLiteral("unterminated object");
    case Fault::UnterminatedArray:
        return QStringLiteral("unterminated array");
    case Fault::TooDeep:
        return QStringLiteral("too deeply nested");
    case Fault::TrailingText:
        return QStringLiteral("text after the document");
    }
    return QString();
}

bool isSpace(Byte c)
{
    return c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

bool isDigit(Byte c)
{
    return Byte(c - '0') < 10;
}

bool isHex(Byte c)
{
    return isDigit(c) || Byte((c | 0x20) - 'a') < 6;
}

int hexValue(Byte c)
{
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Bytes that a string holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> plainBytes()
{
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}
constexpr std::array<bool, 256> plain = plainBytes();

// Bytes that a number is made of: one right after a number makes it malformed.
constexpr std::array<bool, 256> numberBytes()
{
    std::array<bool, 256> number{};
    for (const char c : std::string_view("0123456789.eE+-"))
        number[Byte(c)] = true;
    return number;
}
constexpr std::array<bool, 256> inNumber = numberBytes();

// The high bit of each of the eight bytes, read in little-endian order, that is a quote, a
// backslash, below 0x20 or from 0x80 up. A borrow between bytes only carries upwards from such a
// byte, so the lowest bit set is that of the first such byte.
quint64 specialBytes(quint64 word)
{
    const quint64 ones = 0x0101010101010101;
    const quint64 highs = 0x8080808080808080;
    return ((word - 0x20 * ones) | ((word ^ '"' * ones) - ones) | ((word ^ '\\' * ones) - ones) |
            word) &
           highs;
}

// p is on a byte from 0x80 up: moves past the UTF-8 sequence that it starts, refusing overlong
// forms, surrogates, code points above U+10FFFF and cut sequences.
bool skipUtf8(const Byte *&p, const Byte *end)
{
    const Byte lead = *p;
    Byte low = 0x80;
    Byte high = 0xbf;
    int length = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return false;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return false;
    for (int i = 2; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return false;
    }
    p += length;
    return true;
}

// p is on the opening quote. Leaves p past the closing quote, or on the fault: the opening quote
// when the string has no end.
Fault scanString(const Byte *&p, const Byte *end, bool &escaped)
{
    const Byte *const quote = p++;
    for (;;) {
        if (end - p >= 8) {
            const quint64 special = specialBytes(qFromLittleEndian<quint64>(p));
            if (!special) {
                p += 8;
                continue;
            }
            p += qCountTrailingZeroBits(special) / 8;
        } else {
            while (p < end && plain[*p])
                ++p;
            if (p == end) {
                p = quote;
                return Fault::UnterminatedString;
            }
        }
        const Byte c = *p;
        if (c == '"') {
            ++p;
            return Fault::None;
        }
        if (c == '\\') {
            escaped = true;
            if (end - p < 2) {
                p = quote;
                return Fault::UnterminatedString;
            }
            switch (p[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                p += 2;
                break;
            case 'u':
                if (end - p < 6 || !isHex(p[2]) || !isHex(p[3]) || !isHex(p[4]) || !isHex(p[5]))
                    return Fault::IllegalEscape;
                p += 6;
                break;
            default:
                return Fault::IllegalEscape;
            }
        } else if (c < 0x20) {
            return Fault::ControlCharacter;
        } else if (!skipUtf8(p, end)) {
            return Fault::IllegalUtf8;
        }
    }
}

bool skipDigits(const Byte *&p, const Byte *end)
{
    const Byte *const first = p;
    while (p < end && isDigit(*p))
        ++p;
    return p != first;
}

// p is on a minus sign or a digit. Leaves p past the number, or on its first byte when the
// number is malformed, including when more number characters follow it ("01", "1.2.3").
Fault scanNumber(const Byte *&p, const Byte *end)
{
    const Byte *const start = p;
    if (*p == '-')
        ++p;
    const Byte *const integer = p;
    bool valid = skipDigits(p, end) && (*integer != '0' || p - integer == 1);
    if (valid && p < end && *p == '.') {
        ++p;
        valid = skipDigits(p, end);
    }
    if (valid && p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        valid = skipDigits(p, end);
    }
    if (valid && (p == end || !inNumber[*p]))
        return Fault::None;
    p = start;
    return Fault::IllegalNumber;
}

bool skipLiteral(const Byte *&p, const Byte *end)
{
    const char *const literal = *p == 't'   ? "true"
                                : *p == 'f' ? "false"
                                : *p == 'n' ? "null"
                                            : nullptr;
    if (!literal)
        return false;
    const size_t length = std::strlen(literal);
    if (size_t(end - p) < length || std::memcmp(p, literal, length) != 0)
        return false;
    p += length;
    return true;
}

// The text of a string known to be valid, from its opening quote to past its closing one, as Qt
// reads it: without escapes through QString::fromUtf8, which drops a leading byte order mark, and
// with escapes one character at a time, keeping it.
QString decodeString(const Byte *quote, const Byte *after, bool escaped)
{
    const Byte *p = quote + 1;
    const Byte *const end = after - 1;
    if (!escaped)
        return QString::fromUtf8(reinterpret_cast<const char *>(p), int(end - p));

    QString decoded;
    decoded.reserve(int(end - p));
    while (p < end) {
        const Byte c = *p;
        if (c == '\\') {
            const Byte escape = p[1];
            p += 2;
            switch (escape) {
            case 'b':
                decoded += QLatin1Char('\b');
                break;
            case 'f':
                decoded += QLatin1Char('\f');
                break;
            case 'n':
                decoded += QLatin1Char('\n');
                break;
            case 'r':
                decoded += QLatin1Char('\r');
                break;
            case 't':
                decoded += QLatin1Char('\t');
                break;
            case 'u':
                // An escaped surrogate pair makes one character by itself in UTF-16; a lone
                // surrogate is kept, as Qt does.
                decoded += QChar(ushort(hexValue(p[0]) << 12 | hexValue(p[1]) << 8 |
                                        hexValue(p[2]) << 4 | hexValue(p[3])));
                p += 4;
                break;
            default:
                decoded += QLatin1Char(char(escape));
                break;
            }
        } else if (c < 0x80) {
            decoded += QLatin1Char(char(c));
            ++p;
        } else {
            const int length = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            uint point = c & (0x7f >> length);
            for (int i = 1; i < length; ++i)
                point = point << 6 | (p[i] & 0x3f);
            p += length;
            if (QChar::requiresSurrogates(point)) {
                decoded += QChar(QChar::highSurrogate(point));
                decoded += QChar(QChar::lowSurrogate(point));
            } else {
                decoded += QChar(point);
            }
        }
    }
    return decoded;
}

// Qt finds a key without escapes by its bytes alone: a leading byte order mark makes it another
// key.
bool isKindKey(const Byte *quote, const Byte *after, bool escaped)
{
    static const QLatin1String kindKey("dataType");
    if (escaped)
        return decodeString(quote, after, escaped) == kindKey;
    return after - quote == kindKey.size() + 2 &&
           std::memcmp(quote + 1, kindKey.data(), kindKey.size()) == 0;
}

} // namespace

// In place: the output never passes the byte being read, so each piece of text moves down over
// white space already passed and over nothing still to be read.
Result compact(QByteArray text)
{
    char *const data = text.data();
    const Byte *const begin = reinterpret_cast<const Byte *>(data);
    const Byte *const end = begin + text.size();
    const Byte *p = begin;

    Result result;
    char *out = data;
    // Everything before this byte is in the output already, or was white space.
    const Byte *copied = begin;
    const auto skipSpace = [&] {
        if (p == end || !isSpace(*p))
            return;
        std::memmove(out, copied, size_t(p - copied));
        out += p - copied;
        do
            ++p;
        while (p < end && isSpace(*p));
        copied = p;
    };
    const auto failure = [&](Fault fault) {
        Result failed;
        failed.error = message(fault);
        failed.offset = int(p - begin);
        return failed;
    };

    char closers[maxDepth];
    int depth = 0;
    // The last top-level "dataType" member's value when that is a string: from its opening quote.
    // It is read as soon as it ends, before anything moves over it.
    const Byte *kindValue = nullptr;
    bool kindMemberNext = false;
    // The next token is the key of an object member.
    bool keyNext = false;
    const auto unterminated = [&] {
        return closers[depth - 1] == '}' ? Fault::UnterminatedObject : Fault::UnterminatedArray;
    };

    skipSpace();
    if (p == end)
        return failure(Fault::Empty);
    if (*p != '{' && *p != '[')
        return failure(Fault::NotContainer);
    for (;;) {
        // p is where a key or a value must start.
        if (p == end)
            return failure(unterminated());
        const Byte c = *p;
        if (keyNext) {
            if (c != '"')
                return failure(Fault::MissingKey);
        } else if (kindMemberNext) {
            kindValue = c == '"' ? p : nullptr;
            result.kind.clear();
            kindMemberNext = false;
        }
        if (c == '"') {
            const Byte *const quote = p;
            bool escaped = false;
            const Fault fault = scanString(p, end, escaped);
            if (fault != Fault::None)
                return failure(fault);
            if (keyNext) {
                if (depth == 1)
                    kindMemberNext = isKindKey(quote, p, escaped);
                skipSpace();
                if (p == end)
                    return failure(Fault::UnterminatedObject);
                if (*p != ':')
                    return failure(Fault::MissingColon);
                ++p;
                skipSpace();
                keyNext = false;
                continue;
            }
            if (quote == kindValue)
                result.kind = decodeString(quote, p, escaped);
        } else if (c == '{' || c == '[') {
            if (depth == maxDepth)
                return failure(Fault::TooDeep);
            closers[depth++] = c == '{' ? '}' : ']';
            ++p;
            skipSpace();
            if (p == end || *p != closers[depth - 1]) {
                keyNext = c == '{';
                continue;
            }
            ++p;
            --depth;
        } else if (c == '-' || isDigit(c)) {
            const Fault fault = scanNumber(p, end);
            if (fault != Fault::None)
                return failure(fault);
        } else if (c == '+' || c == '.') {
            return failure(Fault::IllegalNumber);
        } else if (!skipLiteral(p, end)) {
            return failure(Fault::IllegalValue);
        }

        // After a value: close the containers that end here, then on to the next member.
        for (;;) {
            skipSpace();
            if (depth == 0) {
                if (p != end)
                    return failure(Fault::TrailingText);
                std::memmove(out, copied, size_t(end - copied));
                out += end - copied;
                text.resize(int(out - data));
                // What the white space took is given back.
                text.squeeze();
                result.compact = std::move(text);
                result.valid = true;
                return result;
            }
            if (p == end)
                return failure(unterminated());
            const char closer = closers[depth - 1];
            if (*p == closer) {
                ++p;
                --depth;
                continue;
            }
            if (*p != ',')
                return failure(closer == '}' ? Fault::MissingObjectSeparator
                                             : Fault::MissingArraySeparator);
            ++p;
            skipSpace();
            keyNext = closer == '}';
            break;
        }
    }
}

} // namespace JsonText
