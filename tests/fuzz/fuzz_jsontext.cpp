#include "network/jsontext.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

QString qtKind(const QJsonDocument &document)
{
    return document.object().value(QLatin1String("dataType")).toString();
}

// A lone JSON value read by Qt; a string's text, else empty.
QString stringValue(const QByteArray &value)
{
    return QJsonDocument::fromJson('[' + value + ']').array().at(0).toString();
}

// Whether Qt finds a member with this key as "dataType".
bool isKindKey(const QByteArray &key)
{
    return QJsonDocument::fromJson('{' + key + ":0}").object().contains(QLatin1String("dataType"));
}

// The values of the top-level "dataType" members of a compact document, in order, each read by
// Qt on its own.
QStringList kindMembers(const QByteArray &compact)
{
    QStringList values;
    if (!compact.startsWith('{'))
        return values;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    int start = 0;
    int colon = 0;
    const auto addMember = [&](int end) {
        if (isKindKey(compact.mid(start, colon - start)))
            values.append(stringValue(compact.mid(colon + 1, end - colon - 1)));
        start = end + 1;
    };
    for (int i = 0; i < compact.size(); ++i) {
        const char c = compact.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (depth++ == 0)
                start = i + 1;
        } else if (c == '}' || c == ']') {
            if (--depth == 0 && i > start)
                addMember(i);
        } else if (depth == 1 && c == ':' && colon < start) {
            colon = i;
        } else if (depth == 1 && c == ',') {
            addMember(i);
        }
    }
    return values;
}

// Whether the output is the input less some white space bytes.
bool onlyWhiteSpaceRemoved(const QByteArray &input, const QByteArray &output)
{
    int j = 0;
    for (const char c : input) {
        if (j < output.size() && output.at(j) == c)
            ++j;
        else if (!isSpace(c))
            return false;
    }
    return j == output.size();
}

// Qt reads more than JSON: a leading byte order mark, raw control characters and unknown escapes
// in strings, numbers without digits on one side of the point. A rejection of ours at such a place
// is no fault.
bool qtIsLenientThere(const QByteArray &input, const JsonText::Result &ours)
{
    const int at = ours.offset;
    if (ours.error == QLatin1String("control character in string"))
        return true;
    if (ours.error == QLatin1String("illegal escape sequence"))
        return at + 1 < input.size() && !QByteArray("\"\\/bfnrtu").contains(input.at(at + 1));
    if (ours.error == QLatin1String("illegal number")) {
        static const QRegularExpression number(
            QStringLiteral("\\A-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?\\z"));
        int end = at;
        while (end < input.size() && QByteArray("0123456789.eE+-").contains(input.at(end)))
            ++end;
        return !number.match(QString::fromLatin1(input.mid(at, end - at))).hasMatch();
    }
    return at == 0 && input.startsWith("\xef\xbb\xbf");
}

} // namespace

// Qt 5's JSON reader, which this target checks the text checker against, leaks the first value of
// a key repeated in an object ({"":[0],"":0}). The checker itself allocates nothing by hand, so
// leaks are not looked for here.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

// Any text: an accepted document comes out as its own bytes less the white space between tokens,
// compacts to itself again, has the last top-level "dataType" string as its kind, and reads as Qt
// reads the input; Qt accepts it unless one of its numbers is beyond a double. What Qt accepts is
// accepted too, but where Qt is laxer than JSON.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const JsonText::Result ours = JsonText::compact(input);

    if (ours.valid) {
        if (!onlyWhiteSpaceRemoved(input, ours.compact))
            qFatal("output is not the input less white space");
        const QStringList kinds = kindMembers(ours.compact);
        const QString lastKind = kinds.isEmpty() ? QString() : kinds.last();
        if (ours.kind != lastKind)
            qFatal("kind \"%s\" instead of \"%s\"", qPrintable(ours.kind), qPrintable(lastKind));
        const JsonText::Result again = JsonText::compact(ours.compact);
        if (!again.valid || again.compact != ours.compact || again.kind != ours.kind)
            qFatal("compacting the output again gives something else");
    } else {
        if (!ours.compact.isEmpty() || !ours.kind.isEmpty() || ours.error.isEmpty())
            qFatal("rejected with an output, a kind or no error");
        if (ours.offset < 0 || ours.offset > input.size())
            qFatal("offset %d outside the input", ours.offset);
    }

    QJsonParseError qtError;
    const QJsonDocument qt = QJsonDocument::fromJson(input, &qtError);
    if (qt.isNull()) {
        if (ours.valid && qtError.error != QJsonParseError::IllegalNumber)
            qFatal("accepted what Qt refuses with \"%s\"", qPrintable(qtError.errorString()));
        return 0;
    }
    if (!ours.valid) {
        if (!qtIsLenientThere(input, ours))
            qFatal("refused what Qt accepts: \"%s\" at %d", qPrintable(ours.error), ours.offset);
        return 0;
    }
    if (QJsonDocument::fromJson(ours.compact) != qt)
        qFatal("output reads differently from the input");
    // Of repeated members Qt keeps the last one in small objects and any one in larger ones.
    const QStringList kinds = kindMembers(ours.compact);
    if (kinds.size() > 1 ? !kinds.contains(qtKind(qt)) : ours.kind != qtKind(qt))
        qFatal("kind \"%s\" where Qt reads \"%s\"", qPrintable(ours.kind), qPrintable(qtKind(qt)));
    return 0;
}
