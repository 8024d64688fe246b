#include "dialogbox.h"

#include "ui_dialogbox.h"

#include <QKeyEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QtDebug>

namespace {

QString iconPath(MsgBox::MsgIcon icon)
{
    switch (icon) {
    case MsgBox::Idea:
        return QStringLiteral(":/tango-idea.png");
    case MsgBox::Info:
        return QStringLiteral(":/tango-info.png");
    case MsgBox::Question:
        return QStringLiteral(":/tango-question.png");
    case MsgBox::Warning:
        return QStringLiteral(":/tango-warning.png");
    case MsgBox::Critical:
        return QStringLiteral(":/tango-critical.png");
    }
    return QString();
}

} // namespace

DialogBox::DialogBox(MsgBox::MsgIcon icon, const QString &text, const QString &cancelText,
                     const QString &okText, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_DialogBox)
{
    ui->setupUi(this);
    // Without a window type the dialog becomes a plain child widget of the main window.
    setWindowFlags(Qt::FramelessWindowHint);
    setFocus(Qt::PopupFocusReason);

    if (!okText.isEmpty())
        ui->okButton->setText(okText);
    else
        ui->okButton->hide();
    if (!cancelText.isEmpty())
        ui->cancelButton->setText(cancelText);
    else
        ui->cancelButton->hide();
    // Texts come partly from the network: never let markup load or render anything.
    ui->label->setTextFormat(Qt::PlainText);
    ui->label->setText(text);

    const QString path = iconPath(icon);
    if (!path.isEmpty())
        ui->iconLabel->setPixmap(QPixmap(path));
}

DialogBox::~DialogBox()
{
    delete ui;
}

void DialogBox::lieAcrossParent()
{
    lieAcross(parentWidget()->size());
    parentWidget()->installEventFilter(this);
}

bool DialogBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        lieAcross(static_cast<QResizeEvent *>(event)->size());
    return QDialog::eventFilter(watched, event);
}

void DialogBox::lieAcross(const QSize &window)
{
    setGeometry(0, window.height() / 4, window.width(), window.height() / 2);
}

void DialogBox::keyPressEvent(QKeyEvent *event)
{
    qDebug() << "Pressing key " << event->key();
    if (event->key() == Qt::Key_Escape)
        reject();
}
