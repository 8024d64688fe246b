#include "formpost.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <array>

namespace FormPost {

Utf8Fields utf8(const Fields &fields)
{
    Utf8Fields utf8;
    utf8.reserve(fields.size());
    for (const auto &field : fields)
        utf8.append({field.first, field.second.toUtf8()});
    return utf8;
}

QByteArray encode(const Fields &fields)
{
    return encode(utf8(fields));
}

// Writes the value as QUrl::toPercentEncoding does with its default arguments: the unreserved
// characters as they are, every other byte as "%" and two upper-case hexadecimal digits. Done by
// table into one buffer, since a document of a megabyte passes here.
QByteArray encode(const Utf8Fields &fields)
{
    static const auto unreserved = [] {
        std::array<bool, 256> table{};
        for (const char *set :
             {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", "0123456789", "-._~"}) {
            for (const char *c = set; *c; ++c)
                table[uchar(*c)] = true;
        }
        return table;
    }();
    static const char hex[] = "0123456789ABCDEF";

    // Sized exactly first: the body may be kept a long time, and a megabyte at that.
    qsizetype size = 0;
    for (const auto &field : fields) {
        size += field.first.size() + 2 + field.second.size();
        for (const char c : field.second)
            size += unreserved[uchar(c)] ? 0 : 2;
    }
    QByteArray body(int(std::max<qsizetype>(size - 1, 0)), Qt::Uninitialized);
    char *out = body.data();
    for (const auto &field : fields) {
        if (out != body.data())
            *out++ = '&';
        for (const QChar c : field.first)
            *out++ = c.toLatin1();
        *out++ = '=';
        for (const char c : field.second) {
            const uchar byte = uchar(c);
            if (unreserved[byte]) {
                *out++ = c;
            } else {
                *out++ = '%';
                *out++ = hex[byte >> 4];
                *out++ = hex[byte & 15];
            }
        }
    }
    return body;
}

QUrl url(const QString &baseUrl, const QString &path)
{
    return QUrl(baseUrl + path);
}

QUrl uploadPageUrl(const QString &baseUrl, const QString &username, const QString &password)
{
    const QString path = QStringLiteral("/uploadpdf.php");
    const QUrl page = url(baseUrl, path);
    const bool web =
        page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https");
    if (!page.isValid() || !web || page.host().isEmpty() || page.hasQuery() || page.hasFragment())
        return {};
    // One arg() call with both values, on the template only: neither an encoded value nor the
    // base is scanned again for placeholders.
    return QUrl(baseUrl + path +
                QStringLiteral("?username=%0&password=%1")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(username)),
                         QString::fromLatin1(QUrl::toPercentEncoding(password))));
}

QString eventDateValue(const QDate &date, int hourIndex, int minuteIndex)
{
    // An index outside its list means no current item, which leaves the time part empty.
    const bool listed = hourIndex >= 0 && hourIndex < 24 && minuteIndex >= 0 && minuteIndex < 4;
    const QString time = listed ? QTime(hourIndex, minuteIndex * 15).toString() : QString();
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time;
}

} // namespace FormPost
