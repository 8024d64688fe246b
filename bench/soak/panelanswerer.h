#pragma once

#include <QObject>
#include <QTimer>

// Plays the user in front of the message panels: each panel is closed with OK a moment after it
// shows. Every time a panel shows, the panels visible at that moment are counted.
class PanelAnswerer : public QObject
{
public:
    PanelAnswerer();
    ~PanelAnswerer() override;

    int answered() const { return answeredPanels; }
    // The most panels visible at the same time.
    int mostVisible() const { return mostVisibleAtOnce; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answerOpenPanels();

    QTimer timer;
    int answeredPanels = 0;
    int mostVisibleAtOnce = 0;
};
