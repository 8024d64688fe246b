#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QSocketNotifier;
class QTimer;

// Loaded into the real application by tests (LD_PRELOAD) to act as its user. Reads commands on
// standard input, one a line, and carries them out in order, each as soon as it can be:
//   wait <object name> <text>   until that label or field shows the text;
//   click <object name>         once that button is enabled;
//   focus <object name>         gives that widget the keyboard;
//   type <text>                 each character a key, to whichever widget has the keyboard then;
//   waitpanel                   until a message panel shows;
//   say <text>                  writes the text on standard output, to tell how far it got;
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
