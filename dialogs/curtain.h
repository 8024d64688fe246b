#pragma once

#include <QWidget>

// A transparent child that covers its parent window, whatever the window's size, so that the
// window takes no clicks while a message panel is open.
class Curtain : public QWidget
{
    Q_OBJECT
public:
    explicit Curtain(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followParent();
};
