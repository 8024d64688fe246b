#include "documents.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace {

const int seriesCount = 6;
const int shotsPerSeries = 10;

// Name and club of each shooter, in lane order; the clubs carry the characters that form
// encoding must protect.
const std::array<std::array<const char *, 2>, 8> shooters{{
    {"Léa Dupré", "Tir & Loisirs d'Évreux"},
    {"Jérôme Lefèvre", "Cible + Club de Caen"},
    {"Anaïs Bérénger", "Les Amis du Tir = Précision"},
    {"François Noël", "Société de Tir de Lisieux"},
    {"Chloé Rivière", "Tir & Loisirs d'Évreux"},
    {"Mathéo Garçon", "Carabine Club Saint-Lô"},
    {"Maëlle Crépin", "Cible + Club de Caen"},
    {"Loïc Thébault", "Les Amis du Tir = Précision"},
}};

QString eventName()
{
    return QString::fromUtf8("Championnat départemental 10 m carabine");
}

QJsonObject shooter(int index)
{
    return QJsonObject{{"name", QString::fromUtf8(shooters[index][0])},
                       {"club", QString::fromUtf8(shooters[index][1])}};
}

// Scores are counted in tenths of a point, as electronic targets give them.
double points(int tenths)
{
    return tenths / 10.0;
}

int seriesTenths(QRandomGenerator &random)
{
    int tenths = 0;
    for (int shot = 0; shot < shotsPerSeries; ++shot)
        tenths += random.bounded(94, 110);
    return tenths;
}

QJsonDocument positionDocument(int series, const std::array<QJsonArray, 8> &seriesScores,
                               const std::array<int, 8> &totals)
{
    QJsonArray positions;
    for (int i = 0; i < int(shooters.size()); ++i) {
        QJsonObject position = shooter(i);
        position["lane"] = i + 1;
        position["shots"] = series * shotsPerSeries;
        position["series"] = seriesScores[i];
        position["total"] = points(totals[i]);
        positions.append(position);
    }
    return QJsonDocument(QJsonObject{{"dataType", "position"},
                                     {"event", eventName()},
                                     {"relay", 1},
                                     {"series", series},
                                     {"positions", positions}});
}

std::array<int, 8> rankingOrder(const std::array<int, 8> &totals)
{
    std::array<int, 8> order;
    for (int i = 0; i < int(order.size()); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&totals](int a, int b) { return totals[a] > totals[b]; });
    return order;
}

QJsonDocument rankingDocument(int series, const std::array<QJsonArray, 8> &seriesScores,
                              const std::array<int, 8> &totals)
{
    QJsonArray ranking;
    const std::array<int, 8> order = rankingOrder(totals);
    for (int rank = 0; rank < int(order.size()); ++rank) {
        QJsonObject entry = shooter(order[rank]);
        entry["rank"] = rank + 1;
        entry["series"] = seriesScores[order[rank]];
        entry["total"] = points(totals[order[rank]]);
        ranking.append(entry);
    }
    return QJsonDocument(QJsonObject{{"dataType", "ranking"},
                                     {"event", eventName()},
                                     {"category", "Seniors mixte"},
                                     {"afterSeries", series},
                                     {"ranking", ranking}});
}

// Plays one round of the final phase between the seeded shooters, best against worst; gives the
// document and the winners in seed order.
QJsonDocument matchesDocument(const QString &round, const QList<int> &seeds,
                              QRandomGenerator &random, QList<int> *winners)
{
    QJsonArray matches;
    for (int i = 0; i < seeds.size() / 2; ++i) {
        const int first = seeds.at(i);
        const int second = seeds.at(seeds.size() - 1 - i);
        const int firstScore = seriesTenths(random);
        const int secondScore = seriesTenths(random);
        const int winner = firstScore >= secondScore ? first : second;
        winners->append(winner);

        QJsonObject left = shooter(first);
        left["score"] = points(firstScore);
        QJsonObject right = shooter(second);
        right["score"] = points(secondScore);
        matches.append(QJsonObject{{"match", i + 1},
                                   {"lanes", QJsonArray{first + 1, second + 1}},
                                   {"shooters", QJsonArray{left, right}},
                                   {"winner", shooter(winner).value("name")}});
    }
    return QJsonDocument(QJsonObject{
        {"dataType", "matches"}, {"event", eventName()}, {"round", round}, {"matches", matches}});
}

} // namespace

QList<QByteArray> sampleCompetition()
{
    QRandomGenerator random(1066);
    QList<QByteArray> documents;
    std::array<QJsonArray, 8> seriesScores;
    std::array<int, 8> totals{};
    for (int series = 1; series <= seriesCount; ++series) {
        for (int i = 0; i < int(shooters.size()); ++i) {
            const int tenths = seriesTenths(random);
            seriesScores[i].append(points(tenths));
            totals[i] += tenths;
        }
        documents.append(
            positionDocument(series, seriesScores, totals).toJson(QJsonDocument::Compact));
        documents.append(
            rankingDocument(series, seriesScores, totals).toJson(QJsonDocument::Compact));
    }

    const std::array<int, 8> order = rankingOrder(totals);
    QList<int> seeds(order.begin(), order.end());
    for (const char *round : {"Quarts de finale", "Demi-finales", "Finale"}) {
        QList<int> winners;
        documents.append(matchesDocument(QString::fromUtf8(round), seeds, random, &winners)
                             .toJson(QJsonDocument::Compact));
        seeds = winners;
    }
    return documents;
}

QList<QByteArray> loadDocuments(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    const QByteArray content = file.readAll();

    QList<QByteArray> documents;
    const QJsonDocument whole = QJsonDocument::fromJson(content);
    if (whole.isArray()) {
        const QJsonArray array = whole.array();
        for (int i = 0; i < array.size(); ++i) {
            const QJsonValue value = array.at(i);
            if (value.isObject())
                documents.append(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
            else if (value.isArray())
                documents.append(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
            else {
                *error =
                    QString("element %1 of the array is neither an object nor an array").arg(i + 1);
                return {};
            }
        }
    } else {
        for (const QByteArray &line : content.split('\n')) {
            if (!line.trimmed().isEmpty())
                documents.append(line);
        }
    }
    if (documents.isEmpty())
        *error = "no documents in the file";
    return documents;
}

QString documentKind(const QByteArray &document)
{
    const QString kind = QJsonDocument::fromJson(document).object().value("dataType").toString();
    return kind.isEmpty() ? QString("(none)") : kind;
}
