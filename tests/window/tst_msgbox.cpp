/*
 * Drives MsgBox through ask, popup and close against one real main window, and checks what a user
 * would find: which panel is open, in what order messages come, what an answer does, and where
 * curtain, geometry and focus end up. Tests post messages, find panels as visible DialogBox
 * children of the window, then close them by click, key, accept or reject. The window and the
 * application event filter are made once; the recorded texts and the ok counter are reset before
 * each data row, and cleanup drains leftover panels. Many test names describe the failure they
 * would catch.
 */
#include "dialogs/dialogbox.h"
#include "dialogs/msgbox.h"
#include "messagecapture.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using Action = std::function<void(DialogBox *)>;

// One message as a caller sends it: a question has an onOk, a popup has none.
struct Posted
{
    QString text;
    // -1 stands for no id, so two such messages never count as the same one and close(-1) matches
    // neither; 0 is an ordinary id.
    int id;
    bool question;
    // Lower ranks come first and equal ranks keep the order of posting: a, b, c with ranks 3, 0, 3
    // show as b, a, c.
    int rank;
};
using Messages = QVector<Posted>;

Posted popup(const QString &text, int id = -1, int rank = 0)
{
    return Posted{text, id, false, rank};
}

// The rank is filled in only to complete the struct: post() does not pass it on for a question.
Posted question(const QString &text, int id = -1)
{
    return Posted{text, id, true, 0};
}

// The texts of the popups shown together, in their order.
QString together(const QStringList &texts)
{
    // The separator is a blank line. The burst test splits on the same one to count messages, so
    // test texts must not contain a blank line themselves.
    return texts.join(QStringLiteral("\n\n"));
}

// The padding is part of the text handed to MsgBox and is compared exactly with the button's text;
// only the accessible name is expected without it.
const QString okText = QStringLiteral("     OK     ");
const QString cancelText = QStringLiteral("   Cancel   ");

// Visibility is the test for open, because a closed panel stays a child of the window until its
// deletion runs. It also means that the window itself must be shown, or no panel would count.
QList<DialogBox *> openPanels(QWidget *window)
{
    QList<DialogBox *> panels;
    for (DialogBox *box : window->findChildren<DialogBox *>())
        if (box->isVisible())
            panels.append(box);
    return panels;
}

// The curtain's class is matched by name through the meta-object, so renaming it breaks the lookup
// at run time, not at compile time. Only direct children of the window are searched. Callers use
// the result without a null check, so it is valid only after MsgBox::init.
QWidget *curtainOf(QMainWindow *window)
{
    for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->inherits("Curtain"))
            return child;
    return nullptr;
}

QLabel *labelOf(DialogBox *box)
{
    // The object names "label", "iconLabel", "okButton" and "cancelButton" are a contract with the
    // dialog: if one changes there, findChild returns null here.
    return box->findChild<QLabel *>(QStringLiteral("label"));
}

QPushButton *buttonOf(DialogBox *box, const QString &name)
{
    return box->findChild<QPushButton *>(name);
}

} // namespace

// QFETCH and addColumn need these types known to the meta-type system, and the macro must stand
// outside any namespace. Declaring Posted also covers Messages, since Qt registers a QVector of a
// declared type by itself.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Posted)

class TestMsgBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void closingAPanelShowsTheNextOrLiftsTheCurtain_data();
    void closingAPanelShowsTheNextOrLiftsTheCurtain();
    void emptyButtonTextsHideTheButtons();
    void iconKindShowsTheWrongPicture_data();
    void iconKindShowsTheWrongPicture();
    void burstOfPopupsStacksOrKeepsStalePanels();
    void messagesShowOutOfOrderOrReplaceTheWrongPanel_data();
    void messagesShowOutOfOrderOrReplaceTheWrongPanel();
    void closedMessageStillBlocksItsTextOrId();
    void closeByIdMissesThePanelOrRunsItsAnswer_data();
    void closeByIdMissesThePanelOrRunsItsAnswer();
    void markupInMessageIsRendered_data();
    void markupInMessageIsRendered();
    void panelDoesNotFollowTheWindowAcrossItsMiddle_data();
    void panelDoesNotFollowTheWindowAcrossItsMiddle();
    void curtainMissesTheWindowOrCoversThePanel();
    void keysPressTheWrongButtonOrAreLogged_data();
    void keysPressTheWrongButtonOrAreLogged();
    void panelTakesTheKeysBeingTypedOrLeavesTheFocusAstray();

