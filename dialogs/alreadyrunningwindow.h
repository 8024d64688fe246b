#pragma once

#include <QTimer>
#include <QWidget>

class InstanceLock;

// Shown instead of the main window when another instance holds the data folder: the message
// panel, in a small window of its own, naming that instance's process. It closes when answered,
// or by itself once that instance has ended, since the message then no longer holds.
class AlreadyRunningWindow : public QWidget
{
    Q_OBJECT
public:
    explicit AlreadyRunningWindow(InstanceLock *lock, QWidget *parent = nullptr);

private:
    InstanceLock *lock;
    QTimer watch;
};
