#include "msgbox.h"

#include "curtain.h"
#include "dialogbox.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QtDebug>

#include <algorithm>
#include <utility>

namespace {

bool isTextField(const QObject *object)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(object))
        return !line->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(object))
        return combo->isEditable();
    return qobject_cast<const QAbstractSpinBox *>(object) != nullptr;
}

} // namespace

QMainWindow *MsgBox::_mainWindow = nullptr;
QWidget *MsgBox::_curtain = nullptr;
QPointer<DialogBox> MsgBox::_panel;
QList<MsgBox::Message> MsgBox::_shown;
bool MsgBox::_currentIsQuestion = false;
QQueue<MsgBox::Message> MsgBox::_waiting;
QPointer<QWidget> MsgBox::_focusBefore;
bool MsgBox::_panelHadFocus = false;

void MsgBox::init(QMainWindow *mainWindow)
{
    _mainWindow = mainWindow;
    _curtain = new Curtain;
    _curtain->setGraphicsEffect(new QGraphicsOpacityEffect);
    QObject::connect(qApp, &QApplication::focusChanged, _curtain, [](QWidget *, QWidget *now) {
        if (_panel && now && (now == _panel || _panel->isAncestorOf(now)))
            _panelHadFocus = true;
    });

    // Whatever was open or waiting belonged to a window that may be gone.
    _panel = nullptr;
    _waiting.clear();
    _shown.clear();
    _currentIsQuestion = false;
    _focusBefore = nullptr;
    _panelHadFocus = false;

    QLayout *layout = mainWindow->layout();
    if (!layout) {
        qCritical(
            "MsgBox: there is no layout for the widget. The message box is not initialized !");
        return;
    }
    layout->addWidget(_curtain);
    _curtain->hide();
}

void MsgBox::popup(MsgIcon icon, const QString &text, const QString &cancelText,
                   const QString &okText, int id, int rank)
{
    if (isQuestionOpenOrWaiting(text, id))
        return;
    const Message message{icon, text, cancelText, okText, id, rank, nullptr};
    if (_panel && !_currentIsQuestion) {
        if (replacePopup(_shown, message))
            showPopups();
        return;
    }
    if (replacePopup(_waiting, message))
        return;
    if (_panel)
        _waiting.enqueue(message);
    else
        show(message);
}

void MsgBox::ask(MsgIcon icon, const QString &text, const QString &cancelText,
                 const QString &okText, int id, const std::function<void()> &onOk)
{
    const auto same = [&text, id](const Message &other) {
        return other.text == text || (id >= 0 && other.id == id);
    };
    if (std::any_of(_shown.cbegin(), _shown.cend(), same) ||
        std::any_of(_waiting.cbegin(), _waiting.cend(), same))
        return;
    const Message message{icon, text, cancelText, okText, id, 0, onOk};
    if (_panel)
        _waiting.enqueue(message);
    else
        show(message);
}

void MsgBox::close(int id)
{
    if (id < 0)
        return;
    const auto ofId = [id](const Message &message) {
        return message.id == id;
    };
    _waiting.erase(std::remove_if(_waiting.begin(), _waiting.end(), ofId), _waiting.end());
    if (!_panel || std::none_of(_shown.cbegin(), _shown.cend(), ofId))
        return;
    _shown.erase(std::remove_if(_shown.begin(), _shown.end(), ofId), _shown.end());
    // Rejected, so that a question's onOk does not run; its closing shows what waits.
    if (_shown.isEmpty())
        _panel->reject();
    else
        showPopups();
}

void MsgBox::retext(int id, const QString &text)
{
    if (id < 0)
        return;
    for (QList<Message> *messages : {&_shown, static_cast<QList<Message> *>(&_waiting)}) {
        for (Message &message : *messages) {
            if (message.id == id)
                message.text = text;
        }
    }
    showPopups();
}

bool MsgBox::has(int id)
{
    const auto ofId = [id](const Message &message) {
        return id >= 0 && message.id == id;
    };
    return (_panel && std::any_of(_shown.cbegin(), _shown.cend(), ofId)) ||
           std::any_of(_waiting.cbegin(), _waiting.cend(), ofId);
}

