#pragma once

#include <QMap>
#include <QString>

// The relay's status-log lines, every one of them as it is told, where the window's view keeps
// the last ones only: counted by text, lines that name an address cut after their first two
// words, the sizes of rejected documents and the counts of queued ones left out.
class StatusLines
{
public:
    void add(const QString &line);

    const QMap<QString, int> &byText() const { return counts; }
    int count(const QString &text) const { return counts.value(text); }
    // The lines that begin so, whatever follows.
    int startingWith(const QString &beginning) const;
    int total() const { return lines; }

private:
    QMap<QString, int> counts;
    int lines = 0;
};
