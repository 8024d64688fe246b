#include "alreadyrunningwindow.h"

#include "dialogbox.h"
#include "process/instancelock.h"

#include <QIcon>

AlreadyRunningWindow::AlreadyRunningWindow(InstanceLock *lock, QWidget *parent)
    : QWidget(parent)
    , lock(lock)
{
    setWindowTitle(QStringLiteral("KESTRO Internet"));
    setWindowIcon(QIcon(QStringLiteral(":/kestro-internet.png")));
    setFixedSize(560, 200);

    const QString text =
        lock->holder() > 0
            ? QStringLiteral("KESTRO Internet est déjà ouvert (processus %0) : fermez-le avant "
                             "d'en ouvrir un autre.")
                  .arg(lock->holder())
            : QStringLiteral(
                  "KESTRO Internet est déjà ouvert : fermez-le avant d'en ouvrir un autre.");
    auto *panel =
        new DialogBox(MsgBox::Warning, text, QString(), QStringLiteral("     OK     "), this);
    panel->setGeometry(rect());
    connect(panel, &QDialog::finished, this, &QWidget::close);
    panel->open();

    connect(&watch, &QTimer::timeout, this, [this] {
        if (this->lock->acquire())
            close();
    });
    watch.start(1000);
}
