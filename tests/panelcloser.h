#pragma once

#include "dialogs/dialogbox.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// Message panels run a nested event loop, so a test answers them from a timer that runs inside
// that loop: each panel is recorded by its text and closed with OK.
class PanelCloser : public QObject
{
public:
    explicit PanelCloser(QWidget *window)
        : window(window)
    {
        connect(&timer, &QTimer::timeout, this, &PanelCloser::closeOpenPanels);
        timer.start(10);
    }

    QStringList seen;

private:
    void closeOpenPanels()
    {
        for (DialogBox *panel : window->findChildren<DialogBox *>()) {
            if (panel->isVisible() && !panel->property("answered").toBool()) {
                panel->setProperty("answered", true);
                seen.append(panel->findChild<QLabel *>(QStringLiteral("label"))->text());
                panel->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
            }
        }
    }

    QWidget *window;
    QTimer timer;
};
