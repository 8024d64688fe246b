#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

// Plays the user in front of the message panels: each panel is counted by its text and closed
// with OK a moment after it shows. Every time a panel shows, the panels visible at that moment
// are counted.
class PanelAnswerer : public QObject
{
public:
    PanelAnswerer();
    ~PanelAnswerer() override;

    const QMap<QString, int> &counts() const { return answered; }
    int total() const;
    // The most panels visible at the same time.
    int mostVisible() const { return mostVisibleAtOnce; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answerOpenPanels();

    QTimer timer;
    QMap<QString, int> answered;
    int mostVisibleAtOnce = 0;
};