QString MsgBox::openText()
{
    QStringList texts;
    for (const Message &message : std::as_const(_shown))
        texts.append(message.text);
    return _panel ? texts.join(QStringLiteral("\n\n")) : QString();
}

bool MsgBox::isQuestionOpenOrWaiting(const QString &text, int id)
{
    const auto same = [&text, id](const Message &other) {
        return other.onOk && (other.text == text || (id >= 0 && other.id == id));
    };
    // The same text open or waiting as a popup is no news either.
    const auto sameText = [&text](const Message &other) {
        return other.text == text;
    };
    return std::any_of(_shown.cbegin(), _shown.cend(), same) ||
           std::any_of(_waiting.cbegin(), _waiting.cend(), same) ||
           std::any_of(_shown.cbegin(), _shown.cend(), sameText) ||
           std::any_of(_waiting.cbegin(), _waiting.cend(), sameText);
}

// Puts the popup in place of the one of its id, or, when it is new and `messages` are the open
// popups, in its rank's place: true if `messages` changed.
bool MsgBox::replacePopup(QList<Message> &messages, const Message &message)
{
    if (message.id >= 0) {
        for (Message &other : messages) {
            if (!other.onOk && other.id == message.id) {
                other = message;
                if (&messages == &_shown)
                    std::stable_sort(
                        _shown.begin(), _shown.end(),
                        [](const Message &a, const Message &b) { return a.rank < b.rank; });
                return true;
            }
        }
    }
    if (&messages != &_shown)
        return false;
    addPopup(message);
    return true;
}

void MsgBox::addPopup(const Message &message)
{
    const auto after =
        std::upper_bound(_shown.begin(), _shown.end(), message,
                         [](const Message &a, const Message &b) { return a.rank < b.rank; });
    _shown.insert(after, message);
}

void MsgBox::show(const Message &message)
{
    if (_curtain)
        _curtain->show();
    _shown = {message};
    _currentIsQuestion = bool(message.onOk);
    if (!_currentIsQuestion) {
        // The popups that waited behind a question open with it.
        for (auto it = _waiting.begin(); it != _waiting.end();) {
            if (it->onOk) {
                ++it;
                continue;
            }
            addPopup(*it);
            it = _waiting.erase(it);
        }
    }

    const Message &first = _shown.first();
    _panel = new DialogBox(first.icon, first.text, first.cancelText, first.okText, _mainWindow);
    _panel->lieAcrossParent();
    _panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(_panel, &QDialog::finished, _panel, &MsgBox::panelClosed);
    if (message.onOk)
        QObject::connect(_panel, &QDialog::accepted, _mainWindow, message.onOk);
    showPopups();

    // A field with the keyboard keeps it: the user may be typing, and leaving the field would
    // confirm what is in it.
    QWidget *focus = QApplication::focusWidget();
    if (!_focusBefore)
        _focusBefore = focus;
    _panel->open();
    if (!(focus && _mainWindow->isAncestorOf(focus) && isTextField(focus)))
        _panel->setFocus(Qt::OtherFocusReason);
}

void MsgBox::showPopups()
{
    if (!_panel)
        return;
    _panel->setMessage(_shown.first().icon, openText());
}

void MsgBox::panelClosed()
{
    const bool panelHadFocus = std::exchange(_panelHadFocus, false);
    _panel = nullptr;
    _shown.clear();
    _currentIsQuestion = false;
    // Back where the keyboard was, as the user left it: nothing selected.
    QWidget *focus = _focusBefore;
    _focusBefore = nullptr;
    // Qt hands the focus of a panel that goes to the next field, its text selected.
    if (focus && (panelHadFocus || !focus->hasFocus())) {
        focus->setFocus(Qt::OtherFocusReason);
        if (auto *line = qobject_cast<QLineEdit *>(focus))
            line->deselect();
    }
    if (!_waiting.isEmpty()) {
        show(_waiting.dequeue());
        return;
    }
    if (_curtain)
        _curtain->hide();
}
