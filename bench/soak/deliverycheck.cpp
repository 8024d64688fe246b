#include "deliverycheck.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace DeliveryCheck {

namespace {

// The site's own endpoints, written out here rather than taken from the application, whose
// choice is under test.
const QVector<QPair<QString, QString>> endpoints = {
    {QStringLiteral("ranking"), QStringLiteral("/updateranking.php")},
    {QStringLiteral("position"), QStringLiteral("/updatepositions.php")},
    {QStringLiteral("matches"), QStringLiteral("/updatematches.php")},
};

// Places in an endpoint's sent sequence, with the documents sent there.
QString places(const QVector<int> &at, const QVector<int> &sent)
{
    QStringList shown;
    for (const int place : at)
        shown.append(QStringLiteral("#%1 (document %2)").arg(place).arg(sent.value(place)));
    return shown.join(QStringLiteral(", "));
}

QString dataOf(const QJsonArray &fields)
{
    for (const QJsonValue &field : fields) {
        const QJsonObject object = field.toObject();
        if (object.value(QStringLiteral("name")).toString() == QLatin1String("data"))
            return object.value(QStringLiteral("value")).toString();
    }
    return QString();
}

} // namespace

QString endpointOf(const QString &kind)
{
    for (const auto &endpoint : endpoints) {
        if (endpoint.first == kind)
            return endpoint.second;
    }
    return QString();
}

int Result::lost() const
{
    int sum = 0;
    for (const Endpoint &endpoint : endpoints)
        sum += endpoint.comparison.lost;
    return sum;
}

int Result::outOfOrder() const
{
    int sum = 0;
    for (const Endpoint &endpoint : endpoints)
        sum += endpoint.comparison.outOfOrder;
    return sum;
}

int Result::adjacentDuplicates() const
{
    int sum = 0;
    for (const Endpoint &endpoint : endpoints)
        sum += endpoint.comparison.adjacentDuplicates;
    return sum;
}

bool Result::clean() const
{
    if (!error.isEmpty() || unreadableLines > 0)
        return false;
    for (const Endpoint &endpoint : endpoints) {
        const SequenceComparison &c = endpoint.comparison;
        if (c.lost || c.outOfOrder || c.otherDuplicates || c.unrecognisedDocuments)
            return false;
    }
    return true;
}

QStringList Result::describe() const
{
    if (!error.isEmpty())
        return {QStringLiteral("Delivery not checked: %1").arg(error)};
    QStringList out;
    out << QStringLiteral("Delivery, endpoint by endpoint (the documents the site accepted, in "
                          "the order it accepted them, against those the simulator sent):");
    for (const Endpoint &endpoint : endpoints) {
        const SequenceComparison &c = endpoint.comparison;
        QStringList answers;
        for (auto it = endpoint.otherAnswers.cbegin(); it != endpoint.otherAnswers.cend(); ++it)
            answers.append(QStringLiteral("%1 × %2").arg(it.value()).arg(it.key()));
        out << QStringLiteral("  %1: %2 sent, %3 accepted; lost %4, out of order %5, adjacent "
                              "duplicates %6, other duplicates %7, unknown to the run %8; other "
                              "answers: %9")
                   .arg(endpoint.path)
                   .arg(c.expected)
                   .arg(c.accepted)
                   .arg(c.lost)
                   .arg(c.outOfOrder)
                   .arg(c.adjacentDuplicates)
                   .arg(c.otherDuplicates)
                   .arg(c.unrecognisedDocuments)
                   .arg(answers.isEmpty() ? QStringLiteral("none")
                                          : answers.join(QStringLiteral(", ")));
        if (!endpoint.firstFaults.isEmpty())
            out << QStringLiteral("    %1").arg(endpoint.firstFaults);
    }
    out << QStringLiteral("Lost: %1").arg(lost());
    out << QStringLiteral("Out of order: %1").arg(outOfOrder());
    out << QStringLiteral("Adjacent duplicates: %1 (accepted twice in a row: the site's answer "
                          "to the first post was lost)")
               .arg(adjacentDuplicates());
    out << QStringLiteral("  not forwarded, by design: %1 documents of no known kind; site "
                          "requests: %2; unreadable log lines: %3")
               .arg(unknownKinds)
               .arg(requests)
               .arg(unreadableLines);
    return out;
}

Result check(const QString &documentsFile, int sent, const QStringList &siteLogs)
{
    Result result;
    QFile file(documentsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read %1").arg(documentsFile);
        return result;
    }
    QHash<QByteArray, int> numberOf;
    QStringList pathOf;
    while (!file.atEnd()) {
        const QByteArray text = file.readLine().trimmed();
        if (text.isEmpty())
            continue;
        numberOf.insert(text, pathOf.size());
        pathOf.append(endpointOf(
            QJsonDocument::fromJson(text).object().value(QStringLiteral("dataType")).toString()));
    }
    if (pathOf.isEmpty()) {
        result.error = QStringLiteral("no documents in %1").arg(documentsFile);
        return result;
    }

    QHash<QString, int> indexOf;
    QVector<QVector<int>> expected(endpoints.size());
    QVector<QVector<int>> accepted(endpoints.size());
    for (const auto &endpoint : endpoints) {
        indexOf.insert(endpoint.second, result.endpoints.size());
        result.endpoints.append({endpoint.second, {}, {}, {}});
    }
    for (int i = 0; i < sent; ++i) {
        const int number = i % pathOf.size();
        const auto index = indexOf.constFind(pathOf.at(number));
        if (index == indexOf.cend())
            ++result.unknownKinds;
        else
            expected[*index].append(number);
    }

    for (const QString &log : siteLogs) {
        QFile requests(log);
        if (!requests.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("cannot read %1").arg(log);
            return result;
        }
        while (!requests.atEnd()) {
            const QJsonObject record = QJsonDocument::fromJson(requests.readLine()).object();
            if (record.isEmpty()) {
                ++result.unreadableLines;
                continue;
            }
            ++result.requests;
            const auto index = indexOf.constFind(record.value(QStringLiteral("path")).toString());
            if (index == indexOf.cend())
                continue;
            const int status = record.value(QStringLiteral("status")).toInt();
            if (status != 200) {
                ++result.endpoints[*index].otherAnswers[status];
                continue;
            }
            const QByteArray data =
                dataOf(record.value(QStringLiteral("fields")).toArray()).toUtf8();
            accepted[*index].append(numberOf.value(data, SequenceComparison::unrecognised));
        }
    }

    for (int i = 0; i < result.endpoints.size(); ++i) {
        Endpoint &endpoint = result.endpoints[i];
        endpoint.comparison = SequenceComparison::of(expected.at(i), accepted.at(i));
        QStringList faults;
        if (!endpoint.comparison.firstLost.isEmpty())
            faults << QStringLiteral("first lost: %1")
                          .arg(places(endpoint.comparison.firstLost, expected.at(i)));
        if (!endpoint.comparison.firstOutOfOrder.isEmpty())
            faults << QStringLiteral("first out of order: %1")
                          .arg(places(endpoint.comparison.firstOutOfOrder, expected.at(i)));
        endpoint.firstFaults = faults.join(QStringLiteral("; "));
    }
    return result;
}

} // namespace DeliveryCheck
