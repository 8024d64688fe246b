#include "formpost.h"

#include "buildconfig.h"

#include <QDate>
#include <QNetworkRequest>
#include <QTime>

namespace FormPost {

QByteArray encode(const Fields &fields)
{
    QByteArray body;
    for (const auto &field : fields) {
        if (!body.isEmpty())
            body += '&';
        body += field.first.toLatin1() + '=' + QUrl::toPercentEncoding(field.second);
    }
    return body;
}

QUrl url(const QString &baseUrl, const QString &path)
{
    return QUrl(baseUrl + path);
}

QNetworkRequest request(const QString &baseUrl, const QString &path)
{
    QNetworkRequest request(url(baseUrl, path));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    // A web site that never answers must not leave the request pending for ever.
    request.setTransferTimeout(30000);
    return request;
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
