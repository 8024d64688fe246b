#pragma once

#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>

class DialogBox;
class QMainWindow;
class QWidget;

// Every message to the user: a panel across the main window over a curtain that keeps the
// window's own controls from taking clicks. One panel at a time; the caller never waits. A newer
// popup replaces an open popup, whose problem is likely over; a question is never replaced, so
// whatever arrives while it is open waits behind it.
class MsgBox
{
public:
    enum MsgIcon { Idea, Info, Question, Warning, Critical };

    MsgBox() = delete;

    static void init(QMainWindow *mainWindow);
    // Shows the message in place of an open popup, or queues it behind an open question. Dropped
    // when its text, or its id if >= 0, is already open or waiting; id -1 never matches by id.
    static void popup(MsgIcon icon, const QString &text, const QString &cancelText,
                      const QString &okText, int id);
    // The same for a question, which queues behind any open panel: onOk runs once the user has
    // pressed the ok button.
    static void ask(MsgIcon icon, const QString &text, const QString &cancelText,
                    const QString &okText, int id, const std::function<void()> &onOk);
    // Closes the panel of that id if it is open, without running its onOk, or drops it if it
    // waits. Id -1 closes nothing.
    static void close(int id);

private:
    struct Message
    {
        MsgIcon icon;
        QString text;
        QString cancelText;
        QString okText;
        int id;
        std::function<void()> onOk;
    };

    static bool isOpenOrWaiting(const QString &text, int id);
    static void show(const Message &message);
    static void panelClosed();

    static QMainWindow *_mainWindow;
    static QWidget *_curtain;
    static int _currentId;
    static QString _currentText;
    static bool _currentIsQuestion;
    static QPointer<DialogBox> _panel;
    static QQueue<Message> _waiting;
};