protected:
    // Installed on the application, so it sees events for every object before the receiver does.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void post(const Messages &messages);
    void answerInTurn(QStringList &answered);

    // Created in initTestCase and shared by all tests; it owns the field, the button and the
    // panels, so deleting it ends them all.
    QMainWindow *window = nullptr;
    // Holds the focus in the test where a panel appears while the user is typing.
    QLineEdit *field = nullptr;
    // Holds the focus before the keyboard test posts its panel, and must have it back afterwards.
    QPushButton *button = nullptr;
    // Every panel's text as it shows, including those replaced before anyone answered them.
    QStringList shown;
    // How often an onOk callback ran. All questions share this counter, so it tells how many were
    // accepted, not which.
    int okRuns = 0;
};

bool TestMsgBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        // Show events come from every widget of the application, so the cast and the parent check
        // keep only panels of the test window. The label is read at that moment: text that joins a
        // panel already open adds no entry, which is why popups a and b record just "a" here while
        // the answered text holds both.
        auto *panel = qobject_cast<DialogBox *>(watched);
        if (panel && panel->parentWidget() == window)
            shown.append(labelOf(panel)->text());
    }
    // The base class returns false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

void TestMsgBox::post(const Messages &messages)
{
    for (const Posted &message : messages) {
        // Only ask gets a callback and a cancel text; a popup gets an empty cancel text, which
        // hides that button, and its rank.
        if (message.question)
            MsgBox::ask(MsgBox::Question, message.text, cancelText, okText, message.id,
                        [this] { ++okRuns; });
        else
            MsgBox::popup(MsgBox::Critical, message.text, QString(), okText, message.id,
                          message.rank);
    }
}

// Presses ok on each panel as it comes, checking that there is never more than one open.
void TestMsgBox::answerInTurn(QStringList &answered)
{
    // The list is fetched again on each round, because a click closes the panel and may open the
    // next waiting one. The loop ends when a click leaves nothing open, and with no panel at the
    // start only the curtain is checked.
    for (QList<DialogBox *> open = openPanels(window); !open.isEmpty(); open = openPanels(window)) {
        // A failing QCOMPARE returns from this helper alone, not from the test that called it, so
        // callers have to ask QTest::currentTestFailed() before they trust the list.
        QCOMPARE(open.size(), 1);
        QVERIFY(curtainOf(window)->isVisible());
        answered.append(labelOf(open.first())->text());
        QTest::mouseClick(buttonOf(open.first(), QStringLiteral("okButton")), Qt::LeftButton);
    }
    QVERIFY(!curtainOf(window)->isVisible());
}

void TestMsgBox::initTestCase()
{
    window = new QMainWindow;
    window->setCentralWidget(new QWidget);
    field = new QLineEdit(window->centralWidget());
    button = new QPushButton(QStringLiteral("Connecter"), window->centralWidget());
    // There is no layout, so both widgets start at the origin; the button is moved down to leave
    // the field its place.
    button->move(0, 40);
    window->resize(681, 510);
    MsgBox::init(window);
    // The filter has to be in place before the first message is posted, or that panel's text would
    // be absent from the record.
    qApp->installEventFilter(this);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // With no message posted yet, the curtain must exist but stay hidden.
    QVERIFY(!curtainOf(window)->isVisible());
}

