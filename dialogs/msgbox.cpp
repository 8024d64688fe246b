#include "msgbox.h"

#include "curtain.h"
#include "dialogbox.h"

#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QMainWindow>
#include <QtDebug>

QMainWindow *MsgBox::_mainWindow = nullptr;
QWidget *MsgBox::_curtain = nullptr;
int MsgBox::_currentId = -1;

void MsgBox::init(QMainWindow *mainWindow)
{
    _mainWindow = mainWindow;
    _curtain = new Curtain;
    _curtain->setGraphicsEffect(new QGraphicsOpacityEffect);

    QLayout *layout = mainWindow->layout();
    if (!layout) {
        qCritical(
            "MsgBox: there is no layout for the widget. The message box is not initialized !");
        return;
    }
    layout->addWidget(_curtain);
    _curtain->hide();
    _currentId = -1;
}

int MsgBox::popup(MsgIcon icon, const QString &text, const QString &cancelText,
                  const QString &okText, int id)
{
    if (_currentId >= 0 && _currentId == id)
        return 1;
    if (_curtain)
        _curtain->show();
    _currentId = id;

    DialogBox box(icon, text, cancelText, okText, _mainWindow);
    const int result = box.exec();

    if (_curtain)
        _curtain->hide();
    _currentId = -1;
    return result;
}
