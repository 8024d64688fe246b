#pragma once

#include "msgbox.h"

#include <QDialog>

class Ui_DialogBox;

// The panel of one message, shown as plain text: a frameless child of the window it is given.
class DialogBox : public QDialog
{
    Q_OBJECT
public:
    DialogBox(MsgBox::MsgIcon icon, const QString &text, const QString &cancelText,
              const QString &okText, QWidget *parent);
    ~DialogBox() override;

    // Lays the panel across the middle half of its window, now and whenever the window is resized.
    void lieAcrossParent();
    void setMessage(MsgBox::MsgIcon icon, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Escape rejects; Enter presses the focused button, else the default one.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void lieAcross(const QSize &window);

    Ui_DialogBox *ui;
};
