#include "benchdocuments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <array>
#include <cmath>

namespace {

// Names and clubs carry accents and the characters that form encoding must protect.
const std::array<std::array<const char *, 2>, 6> shooters{{
    {"Léa Dupré", "Tir & Loisirs d'Évreux"},
    {"Jérôme Lefèvre", "Cible + Club de Caen"},
    {"Anaïs Bérénger", "Les Amis du Tir = Précision"},
    {"François Noël", "Société de Tir de Lisieux"},
    {"Mathéo Garçon", "Carabine Club Saint-Lô"},
    {"Loïc Thébault", "Cible + Club de Caen"},
}};

QJsonObject row(int rank)
{
    const auto &shooter = shooters[rank % shooters.size()];
    QJsonArray series;
    int total = 0;
    for (int i = 0; i < 6; ++i) {
        const int tenths = 980 + (rank * 37 + i * 53) % 110;
        total += tenths;
        series.append(tenths / 10.0);
    }
    return QJsonObject{{"rank", rank},
                       {"name", QString::fromUtf8(shooter[0])},
                       {"club", QString::fromUtf8(shooter[1])},
                       {"licence", QStringLiteral("%1A").arg(700000 + rank * 7919 % 99999)},
                       {"series", series},
                       {"total", total / 10.0}};
}

QByteArray compactDocument(const char *kind, int rows)
{
    QJsonArray ranking;
    for (int rank = 1; rank <= rows; ++rank)
        ranking.append(row(rank));
    const QJsonObject document{
        {"dataType", QLatin1String(kind)},
        {"event", QString::fromUtf8("Championnat régional 10 m carabine — finale")},
        {"rows", ranking},
        {"seq", "000000"}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

} // namespace

namespace BenchDocuments {

Document make(const char *kind, int size)
{
    const int oneRow = compactDocument(kind, 2).size() - compactDocument(kind, 1).size();
    const int empty = compactDocument(kind, 1).size() - oneRow;
    const int rows = std::max(1, int(std::ceil(double(size - empty) / oneRow)));

    Document document;
    document.kind = kind;
    document.compact = compactDocument(kind, rows);
    document.stream = document.compact;
    document.stream.replace("},{\"club\"", "},\n{\"club\"");
    document.sequenceFromEnd =
        int(document.compact.size() - document.compact.lastIndexOf("000000"));
    document.stream += "\x04\n";
    return document;
}

QVector<Document> everyKind(int size)
{
    QVector<Document> documents;
    for (const char *kind : kinds)
        documents.append(make(kind, size));
    return documents;
}

void setSequence(char *digits, int sequence)
{
    for (int i = 5; i >= 0; --i) {
        digits[i] = char('0' + sequence % 10);
        sequence /= 10;
    }
}

} // namespace BenchDocuments
