#pragma once

#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>

class DialogBox;
class QMainWindow;
class QWidget;

// Every message to the user: a panel across the main window over a curtain that keeps the
// window's own controls from taking clicks. One panel at a time; the caller never waits.
class MsgBox
{
public:
    enum MsgIcon { Idea, Info, Question, Warning, Critical };

    MsgBox() = delete;

    static void init(QMainWindow *mainWindow);
    // Shows the message, or queues it behind the open panel. Dropped when its text, or its id
    // if >= 0, is already open or waiting; id -1 never matches by id.
    static void popup(MsgIcon icon, const QString &text, const QString &cancelText,
                      const QString &okText, int id);
    // The same for a question: onOk runs once the user has pressed the ok button.
    static void ask(MsgIcon icon, const QString &text, const QString &cancelText,
                    const QString &okText, int id, const std::function<void()> &onOk);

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
    static QPointer<DialogBox> _panel;
    static QQueue<Message> _waiting;
};