// Qt Test calls this before each test function and again before each data row, so no count or text
// carries over between rows.
void TestMsgBox::init()
{
    shown.clear();
    okRuns = 0;
}

void TestMsgBox::cleanup()
{
    // A failed test must not leave its panels, or their queue, to the next one.
    for (QList<DialogBox *> open = openPanels(window); !open.isEmpty(); open = openPanels(window))
        open.first()->reject();
    // Some tests resize the window; the others expect the size set in initTestCase.
    window->resize(681, 510);
}

void TestMsgBox::cleanupTestCase()
{
    delete window;
}

void TestMsgBox::closingAPanelShowsTheNextOrLiftsTheCurtain_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("result");

    // The lambda is wrapped in Action because the value's type must match the column's type
    // exactly.
    QTest::newRow("OK") << Action([](DialogBox *box) {
        QTest::mouseClick(buttonOf(box, QStringLiteral("okButton")), Qt::LeftButton);
    }) << int(QDialog::Accepted);
    QTest::newRow("Cancel") << Action([](DialogBox *box) {
        QTest::mouseClick(buttonOf(box, QStringLiteral("cancelButton")), Qt::LeftButton);
    }) << int(QDialog::Rejected);
    // The key goes to the dialog itself, so this row does not depend on which widget has the
    // focus.
    QTest::newRow("Escape") << Action([](DialogBox *box) { QTest::keyClick(box, Qt::Key_Escape); })
                            << int(QDialog::Rejected);
}

void TestMsgBox::closingAPanelShowsTheNextOrLiftsTheCurtain()
{
    QFETCH(Action, action);
    QFETCH(int, result);

    // The popup cannot join a question, so it waits and gives the test a second panel to look for.
    post({question(QStringLiteral("message")), popup(QStringLiteral("next"))});
    QCOMPARE(openPanels(window).size(), 1);
    // A QPointer turns null when the panel is destroyed, which lets the last check tell a deleted
    // panel from a merely hidden one.
    QPointer<DialogBox> first = openPanels(window).first();
    QCOMPARE(labelOf(first)->text(), QStringLiteral("message"));
    QVERIFY(curtainOf(window)->isVisible());

    // The spy must be connected before the action, since finished is emitted while the panel
    // closes.
    QSignalSpy finished(first.data(), &QDialog::finished);
    action(first);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    QCOMPARE(okRuns, result == QDialog::Accepted ? 1 : 0);

    QCOMPARE(openPanels(window).size(), 1);
    QCOMPARE(labelOf(openPanels(window).first())->text(), QStringLiteral("next"));
    QVERIFY(curtainOf(window)->isVisible());

    openPanels(window).first()->accept();
    QVERIFY(openPanels(window).isEmpty());
    QVERIFY(!curtainOf(window)->isVisible());
    // Deletion may come after closing, so this check lets the event loop run until the pointer is
    // null.
    QTRY_VERIFY(first.isNull());
}

void TestMsgBox::emptyButtonTextsHideTheButtons()
{
    MsgBox::popup(MsgBox::Info, QStringLiteral("Sans bouton"), QString(), QString(), -1);
    // value(0) gives null on an empty list, so a panel that never came fails the next check
    // instead of crashing as first() could.
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    QVERIFY(!buttonOf(box, QStringLiteral("okButton"))->isVisible());
    QVERIFY(!buttonOf(box, QStringLiteral("cancelButton"))->isVisible());
    // With both buttons hidden, Escape is still a way to close the panel.
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(openPanels(window).isEmpty());

    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    box = openPanels(window).value(0);
    QVERIFY(box);
    QVERIFY(buttonOf(box, QStringLiteral("okButton"))->isVisible());
    QCOMPARE(buttonOf(box, QStringLiteral("okButton"))->text(), okText);
    QVERIFY(!buttonOf(box, QStringLiteral("cancelButton"))->isVisible());

    // What a screen reader finds: the message as the panel's name, no hidden English button,
    // the button's name without its padding.
    QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name),
             QStringLiteral("x"));
    QVERIFY(buttonOf(box, QStringLiteral("cancelButton"))->text().isEmpty());
    QCOMPARE(QAccessible::queryAccessibleInterface(buttonOf(box, QStringLiteral("okButton")))
                 ->text(QAccessible::Name),
             QStringLiteral("OK"));
}

