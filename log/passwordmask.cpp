#include "passwordmask.h"

#include <QRegularExpression>
#include <QString>

namespace {

// Whether the text holds "pass" or "pwd" in any case, as a case-folding search finds them, in
// one pass: a document written to the log may be megabytes long.
bool mentionsPassword(const QString &msg)
{
    const QChar *text = msg.constData();
    const int size = int(msg.size());
    const auto is = [text](int at, char letter) {
        return text[at].toCaseFolded() == QLatin1Char(letter);
    };
    for (int at = 0; at + 2 < size; ++at) {
        // Only 'p' and 'P' fold to 'p'.
        if ((text[at].unicode() | 0x20) != 'p')
            continue;
        if ((is(at + 1, 'w') && is(at + 2, 'd')) ||
            (at + 3 < size && is(at + 1, 'a') && is(at + 2, 's') && is(at + 3, 's')))
            return true;
    }
    return false;
}

} // namespace

// Qt writes a URL with its spaces decoded, so a value may run on past a space: it is masked to
// the end of its line, never cut short.
QString maskPasswords(const QString &msg)
{
    if (!mentionsPassword(msg))
        return msg;
    // One per thread: messages come from every thread.
    static thread_local const QRegularExpression field(
        QStringLiteral("((?:^|[?&;\\s\"'(<])[\\w.-]*(?:pass|pwd)[\\w.-]*=)[^&#\\r\\n]*"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    return QString(msg).replace(field, QStringLiteral("\\1***"));
}
