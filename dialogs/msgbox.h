#pragma once

#include <QString>

class QMainWindow;
class QWidget;

// Every message to the user: a panel across the main window over a curtain that keeps the
// window's own controls from taking clicks, run in a nested event loop.
class MsgBox
{
public:
    enum MsgIcon { Idea, Info, Question, Warning, Critical };

    MsgBox() = delete;

    static void init(QMainWindow *mainWindow);
    // id -1: always shown; id >= 0: dropped (result 1) while the last opened panel has that id.
    static int popup(MsgIcon icon, const QString &text, const QString &cancelText,
                     const QString &okText, int id);

private:
    static QMainWindow *_mainWindow;
    static QWidget *_curtain;
    static int _currentId;
};
