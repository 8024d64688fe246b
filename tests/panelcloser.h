#pragma once

#include "dialogs/dialogbox.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWidget>

// Answers the window's message panels from a timer, as a user would after a moment, so that
// messages asked for meanwhile wait or are dropped; a question gets its ok answer. Each panel's
// text is recorded as soon as it shows: the caller does not wait for its panel, and a test may look
// right after it.
class PanelCloser : public QObject
{
public:
    explicit PanelCloser(QWidget *window)
        : window(window)
    {
        qApp->installEventFilter(this);
        connect(&timer, &QTimer::timeout, this, &PanelCloser::closeOpenPanels);
        timer.start(10);
    }

    // The messages, and apart from them the questions, those with a cancel button.
    QStringList seen;
    QStringList asked;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *panel = qobject_cast<DialogBox *>(watched);
            if (panel && window && window->isAncestorOf(panel)) {
                const QString text = panel->findChild<QLabel *>(QStringLiteral("label"))->text();
                const bool question =
                    !panel->findChild<QPushButton *>(QStringLiteral("cancelButton"))->isHidden();
                (question ? asked : seen).append(text);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void closeOpenPanels()
    {
        if (!window)
            return;
        for (DialogBox *panel : window->findChildren<DialogBox *>()) {
            if (panel->isVisible() && !panel->property("answered").toBool()) {
                panel->setProperty("answered", true);
                panel->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
            }
        }
    }

    QPointer<QWidget> window;
    QTimer timer;
};
