#include "curtain.h"

#include <QEvent>

Curtain::Curtain(QWidget *parent)
    : QWidget(parent)
{
    followParent();
}

bool Curtain::event(QEvent *event)
{
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    else if (event->type() == QEvent::ParentChange)
        followParent();
    return QWidget::event(event);
}

bool Curtain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void Curtain::followParent()
{
    if (QWidget *window = parentWidget()) {
        window->installEventFilter(this);
        setGeometry(window->rect());
    }
}
