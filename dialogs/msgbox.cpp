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
bool MsgBox::_currentIsQuestion = false;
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
    _currentIsQuestion = false;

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
    if (_panel && !onOk && !_currentIsQuestion) {
        // The older popup goes without its closing showing what waits: the newer one comes first.
        QObject::disconnect(_panel, &QDialog::finished, nullptr, nullptr);
        _panel->reject();
        show(message);
    } else if (_panel) {
        _waiting.enqueue(message);
    } else {
        show(message);
    }
}

void MsgBox::close(int id)
{
    if (id < 0)
        return;
    _waiting.erase(std::remove_if(_waiting.begin(), _waiting.end(),
                                  [id](const Message &waiting) { return waiting.id == id; }),
                   _waiting.end());
    // Rejected, so that a question's onOk does not run; its closing shows what waits.
    if (_panel && _currentId == id)
        _panel->reject();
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
    _currentIsQuestion = bool(message.onOk);

    _panel =
        new DialogBox(message.icon, message.text, message.cancelText, message.okText, _mainWindow);
    _panel->lieAcrossParent();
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
    _currentIsQuestion = false;
}