void TestMsgBox::iconKindShowsTheWrongPicture_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("picture");

    QTest::newRow("Idea") << int(MsgBox::Idea) << QStringLiteral(":/tango-idea.png");
    QTest::newRow("Info") << int(MsgBox::Info) << QStringLiteral(":/tango-info.png");
    QTest::newRow("Question") << int(MsgBox::Question) << QStringLiteral(":/tango-question.png");
    QTest::newRow("Warning") << int(MsgBox::Warning) << QStringLiteral(":/tango-warning.png");
    QTest::newRow("Critical") << int(MsgBox::Critical) << QStringLiteral(":/tango-critical.png");
    // 5 has no picture among the kinds above; the empty name tells the test to expect no pixmap at
    // all.
    QTest::newRow("unknown kind") << 5 << QString();
}

void TestMsgBox::iconKindShowsTheWrongPicture()
{
    QFETCH(int, icon);
    QFETCH(QString, picture);

    // The column holds an int so that a value outside the named kinds can be passed through the
    // cast.
    MsgBox::popup(static_cast<MsgBox::MsgIcon>(icon), QStringLiteral("x"), QString(), okText, -1);
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    // This local hides the member of the same name inside the function.
    const QPixmap shown = box->findChild<QLabel *>(QStringLiteral("iconLabel"))->pixmap();
    if (picture.isEmpty()) {
        QVERIFY(shown.isNull());
    } else {
        // Checked first, because a resource that failed to load would give two null images, and
        // those would compare equal.
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.toImage(), QPixmap(picture).toImage());
    }
}

void TestMsgBox::burstOfPopupsStacksOrKeepsStalePanels()
{
    // Answers whatever panel is open as soon as the event loop runs: a popup that waits for
    // its answer runs it, one that returns at once does not.
    int answeredDuringBurst = 0;
    QTimer answerer;
    // A zero interval fires each time the event loop runs, so any loop entered inside
    // MsgBox::popup would be noticed at once.
    answerer.setInterval(0);
    connect(&answerer, &QTimer::timeout, [this, &answeredDuringBurst] {
        for (DialogBox *box : openPanels(window)) {
            ++answeredDuringBurst;
            box->accept();
        }
    });
    answerer.start();
    MsgBox::popup(MsgBox::Critical, QStringLiteral("first"), QString(), okText, -1);
    for (int i = 0; i < 1000; ++i)
        MsgBox::popup(MsgBox::Critical, QStringLiteral("failure %1").arg(i), QString(), okText, -1);
    // Stopped before the checks, as later steps run the event loop and the timer would then close
    // the panel under test.
    answerer.stop();

    QCOMPARE(answeredDuringBurst, 0);
    // One panel, the first at its top, none lost.
    QCOMPARE(shown, QStringList{QStringLiteral("first")});
    QCOMPARE(openPanels(window).size(), 1);
    const QStringList texts =
        labelOf(openPanels(window).first())->text().split(QStringLiteral("\n\n"));
    // One first message and 1000 failures, numbered 0 to 999, make 1001 texts.
    QCOMPARE(texts.size(), 1001);
    QCOMPARE(texts.first(), QStringLiteral("first"));
    QCOMPARE(texts.last(), QStringLiteral("failure 999"));
    QVERIFY(curtainOf(window)->isVisible());

    QStringList answered;
    answerInTurn(answered);
    QCOMPARE(answered.size(), 1);
    // The replaced panels go too, not only out of sight.
    QTRY_VERIFY(window->findChildren<DialogBox *>().isEmpty());
}

