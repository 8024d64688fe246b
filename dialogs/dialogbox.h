#pragma once

#include "msgbox.h"

#include <QDialog>

class Ui_DialogBox;

// The panel of one message, shown as plain text: a frameless child of the main window, across
// its middle half.
class DialogBox : public QDialog
{
    Q_OBJECT
public:
    DialogBox(MsgBox::MsgIcon icon, const QString &text, const QString &cancelText,
              const QString &okText, QWidget *parent);
    ~DialogBox() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Ui_DialogBox *ui;
};
