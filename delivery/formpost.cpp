#include "formpost.h"

#include "buildconfig.h"

#include <QDate>
#include <QTime>

namespace FormPost {

QByteArray encode(const Fields &fields)
{
    Utf8Fields utf8;
    utf8.reserve(fields.size());
    for (const auto &field : fields)
        utf8.append({field.first, field.second.toUtf8()});
    return encode(utf8);
}

// QUrl::toPercentEncoding encodes the UTF-8 form of its text in just this way.
QByteArray encode(const Utf8Fields &fields)
{
    QByteArray body;
    for (const auto &field : fields) {
        const QByteArray value = field.second.toPercentEncoding();
        body.reserve(body.size() + field.first.size() + value.size() + 2);
        if (!body.isEmpty())
            body += '&';
        body += field.first.toLatin1();
        body += '=';
        body += value;
    }
    return body;
}

QUrl url(const QString &baseUrl, const QString &path)
{
    return QUrl(baseUrl + path);
}

QUrl uploadPageUrl(const QString &username, const QString &password)
{
    // One arg() call with both values: an encoded value is never scanned again for placeholders.
    return QUrl(QStringLiteral(KESTRO_RESULTS_URL "/uploadpdf.php?username=%0&password=%1")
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
