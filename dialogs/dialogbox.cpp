#include "dialogbox.h"

#include "ui_dialogbox.h"

#include <QKeyEvent>
#include <QPixmap>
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
    const int width = parent->width();
    const int height = parent->height();
    resize(width, height / 2);
    move(0, height / 4);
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

void DialogBox::keyPressEvent(QKeyEvent *event)
{
    qDebug() << "Pressing key " << event->key();
    if (event->key() == Qt::Key_Escape)
        reject();
}
