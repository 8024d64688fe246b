#pragma once

#include <QString>
#include <QVector>

#include <cstdio>

// The figures of a benchmark run: printed as a table, each beside the floor or the reference it is
// compared with and its target, and written as JSON under the keys that other tools read.
class Report
{
public:
    enum class Goal { None, AtLeast, AtMost };

    struct Figure
    {
        QString label;
        double value;
        QString unit;
        // The same quantity for the bare work or the reference relay; 0 when there is none to
        // compare with.
        double floor;
        Goal goal;
        double goalValue;
        QString jsonKey;
        // The goal is a multiple of the floor, and the ratio is what meets it or not.
        bool ratio = false;
    };

    void add(const Figure &figure) { figures.append(figure); }
    // The figure written under the key; 0 when there is none.
    double value(const QString &jsonKey) const;
    void print(std::FILE *out) const;
    bool writeJson(const QString &path, QString *error) const;

private:
    QVector<Figure> figures;
};
