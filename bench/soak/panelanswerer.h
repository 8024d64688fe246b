#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

// Plays the user in front of the message panels: each panel is counted by its text and closed
// with OK. Panels run a nested event loop, so the answers come from a timer that runs inside it.
class PanelAnswerer : public QObject
{
public:
    explicit PanelAnswerer(QWidget *window);

    const QMap<QString, int> &counts() const { return answered; }
    // The most panels open at once, one inside the other.
    int deepest() const { return deepestNesting; }

private:
    void answerOpenPanels();

    QWidget *window;
    QTimer timer;
    QMap<QString, int> answered;
    int deepestNesting = 0;
};