void TestMsgBox::messagesShowOutOfOrderOrReplaceTheWrongPanel_data()
{
    QTest::addColumn<Messages>("messages");
    // The two expected lists differ on purpose: shownInTurn holds each panel's text when it
    // appeared, answered its text when ok was pressed.
    QTest::addColumn<QStringList>("shownInTurn");
    QTest::addColumn<QStringList>("answered");

    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString c = QStringLiteral("c");
    const QString q = QStringLiteral("q");

    QTest::newRow("popups show together, the oldest first")
        << Messages{popup(a), popup(b), popup(c)} << QStringList{a}
        << QStringList{together({a, b, c})};
    QTest::newRow("popups of other ids show together")
        << Messages{popup(a, 1), popup(b, 2)} << QStringList{a} << QStringList{together({a, b})};
    QTest::newRow("the most urgent first")
        << Messages{popup(a, 1, 3), popup(b, 2, 0), popup(c, 3, 3)} << QStringList{a}
        << QStringList{together({b, a, c})};
    // Both popups are merged while they wait, so here the text is already complete when the panel
    // appears.
    QTest::newRow("popups wait behind a question, then show together")
        << Messages{question(q), popup(a), popup(b)} << QStringList{q, together({a, b})}
        << QStringList{q, together({a, b})};
    QTest::newRow("question waits behind a question")
        << Messages{question(q), question(a)} << QStringList{q, a} << QStringList{q, a};
    QTest::newRow("question waits behind a popup")
        << Messages{popup(a), question(q)} << QStringList{a, q} << QStringList{a, q};
    // Popup b overtakes the question posted before it, because it joins the panel that is open:
    // the answers are "a" and "b" together, then "q".
    QTest::newRow("popup joins the open popup, not the waiting question")
        << Messages{popup(a), question(q), popup(b)} << QStringList{a, q}
        << QStringList{together({a, b}), q};
    QTest::newRow("same text as the open popup") << Messages{popup(a), popup(a), popup(b)}
                                                 << QStringList{a} << QStringList{together({a, b})};
    // Between popups the newer message with the same id takes the older one's place: only "b" is
    // left to answer.
    QTest::newRow("same id as the open popup: the news of its cause")
        << Messages{popup(a, 3), popup(b, 3)} << QStringList{a} << QStringList{b};
    QTest::newRow("id 0") << Messages{popup(a, 0), popup(b, 0)} << QStringList{a} << QStringList{b};
    QTest::newRow("same text as the open question")
        << Messages{question(q), popup(q)} << QStringList{q} << QStringList{q};
    // An open question is not replaced: the popup with its id is dropped, the opposite of what
    // happens between two popups.
    QTest::newRow("same id as the open question")
        << Messages{question(q, 5), popup(a, 5)} << QStringList{q} << QStringList{q};
    QTest::newRow("same text as a waiting one")
        << Messages{question(q), popup(a), popup(b), popup(a)} << QStringList{q, together({a, b})}
        << QStringList{q, together({a, b})};
    QTest::newRow("same text under other ids")
        << Messages{question(a, 1), popup(a, 2)} << QStringList{a} << QStringList{a};
    // The replacement also works in the queue: c takes b's place before b was ever shown.
    QTest::newRow("same id as a waiting one") << Messages{question(q), popup(b, 4), popup(c, 4)}
                                              << QStringList{q, c} << QStringList{q, c};
    QTest::newRow("different ids behind a question")
        << Messages{question(q, 0), popup(b, 1), popup(c, -1)} << QStringList{q, together({b, c})}
        << QStringList{q, together({b, c})};
}

void TestMsgBox::messagesShowOutOfOrderOrReplaceTheWrongPanel()
{
    QFETCH(Messages, messages);
    QFETCH(QStringList, shownInTurn);
    QFETCH(QStringList, answered);

    post(messages);
    QStringList answeredInTurn;
    answerInTurn(answeredInTurn);
    // A failure inside answerInTurn returned only from there; comparing its partial list would add
    // nothing.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(answeredInTurn, answered);
    QCOMPARE(shown, shownInTurn);
}

