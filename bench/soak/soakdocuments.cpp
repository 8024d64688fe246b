#include "soakdocuments.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <climits>

namespace {

// Names and clubs carry accents and the characters that form encoding must protect.
const std::array<std::array<const char *, 2>, 6> shooters{{
    {"Léa Dupré", "Tir & Loisirs d'Évreux"},
    {"Jérôme Lefèvre", "Cible + Club de Caen"},
    {"Anaïs Bérénger", "Les Amis du Tir = Précision"},
    {"François Noël", "Société de Tir de Lisieux"},
    {"Mathéo Garçon", "Carabine Club Saint-Lô"},
    {"Loïc Thébault", "Cible + Club 100% #1"},
}};

QJsonObject row(int index)
{
    const auto &shooter = shooters[index % shooters.size()];
    return QJsonObject{{"rank", index + 1},
                       {"name", QString::fromUtf8(shooter[0])},
                       {"club", QString::fromUtf8(shooter[1])},
                       {"lane", index % 40 + 1},
                       {"total", (9800 + index * 37 % 1100) / 10.0}};
}

// Mostly small documents, as positions and rankings after each shot are; now and then a large
// ranking or a full list of matches.
int targetSize(QRandomGenerator &random)
{
    const int draw = random.bounded(1000);
    if (draw < 700)
        return random.bounded(200, 2000);
    if (draw < 950)
        return random.bounded(2000, 20000);
    if (draw < 995)
        return random.bounded(20000, 100000);
    return random.bounded(100000, 500000);
}

QString memberOf(const QString &kind)
{
    return kind == QLatin1String("matches")    ? QStringLiteral("matches")
           : kind == QLatin1String("position") ? QStringLiteral("positions")
                                               : QStringLiteral("rows");
}

QJsonObject header(int sequence, const QString &kind)
{
    return QJsonObject{{"dataType", kind},
                       {"event", QString::fromUtf8("Championnat régional 10 m carabine")},
                       {"seq", sequence}};
}

QJsonObject document(int sequence, const QString &kind, int size)
{
    const QString member = memberOf(kind);
    QJsonObject object = header(sequence, kind);
    const int empty = QJsonDocument(object).toJson(QJsonDocument::Compact).size();
    const int oneRow = QJsonDocument(row(0)).toJson(QJsonDocument::Compact).size() + 1;
    QJsonArray rows;
    for (int i = 0; i < std::max(1, (size - empty) / oneRow); ++i)
        rows.append(row(i));
    object.insert(member, rows);
    return object;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void tally(SoakDocuments::Summary *summary, bool known, const QByteArray &text)
{
    (known ? summary->known : summary->unknown) += 1;
    summary->bytes += text.size();
    summary->smallest = std::min(summary->smallest, int(text.size()));
    summary->largest = std::max(summary->largest, int(text.size()));
}

} // namespace

namespace SoakDocuments {

Summary write(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QRandomGenerator random(20150601);
    Summary summary;
    summary.smallest = INT_MAX;
    for (int sequence = 0; sequence < count; ++sequence) {
        const int draw = random.bounded(100);
        const QString kind = draw < 40   ? QStringLiteral("ranking")
                             : draw < 75 ? QStringLiteral("position")
                             : draw < 98 ? QStringLiteral("matches")
                                         : QStringLiteral("Ranking");
        const QByteArray text = compact(document(sequence, kind, targetSize(random)));
        file.write(text + '\n');
        tally(&summary, kind != QLatin1String("Ranking"), text);
    }
    return file.error() == QFileDevice::NoError ? summary : Summary();
}

Summary writeSized(const QString &path, int count, int size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const std::array<QString, 3> kinds{QStringLiteral("ranking"), QStringLiteral("position"),
                                       QStringLiteral("matches")};
    Summary summary;
    summary.smallest = INT_MAX;
    for (int sequence = 0; sequence < count; ++sequence) {
        // As many rows as fit, then a filler that makes the size up to the byte.
        const QString &kind = kinds[sequence % kinds.size()];
        const QString member = memberOf(kind);
        QJsonObject object = header(sequence, kind);
        object.insert(member, QJsonArray());
        object.insert(QStringLiteral("filler"), QString());
        int length = compact(object).size();
        QJsonArray rows;
        for (;;) {
            const int more = compact(row(rows.size())).size() + (rows.isEmpty() ? 0 : 1);
            if (length + more > size)
                break;
            rows.append(row(rows.size()));
            length += more;
        }
        object.insert(member, rows);
        object.insert(QStringLiteral("filler"), QString(size - length, QLatin1Char('x')));
        const QByteArray text = compact(object);
        if (text.size() != size)
            return {};
        file.write(text + '\n');
        tally(&summary, true, text);
    }
    return file.error() == QFileDevice::NoError ? summary : Summary();
}

} // namespace SoakDocuments
