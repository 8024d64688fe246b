#pragma once

#include <QList>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>

class DialogBox;
class QMainWindow;
class QWidget;

// Every message to the user: a panel across the main window over a curtain that keeps the
// window's own controls from taking clicks. One panel at a time; the caller never waits. Popups
// open together in one panel, the lowest rank first and, within a rank, the oldest first: a newer
// one never hides an older one, and each leaves the panel when it is closed by its id. A question
// is never replaced, so whatever arrives while it is open waits behind it.
// A panel that opens while a field of the window has the keyboard leaves it there; once it closes
// the keyboard goes back where it was, nothing selected.
class MsgBox
{
public:
    enum MsgIcon { Idea, Info, Question, Warning, Critical };

    MsgBox() = delete;

    static void init(QMainWindow *mainWindow);
    // Shows the message beside the open popups, or queues it behind an open question. Dropped
    // when its text, or its id if >= 0, is already open or waiting as a question; a popup of an
    // id already open or waiting takes its place, as the news of the same cause.
    static void popup(MsgIcon icon, const QString &text, const QString &cancelText,
                      const QString &okText, int id, int rank = 0);
    // The same for a question, which queues behind any open panel: onOk runs once the user has
    // pressed the ok button.
    static void ask(MsgIcon icon, const QString &text, const QString &cancelText,
                    const QString &okText, int id, const std::function<void()> &onOk);
    // Takes the message of that id out of the open panel, closing the panel once nothing is left
    // in it, without running its onOk, or drops it if it waits. Id -1 closes nothing.
    static void close(int id);
    // New words for the message of that id, open or waiting, as for a count that changed.
    static void retext(int id, const QString &text);
    // The message of that id is open or waits.
    static bool has(int id);

private:
    struct Message
    {
        MsgIcon icon;
        QString text;
        QString cancelText;
        QString okText;
        int id;
        int rank;
        std::function<void()> onOk;
    };

    // The text of the open panel, or nothing.
    static QString openText();
    static bool isQuestionOpenOrWaiting(const QString &text, int id);
    static bool replacePopup(QList<Message> &messages, const Message &message);
    static void addPopup(const Message &message);
    static void show(const Message &message);
    static void showPopups();
    static void panelClosed();

    static QMainWindow *_mainWindow;
    static QWidget *_curtain;
    static QPointer<DialogBox> _panel;
    // What the open panel shows: one question, or the popups in their order.
    static QList<Message> _shown;
    static bool _currentIsQuestion;
    static QQueue<Message> _waiting;
    // Where the keyboard was as the first of the panels now open or waiting opened.
    static QPointer<QWidget> _focusBefore;
    // The keyboard went into the open panel.
    static bool _panelHadFocus;
};