void TestMsgBox::closedMessageStillBlocksItsTextOrId()
{
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");

    post({question(a, 0), question(b, 1)});
    openPanels(window).first()->accept();
    // "a" is closed while "b" is open: it may wait again.
    post({popup(a, 0)});
    QCOMPARE(labelOf(openPanels(window).first())->text(), b);
    openPanels(window).first()->accept();
    QCOMPARE(openPanels(window).size(), 1);
    QCOMPARE(labelOf(openPanels(window).first())->text(), a);
    openPanels(window).first()->accept();
    QVERIFY(openPanels(window).isEmpty());

    // Nothing open: the last one closed shows again at once.
    post({popup(a, 0)});
    QCOMPARE(openPanels(window).size(), 1);
    QCOMPARE(labelOf(openPanels(window).first())->text(), a);
}

void TestMsgBox::closeByIdMissesThePanelOrRunsItsAnswer_data()
{
    QTest::addColumn<Messages>("messages");
    QTest::addColumn<int>("id");
    // True when a panel must still be open after the close, whether it is the same one or the next
    // from the queue.
    QTest::addColumn<bool>("curtainStays");
    QTest::addColumn<QStringList>("answered");
    QTest::addColumn<int>("onOkRuns");

    const QString p = QStringLiteral("p");
    const QString q = QStringLiteral("q");

    // Closing the question by id brings up p but must not count as an answer, so onOk runs 0
    // times.
    QTest::newRow("open question, popup waiting")
        << Messages{question(q, 1), popup(p, 2)} << 1 << true << QStringList{p} << 0;
    QTest::newRow("open question alone")
        << Messages{question(q, 1)} << 1 << false << QStringList{} << 0;
    QTest::newRow("open popup alone") << Messages{popup(p, 2)} << 2 << false << QStringList{} << 0;
    // The two popups share one panel; closing id 2 takes out only its text and leaves the panel
    // open with "q".
    QTest::newRow("one of two open popups")
        << Messages{popup(p, 2), popup(q, 3)} << 2 << true << QStringList{q} << 0;
    QTest::newRow("the other of two open popups")
        << Messages{popup(p, 2), popup(q, 3)} << 3 << true << QStringList{p} << 0;
    QTest::newRow("open popup, question waiting")
        << Messages{popup(p, 2), question(q, 1)} << 2 << true << QStringList{q} << 1;
    // The waiting popup disappears unseen, while the open question stays and runs its onOk once
    // when accepted.
    QTest::newRow("waiting popup")
        << Messages{question(q, 1), popup(p, 2)} << 2 << true << QStringList{q} << 1;
    QTest::newRow("waiting question")
        << Messages{popup(p, 2), question(q, 1)} << 1 << true << QStringList{p} << 0;
    QTest::newRow("unknown id") << Messages{question(q, 1), popup(p, 2)} << 7 << true
                                << QStringList{q, p} << 1;
    // -1 must not act as an id shared by all messages without one, or this call would close both.
    QTest::newRow("id -1 of messages without id")
        << Messages{question(q), popup(p)} << -1 << true << QStringList{q, p} << 1;
}

void TestMsgBox::closeByIdMissesThePanelOrRunsItsAnswer()
{
    QFETCH(Messages, messages);
    QFETCH(int, id);
    QFETCH(bool, curtainStays);
    QFETCH(QStringList, answered);
    QFETCH(int, onOkRuns);

    post(messages);
    MsgBox::close(id);
    QCOMPARE(curtainOf(window)->isVisible(), curtainStays);
    // Curtain and panel go together: one panel while it is up, none once it is lifted.
    QCOMPARE(openPanels(window).size(), curtainStays ? 1 : 0);

    QStringList answeredInTurn;
    answerInTurn(answeredInTurn);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(answeredInTurn, answered);
    QCOMPARE(okRuns, onOkRuns);
}

