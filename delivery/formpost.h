#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVector>

class QDate;

// How the application talks to the results web site: form bodies, request addresses and the
// values it builds for them.
namespace FormPost {

// Field names with their text values, in the order the web site expects them.
using Fields = QVector<QPair<QString, QString>>;
// The same with values already in UTF-8, which saves a large value a round trip through QString.
using Utf8Fields = QVector<QPair<QString, QByteArray>>;

Utf8Fields utf8(const Fields &fields);
QByteArray encode(const Fields &fields);
QByteArray encode(const Utf8Fields &fields);
QUrl url(const QString &baseUrl, const QString &path);
// The score-sheet upload page of the site the posts go to, with the identifier and password in
// its query. Empty when the base URL is not an http(s) address with a host, or holds a query or a
// fragment of its own: the password then goes nowhere rather than somewhere the posts do not.
QUrl uploadPageUrl(const QString &baseUrl, const QString &username, const QString &password);
QString eventDateValue(const QDate &date, int hourIndex, int minuteIndex);

} // namespace FormPost
