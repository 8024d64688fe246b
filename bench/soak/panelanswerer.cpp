#include "panelanswerer.h"

#include "dialogs/dialogbox.h"

#include <QLabel>
#include <QPushButton>
#include <QVariant>

#include <algorithm>

PanelAnswerer::PanelAnswerer(QWidget *window)
    : window(window)
{
    connect(&timer, &QTimer::timeout, this, &PanelAnswerer::answerOpenPanels);
    timer.start(10);
}

void PanelAnswerer::answerOpenPanels()
{
    const QList<DialogBox *> open = window->findChildren<DialogBox *>();
    deepestNesting = std::max(deepestNesting, int(open.size()));
    for (DialogBox *panel : open) {
        if (!panel->isVisible() || panel->property("answered").toBool())
            continue;
        panel->setProperty("answered", true);
        ++answered[panel->findChild<QLabel *>(QStringLiteral("label"))->text()];
        panel->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    }
}