void TestMsgBox::markupInMessageIsRendered_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("bold") << QStringLiteral("<b>x</b>");
    QTest::newRow("image") << QStringLiteral("<img src=\"/dev/zero\">");
    QTest::newRow("link") << QStringLiteral("<a href=\"http://127.0.0.1/\">lien</a>");
    QTest::newRow("ampersand") << QStringLiteral("Dupont & fils");
}

void TestMsgBox::markupInMessageIsRendered()
{
    QFETCH(QString, text);

    MsgBox::popup(MsgBox::Critical, text, QString(), okText, -1);
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    QCOMPARE(labelOf(box)->text(), text);
    // Comparing the text is not enough: QLabel::text() returns the source string even when the
    // label renders it as rich text. The format decides whether tags are interpreted.
    QCOMPARE(labelOf(box)->textFormat(), Qt::PlainText);
    QVERIFY(labelOf(box)->wordWrap());
}

void TestMsgBox::panelDoesNotFollowTheWindowAcrossItsMiddle_data()
{
    QTest::addColumn<QSize>("resized");

    QTest::newRow("wider and taller") << QSize(1300, 901);
    QTest::newRow("wider only") << QSize(1000, 601);
    QTest::newRow("narrower and shorter") << QSize(420, 330);
    QTest::newRow("narrower only") << QSize(300, 601);
}

void TestMsgBox::panelDoesNotFollowTheWindowAcrossItsMiddle()
{
    QFETCH(QSize, resized);
    // The panel spans the full width, starting a quarter of the way down and taking half the
    // height, in integer division. A height of 601 gives top 150 and height 300; 510 gives 127 and
    // 255.
    const auto across = [](const QSize &size) {
        return QRect(0, size.height() / 4, size.width(), size.height() / 2);
    };

    window->resize(800, 601);
    post({question(QStringLiteral("x")), popup(QStringLiteral("y"))});
    QWidget *curtain = curtainOf(window);
    QCOMPARE(openPanels(window).first()->geometry(), QRect(0, 150, 800, 300));
    QCOMPARE(openPanels(window).first()->width(), curtain->width());

    window->resize(resized);
    // Waits for the curtain to take the new size, as the panel's geometry is compared right after.
    QTRY_COMPARE(curtain->size(), resized);
    QCOMPARE(openPanels(window).first()->width(), curtain->width());
    QCOMPARE(openPanels(window).first()->geometry(), across(resized));

    // A waiting panel takes the window as it is when its turn comes.
    openPanels(window).first()->accept();
    QCOMPARE(openPanels(window).size(), 1);
    QCOMPARE(openPanels(window).first()->geometry(), across(resized));

    // A second resize, now with the panel that had been waiting, shows that it follows the window
    // too and not only the first one.
    window->resize(681, 510);
    QTRY_COMPARE(curtain->size(), QSize(681, 510));
    QCOMPARE(openPanels(window).first()->width(), curtain->width());
    QCOMPARE(openPanels(window).first()->geometry(), across(QSize(681, 510)));
}

void TestMsgBox::curtainMissesTheWindowOrCoversThePanel()
{
    window->resize(2600, 2300);
    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    QWidget *curtain = curtainOf(window);
    QVERIFY(curtain->isVisible());
    QTRY_COMPARE(curtain->geometry(), QRect(0, 0, 2600, 2300));

    // childAt returns the deepest child at the point, so the panel's label or another of its
    // children is as good as the panel itself.
    QWidget *onPanel = window->childAt(box->geometry().center());
    QVERIFY(onPanel == box || box->isAncestorOf(onPanel));
    // At this height the panel starts at 2300 / 4 = 575, so the point (5, 5) lies above it and
    // must hit the curtain, not the widgets beneath.
    QCOMPARE(window->childAt(5, 5), curtain);
}

