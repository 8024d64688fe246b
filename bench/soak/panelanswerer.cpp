#include "panelanswerer.h"

#include "dialogs/dialogbox.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QVariant>

#include <algorithm>

namespace {

QList<DialogBox *> visiblePanels()
{
    QList<DialogBox *> panels;
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *panel = qobject_cast<DialogBox *>(widget);
        if (panel && panel->isVisible())
            panels.append(panel);
    }
    return panels;
}

} // namespace

PanelAnswerer::PanelAnswerer()
{
    qApp->installEventFilter(this);
    connect(&timer, &QTimer::timeout, this, &PanelAnswerer::answerOpenPanels);
    timer.start(10);
}

PanelAnswerer::~PanelAnswerer()
{
    qApp->removeEventFilter(this);
}

bool PanelAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && qobject_cast<DialogBox *>(watched))
        mostVisibleAtOnce = std::max(mostVisibleAtOnce, int(visiblePanels().size()));
    return false;
}

void PanelAnswerer::answerOpenPanels()
{
    for (DialogBox *panel : visiblePanels()) {
        if (panel->property("answered").toBool())
            continue;
        panel->setProperty("answered", true);
        ++answeredPanels;
        panel->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    }
}
