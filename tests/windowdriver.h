#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QSocketNotifier;
class QTimer;

// Loaded into the real application by tests (LD_PRELOAD) to act as its user. Reads commands on
// standard input, one a line, and carries them out in order, each as soon as it can be:
//   wait <object name> <text>   until that label shows the text;
//   click <object name>         once that button is enabled;
//   close                       closes the main window, as its title bar's button does.
class WindowDriver : public QObject
{
    Q_OBJECT

public:
    explicit WindowDriver(QObject *parent = nullptr);

private:
    void readCommands();
    void carryOut();

    QSocketNotifier *input;
    QTimer *retry;
    QByteArray received;
    QList<QByteArray> commands;
};