void TestMsgBox::keysPressTheWrongButtonOrAreLogged_data()
{
    QTest::addColumn<bool>("asking");
    // An empty name leaves the focus where the panel put it; otherwise that button gets it before
    // the key is sent.
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");

    QTest::newRow("Enter on a message")
        << false << QString() << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Space on a message")
        << false << QString() << int(Qt::Key_Space) << int(QDialog::Accepted);
    // Nothing is focused by hand here, so Enter shows which button a question starts on: it must
    // be cancel, and onOk must not run.
    QTest::newRow("Enter on a question takes its safe answer")
        << true << QString() << int(Qt::Key_Enter) << int(QDialog::Rejected);
    QTest::newRow("Enter on the focused ok button")
        << true << QStringLiteral("okButton") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Space on the focused ok button")
        << true << QStringLiteral("okButton") << int(Qt::Key_Space) << int(QDialog::Accepted);
    // Escape rejects even while the ok button has the focus.
    QTest::newRow("Escape") << true << QStringLiteral("okButton") << int(Qt::Key_Escape)
                            << int(QDialog::Rejected);
}

// Keys go where the platform sends them: to the widget that has the focus.
void TestMsgBox::keysPressTheWrongButtonOrAreLogged()
{
    QFETCH(bool, asking);
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(int, result);

    // QApplication::focusWidget() is null unless a window of the application is active, so the
    // test waits for that first.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    button->setFocus(Qt::OtherFocusReason);
    // Must exist before the message is posted, so that it covers the panel's whole life.
    MessageCapture capture;
    post({asking ? question(QStringLiteral("q")) : popup(QStringLiteral("p"))});
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    // With a button focused before, the panel takes the focus by itself; the next test shows that
    // a text field being typed in keeps it.
    QVERIFY(box->isAncestorOf(QApplication::focusWidget()));
    if (!focused.isEmpty())
        buttonOf(box, focused)->setFocus(Qt::TabFocusReason);
    QSignalSpy finished(box, &QDialog::finished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    QCOMPARE(okRuns, asking && result == QDialog::Accepted ? 1 : 0);

    QCOMPARE(QApplication::focusWidget(), button);
    // No captured line may contain the word "key" in any letter case, so even an unrelated message
    // with that word fails the test.
    for (const QString &line : capture.lines())
        QVERIFY2(!line.contains(QStringLiteral("key"), Qt::CaseInsensitive), qPrintable(line));
}

void TestMsgBox::panelTakesTheKeysBeingTypedOrLeavesTheFocusAstray()
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    field->clear();
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Zq7"));
    post({popup(QStringLiteral("p"))});
    QCOMPARE(openPanels(window).size(), 1);
    // The keys go to whatever has the focus now. Had the panel taken it, these letters would be
    // absent from the field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Wx9"));
    QCOMPARE(field->text(), QStringLiteral("Zq7Wx9"));
    QCOMPARE(openPanels(window).size(), 1);

    // The panel takes the focus once clicked, on its default button; once closed, the field has
    // it back, as it was, nothing selected for the next key to overwrite.
    DialogBox *box = openPanels(window).first();
    // Focus given to the panel must be passed on to its ok button, so that Return then accepts it.
    box->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), buttonOf(box, QStringLiteral("okButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(openPanels(window).isEmpty());
    QCOMPARE(QApplication::focusWidget(), field);
    // QLineEdit selects all its text when the focus arrives with the Tab reason, so the reason
    // used to give the focus back matters here.
    QVERIFY(field->selectedText().isEmpty());
    QCOMPARE(field->text(), QStringLiteral("Zq7Wx9"));
}

// QTEST_MAIN supplies the application object and runs the slots. As the Q_OBJECT class is declared
// in a .cpp, its moc output has to be included after it.
QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
