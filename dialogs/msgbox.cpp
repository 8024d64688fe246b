#include "msgbox.h"

#include "curtain.h"
#include "dialogbox.h"

#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QMainWindow>
#include <QtDebug>

#include <algorithm>

QMainWindow *MsgBox::_mainWindow = nullptr;
QWidget *MsgBox::_curtain = nullptr;
int MsgBox::_currentId = -1;
QString MsgBox::_currentText;
QPointer<DialogBox> MsgBox::_panel;
QQueue<MsgBox::Message> MsgBox::_waiting;

void MsgBox::init(QMainWindow *mainWindow)
{
    _mainWindow = mainWindow;
    _curtain = new Curtain;
    _curtain->setGraphicsEffect(new QGraphicsOpacityEffect);

    // Whatever was open or waiting belonged to a window that may be gone.
    _panel = nullptr;
    _waiting.clear();
    _currentText.clear();
    _currentId = -1;

    QLayout *layout = mainWindow->layout();
    if (!layout) {
        qCritical(
            "MsgBox: there is no layout for the widget. The message box is not initialized !");
        return;
    }
    layout->addWidget(_curtain);
    _curtain->hide();
}

void MsgBox::popup(MsgIcon icon, const QString &text, const QString &cancelText,
                   const QString &okText, int id)
{
    ask(icon, text, cancelText, okText, id, nullptr);
}

void MsgBox::ask(MsgIcon icon, const QString &text, const QString &cancelText,
                 const QString &okText, int id, const std::function<void()> &onOk)
{
    if (isOpenOrWaiting(text, id))
        return;
    const Message message{icon, text, cancelText, okText, id, onOk};
    if (_panel)
        _waiting.enqueue(message);
    else
        show(message);
}

bool MsgBox::isOpenOrWaiting(const QString &text, int id)
{
    const auto same = [&text, id](const QString &otherText, int otherId) {
        return otherText == text || (id >= 0 && otherId == id);
    };
    if (_panel && same(_currentText, _currentId))
        return true;
    return std::any_of(_waiting.cbegin(), _waiting.cend(),
                       [&same](const Message &waiting) { return same(waiting.text, waiting.id); });
}

void MsgBox::show(const Message &message)
{
    if (_curtain)
        _curtain->show();
    _currentId = message.id;
    _currentText = message.text;

    // Built only now, so that it lies across the window as the window is sized at this moment.
    _panel =
        new DialogBox(message.icon, message.text, message.cancelText, message.okText, _mainWindow);
    _panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(_panel, &QDialog::finished, _panel, &MsgBox::panelClosed);
    if (message.onOk)
        QObject::connect(_panel, &QDialog::accepted, _mainWindow, message.onOk);
    _panel->open();
}

void MsgBox::panelClosed()
{
    _panel = nullptr;
    if (!_waiting.isEmpty()) {
        show(_waiting.dequeue());
        return;
    }
    if (_curtain)
        _curtain->hide();
    _currentText.clear();
    _currentId = -1;
}
