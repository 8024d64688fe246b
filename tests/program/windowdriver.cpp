/*
 * Turns lines of standard input into focus changes, key events and clicks inside the application
 * it is loaded into. readCommands() cuts the input into lines and queues them; carryOut() works
 * from the head of the queue and stops at the first command whose condition is not met, leaving it
 * there for the retry timer. The order of the commands is thus kept. Both run from the
 * application's event loop, so the queue needs no lock.
 */
#include "windowdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

// The one on screen: a message panel just answered may linger, hidden, until it is deleted.
template <typename Widget> Widget *findWidget(const QByteArray &name)
{
    // Only descendants are searched, so a top-level window is not found by its own name.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        for (auto *widget : window->findChildren<Widget *>(QString::fromUtf8(name))) {
            if (widget->isVisible())
                return widget;
        }
    }
    return nullptr;
}

// A key as the keyboard gives it: its code, Shift for a capital, and its text.
void typeKey(QChar character)
{
    QWidget *target = QApplication::focusWidget();
    // Without a focused widget the key is dropped, not tried again: a test gives the focus first.
    if (!target)
        return;
    const QChar lower = character.toLower();
    // 'Z' becomes Key_A + 25, which is Key_Z, with Shift; '7' becomes Key_0 + 7. The sum for
    // letters fits a to z.
    const int key = lower.isDigit()    ? Qt::Key_0 + lower.digitValue()
                    : lower.isLetter() ? Qt::Key_A + (lower.unicode() - 'a')
                                       : lower.unicode();
    const Qt::KeyboardModifiers modifiers =
        character.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, modifiers, QString(character));
        QApplication::sendEvent(target, &event);
    }
}

// Made once the event loop runs: the window exists by then.
void startDriver()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { new WindowDriver(QCoreApplication::instance()); },
        Qt::QueuedConnection);
}

} // namespace

// Registers the function as the library loads; Qt calls it when the application object is
// constructed, so the program needs no change.
Q_COREAPP_STARTUP_FUNCTION(startDriver)

WindowDriver::WindowDriver(QObject *parent)
    : QObject(parent)
    , input(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
    , retry(new QTimer(this))
{
    retry->setInterval(20);
    connect(retry, &QTimer::timeout, this, &WindowDriver::carryOut);
    connect(input, &QSocketNotifier::activated, this, &WindowDriver::readCommands);
}

void WindowDriver::readCommands()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // At its end the input stays readable and would wake the notifier without pause. Commands
    // already queued still go on by the timer.
    if (count <= 0) {
        input->setEnabled(false);
        return;
    }
    received.append(buffer, static_cast<int>(count));
    // One read may hold several lines or part of one: "say a\nty" queues "say a" and keeps "ty"
    // for the next read.
    for (int end = received.indexOf('\n'); end >= 0; end = received.indexOf('\n')) {
        commands.append(received.left(end));
        received.remove(0, end + 1);
    }
    carryOut();
}

void WindowDriver::carryOut()
{
    while (!commands.isEmpty()) {
        const QList<QByteArray> words = commands.first().split(' ');
        const QByteArray &verb = words.first();
        if (verb == "wait") {
            const auto *label = findWidget<QLabel>(words.value(1));
            const auto *field = findWidget<QLineEdit>(words.value(1));
            // Joined again, as the text itself may hold spaces.
            const QString text = QString::fromUtf8(words.mid(2).join(' '));
            // Each break leaves the loop with the command still at the head of the queue.
            if (!(label && label->text() == text) && !(field && field->text() == text))
                break;
        } else if (verb == "focus") {
            auto *widget = findWidget<QWidget>(words.value(1));
            if (!widget)
                break;
            widget->setFocus(Qt::OtherFocusReason);
        } else if (verb == "type") {
            for (const QChar character : QString::fromUtf8(words.mid(1).join(' ')))
                typeKey(character);
        } else if (verb == "waitpanel") {
            // The class is matched by its name, so this library need not link to it; all widgets
            // are searched because a panel may lie inside a window.
            const QList<QWidget *> all = QApplication::allWidgets();
            if (std::none_of(all.cbegin(), all.cend(), [](const QWidget *widget) {
                    return widget->inherits("DialogBox") && widget->isVisible();
                }))
                break;
        } else if (verb == "say") {
            std::printf("%s\n", words.mid(1).join(' ').constData());
            // Output to a file or pipe is buffered, and a test waiting for the text would not see
            // it.
            std::fflush(stdout);
        } else if (verb == "click") {
            auto *button = findWidget<QAbstractButton>(words.value(1));
            // click() does nothing on a disabled button, so the command waits.
            if (!button || !button->isEnabled())
                break;
            button->click();
        } else if (verb == "close") {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMainWindow *>(window))
                    window->close();
            }
        }
        // Reached by whatever did not break, an unknown verb included.
        commands.removeFirst();
    }
    // The timer runs only while a command waits.
    if (commands.isEmpty())
        retry->stop();
    else if (!retry->isActive())
        retry->start();
}
