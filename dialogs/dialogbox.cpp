#include "dialogbox.h"

#include "ui_dialogbox.h"

#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>

#include <utility>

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

    // A hidden button keeps no text: a screen reader would still find it.
    for (const auto &[button, buttonText] :
         {std::pair{ui->okButton, okText}, std::pair{ui->cancelButton, cancelText}}) {
        button->setText(buttonText);
        button->setAccessibleName(buttonText.trimmed());
        button->setVisible(!buttonText.isEmpty());
    }
    // A question defaults to its safe answer, a message to its only one.
    QPushButton *defaultButton = cancelText.isEmpty() ? ui->okButton : ui->cancelButton;
    if (!defaultButton->text().isEmpty()) {
        defaultButton->setDefault(true);
        setFocusProxy(defaultButton);
    }
    // Texts come partly from the network: never let markup load or render anything.
    ui->label->setTextFormat(Qt::PlainText);
    setMessage(icon, text);
}

void DialogBox::setMessage(MsgBox::MsgIcon icon, const QString &text)
{
    ui->label->setText(text);
    setAccessibleName(text);
    const QString path = iconPath(icon);
    if (path.isEmpty())
        ui->iconLabel->clear();
    else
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
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        return;
    case Qt::Key_Enter:
    case Qt::Key_Return: {
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        QPushButton *pressed = focused && isAncestorOf(focused) ? focused
                               : ui->cancelButton->isDefault()  ? ui->cancelButton
                                                                : ui->okButton;
        if (pressed->isVisible())
            pressed->click();
        return;
    }
    default:
        // Nothing else reaches the window behind: the curtain stands for it.
        return;
    }
}
