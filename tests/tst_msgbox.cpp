/*
 * Drives MsgBox::popup() on a real main window and checks which panel is open, what it shows and
 * how the next one follows. The tests share one window, prepared once with MsgBox::init(), and
 * look up panels, curtain, label and buttons afresh through the helper functions. Popups are
 * queued behind the open panel, so a typical test issues several, closes the visible one and reads
 * the next. Several test names state the failure they guard against, while their checks demand the
 * opposite. cleanup() empties the queue and restores the window size between tests.
 */
#include "dialogs/dialogbox.h"
#include "dialogs/msgbox.h"
#include "messagecapture.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

// QFETCH needs the function type known to Qt's meta-type system. The macro has to stand at global
// scope, which is why the type is spelled out here, ahead of its alias.
Q_DECLARE_METATYPE(std::function<void(DialogBox *)>)

namespace {

using Action = std::function<void(DialogBox *)>;
using Popups = QVector<QPair<QString, int>>;

const QString okText = QStringLiteral("     OK     ");
const QString cancelText = QStringLiteral("   Cancel   ");

// Visibility is tested because a closed panel can remain a child of the window until it is
// deleted. The result is a snapshot: closing a panel makes it stale, so callers ask again.
QList<DialogBox *> openPanels(QWidget *window)
{
    QList<DialogBox *> panels;
    for (DialogBox *box : window->findChildren<DialogBox *>())
        if (box->isVisible())
            panels.append(box);
    return panels;
}

// The class is matched by its meta-object name, so its declaration is not needed here. The result
// is null when the window has no such direct child.
QWidget *curtainOf(QMainWindow *window)
{
    for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->inherits("Curtain"))
            return child;
    return nullptr;
}

QLabel *labelOf(DialogBox *box)
{
    return box->findChild<QLabel *>(QStringLiteral("label"));
}

QPushButton *buttonOf(DialogBox *box, const QString &name)
{
    return box->findChild<QPushButton *>(name);
}

} // namespace

class TestMsgBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void closingAPanelShowsTheNextOrLiftsTheCurtain_data();
    void closingAPanelShowsTheNextOrLiftsTheCurtain();
    void emptyButtonTextsHideTheButtons();
    void iconKindShowsTheWrongPicture_data();
    void iconKindShowsTheWrongPicture();
    void burstOfPopupsWaitsOrStacksPanels();
    void waitingMessagesShowOutOfOrderOrDuplicated_data();
    void waitingMessagesShowOutOfOrderOrDuplicated();
    void closedMessageStillBlocksItsTextOrId();
    void markupInMessageIsRendered_data();
    void markupInMessageIsRendered();
    void panelDoesNotLieAcrossTheMiddleOfTheWindow();
    void curtainMissesTheWindowOrCoversThePanel();
    void otherKeysAreOnlyLogged();

private:
    QMainWindow *window = nullptr;
};

void TestMsgBox::initTestCase()
{
    // The order counts: the window is prepared by MsgBox::init() before the first popup, and it
    // must be shown because isVisible() is false for the children of a hidden window.
    window = new QMainWindow;
    window->setCentralWidget(new QWidget);
    window->resize(681, 510);
    MsgBox::init(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The curtain already exists after init() but stays hidden until a panel opens.
    QVERIFY(!curtainOf(window)->isVisible());
}

void TestMsgBox::cleanup()
{
    // A failed test must not leave its panels, or their queue, to the next one.
    for (QList<DialogBox *> open = openPanels(window); !open.isEmpty(); open = openPanels(window))
        open.first()->reject();
    window->resize(681, 510);
}

void TestMsgBox::cleanupTestCase()
{
    // The panels and the curtain are children of the window and are destroyed with it.
    delete window;
}

// Three ways to close a panel, each with the result code that QDialog::finished must carry. Escape
// counts as a refusal, like Cancel.
void TestMsgBox::closingAPanelShowsTheNextOrLiftsTheCurtain_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("result");

    QTest::newRow("OK") << Action([](DialogBox *box) {
        QTest::mouseClick(buttonOf(box, QStringLiteral("okButton")), Qt::LeftButton);
    }) << int(QDialog::Accepted);
    QTest::newRow("Cancel") << Action([](DialogBox *box) {
        QTest::mouseClick(buttonOf(box, QStringLiteral("cancelButton")), Qt::LeftButton);
    }) << int(QDialog::Rejected);
    QTest::newRow("Escape") << Action([](DialogBox *box) { QTest::keyClick(box, Qt::Key_Escape); })
                            << int(QDialog::Rejected);
}

void TestMsgBox::closingAPanelShowsTheNextOrLiftsTheCurtain()
{
    QFETCH(Action, action);
    QFETCH(int, result);

    MsgBox::popup(MsgBox::Critical, QStringLiteral("message"), cancelText, okText, -1);
    MsgBox::popup(MsgBox::Critical, QStringLiteral("next"), QString(), okText, -1);
    QCOMPARE(openPanels(window).size(), 1);
    // A guarded pointer becomes null when the panel is deleted, which the last check of this test
    // relies on.
    QPointer<DialogBox> first = openPanels(window).first();
    QCOMPARE(labelOf(first)->text(), QStringLiteral("message"));
    QVERIFY(curtainOf(window)->isVisible());

    // The spy has to be connected before the action, since the panel closes, and emits its signal,
    // during the click or key press.
    QSignalSpy finished(first.data(), &QDialog::finished);
    action(first);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);

    // The next message is already open when the action returns, and the curtain stays up between
    // the two panels.
    QCOMPARE(openPanels(window).size(), 1);
    QCOMPARE(labelOf(openPanels(window).first())->text(), QStringLiteral("next"));
    QVERIFY(curtainOf(window)->isVisible());

    openPanels(window).first()->accept();
    QVERIFY(openPanels(window).isEmpty());
    QVERIFY(!curtainOf(window)->isVisible());
    // Deletion of the closed panel may need the event loop, so this check polls, unlike the ones
    // above.
    QTRY_VERIFY(first.isNull());
}

void TestMsgBox::emptyButtonTextsHideTheButtons()
{
    // With neither button shown, Escape must still close the panel, or the user could not leave
    // it.
    MsgBox::popup(MsgBox::Info, QStringLiteral("Sans bouton"), QString(), QString(), -1);
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    QVERIFY(!buttonOf(box, QStringLiteral("okButton"))->isVisible());
    QVERIFY(!buttonOf(box, QStringLiteral("cancelButton"))->isVisible());
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(openPanels(window).isEmpty());

    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    box = openPanels(window).value(0);
    QVERIFY(box);
    QVERIFY(buttonOf(box, QStringLiteral("okButton"))->isVisible());
    QCOMPARE(buttonOf(box, QStringLiteral("okButton"))->text(), okText);
    QVERIFY(!buttonOf(box, QStringLiteral("cancelButton"))->isVisible());
}

// Pairs each kind with the picture it must show. The last row casts a number outside the named
// kinds and expects no picture at all.
void TestMsgBox::iconKindShowsTheWrongPicture_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("picture");

    QTest::newRow("Idea") << int(MsgBox::Idea) << QStringLiteral(":/tango-idea.png");
    QTest::newRow("Info") << int(MsgBox::Info) << QStringLiteral(":/tango-info.png");
    QTest::newRow("Question") << int(MsgBox::Question) << QStringLiteral(":/tango-question.png");
    QTest::newRow("Warning") << int(MsgBox::Warning) << QStringLiteral(":/tango-warning.png");
    QTest::newRow("Critical") << int(MsgBox::Critical) << QStringLiteral(":/tango-critical.png");
    QTest::newRow("unknown kind") << 5 << QString();
}

void TestMsgBox::iconKindShowsTheWrongPicture()
{
    QFETCH(int, icon);
    QFETCH(QString, picture);

    MsgBox::popup(static_cast<MsgBox::MsgIcon>(icon), QStringLiteral("x"), QString(), okText, -1);
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    const QPixmap shown = box->findChild<QLabel *>(QStringLiteral("iconLabel"))->pixmap();
    if (picture.isEmpty()) {
        QVERIFY(shown.isNull());
    } else {
        QVERIFY(!shown.isNull());
        // QPixmap has no comparison by content, so both sides are converted to images.
        QCOMPARE(shown.toImage(), QPixmap(picture).toImage());
    }
}

void TestMsgBox::burstOfPopupsWaitsOrStacksPanels()
{
    // Answers whatever panel is open as soon as the event loop runs: a popup that waits for
    // its answer runs it, one that returns at once does not.
    int answeredDuringBurst = 0;
    // A zero interval fires on each pass of the event loop. If popup() ran a nested loop to wait
    // for its answer, this timer would accept panels during the burst and the counter would leave
    // 0.
    QTimer answerer;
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
    // Stopped before the event loop can run again, so that the panels below are closed by the test
    // alone.
    answerer.stop();

    QCOMPARE(answeredDuringBurst, 0);
    QCOMPARE(openPanels(window).size(), 1);
    QCOMPARE(labelOf(openPanels(window).first())->text(), QStringLiteral("first"));
    QVERIFY(curtainOf(window)->isVisible());

    QStringList shown;
    for (QList<DialogBox *> open = openPanels(window); !open.isEmpty(); open = openPanels(window)) {
        QCOMPARE(open.size(), 1);
        shown.append(labelOf(open.first())->text());
        open.first()->accept();
    }
    // The message "first" plus "failure 0" to "failure 999" makes 1001 panels, so none of the
    // burst was dropped or merged.
    QCOMPARE(shown.size(), 1001);
    QCOMPARE(shown.last(), QStringLiteral("failure 999"));
    QVERIFY(!curtainOf(window)->isVisible());
}

// Each pair is a text and an id, where -1 means no id. A popup is dropped if its text, or its id
// other than -1, matches the open panel or a waiting one.
void TestMsgBox::waitingMessagesShowOutOfOrderOrDuplicated_data()
{
    QTest::addColumn<Popups>("popups");
    QTest::addColumn<QStringList>("shown");

    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString c = QStringLiteral("c");

    QTest::newRow("different texts without id")
        << Popups{{a, -1}, {b, -1}, {c, -1}} << QStringList{a, b, c};
    QTest::newRow("same text as the open panel")
        << Popups{{a, -1}, {a, -1}, {b, -1}} << QStringList{a, b};
    QTest::newRow("same text as a waiting one")
        << Popups{{a, -1}, {b, -1}, {c, -1}, {b, -1}} << QStringList{a, b, c};
    // Different ids do not save a repeated text: the second "a" is dropped although 2 differs from
    // 1.
    QTest::newRow("same text under other ids") << Popups{{a, 1}, {a, 2}} << QStringList{a};
    QTest::newRow("same id as the open panel") << Popups{{a, 3}, {b, 3}} << QStringList{a};
    // "a" opens and "b" waits under id 4. "c" has a new text but the same id, so it is dropped and
    // the panels shown are a, b.
    QTest::newRow("same id as a waiting one")
        << Popups{{a, -1}, {b, 4}, {c, 4}} << QStringList{a, b};
    // Id 0 is a real id, not another way to say none, so "b" is dropped here.
    QTest::newRow("id 0") << Popups{{a, 0}, {b, 0}} << QStringList{a};
    QTest::newRow("different ids") << Popups{{a, 0}, {b, 1}, {c, -1}} << QStringList{a, b, c};
}

void TestMsgBox::waitingMessagesShowOutOfOrderOrDuplicated()
{
    QFETCH(Popups, popups);
    QFETCH(QStringList, shown);

    for (const auto &popup : popups)
        MsgBox::popup(MsgBox::Critical, popup.first, QString(), okText, popup.second);

    QStringList seen;
    for (QList<DialogBox *> open = openPanels(window); !open.isEmpty(); open = openPanels(window)) {
        QCOMPARE(open.size(), 1);
        QVERIFY(curtainOf(window)->isVisible());
        seen.append(labelOf(open.first())->text());
        open.first()->accept();
    }
    QCOMPARE(seen, shown);
    QVERIFY(!curtainOf(window)->isVisible());
}

// Checks that a text and an id block repeats only while their panel is open or waiting. Once "a"
// has been closed, the same text with the same id 0 is accepted again, behind "b" or at once if
// nothing is open.
void TestMsgBox::closedMessageStillBlocksItsTextOrId()
{
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");

    MsgBox::popup(MsgBox::Critical, a, QString(), okText, 0);
    MsgBox::popup(MsgBox::Critical, b, QString(), okText, 1);
    openPanels(window).first()->accept();
    // "a" is closed while "b" is open: it may wait again.
    MsgBox::popup(MsgBox::Critical, a, QString(), okText, 0);
    QCOMPARE(labelOf(openPanels(window).first())->text(), b);
    openPanels(window).first()->accept();
    QCOMPARE(openPanels(window).size(), 1);
    QCOMPARE(labelOf(openPanels(window).first())->text(), a);
    openPanels(window).first()->accept();
    QVERIFY(openPanels(window).isEmpty());

    // Nothing open: the last one closed shows again at once.
    MsgBox::popup(MsgBox::Critical, a, QString(), okText, 0);
    QCOMPARE(openPanels(window).size(), 1);
    QCOMPARE(labelOf(openPanels(window).first())->text(), a);
}

// Texts that a label with automatic format detection could take for rich text, and an ampersand
// that must stay as written.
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
    // The plain text format is what keeps tags literal; text() alone would return the same string
    // in either format.
    QCOMPARE(labelOf(box)->textFormat(), Qt::PlainText);
    QVERIFY(labelOf(box)->wordWrap());
}

void TestMsgBox::panelDoesNotLieAcrossTheMiddleOfTheWindow()
{
    window->resize(800, 601);
    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    MsgBox::popup(MsgBox::Critical, QStringLiteral("y"), QString(), okText, -1);
    // The panel spans the full width, starts at a quarter of the height and is half as high,
    // rounded down: 601 / 4 gives 150 and 601 / 2 gives 300.
    QCOMPARE(openPanels(window).first()->geometry(), QRect(0, 150, 800, 300));

    // A waiting panel takes the window as it is when its turn comes.
    window->resize(1000, 400);
    openPanels(window).first()->accept();
    QCOMPARE(openPanels(window).size(), 1);
    // For the new height of 400 the same rule gives 100 and 200. A geometry fixed when "y" was
    // queued would still be 150 and 300.
    QCOMPARE(openPanels(window).first()->geometry(), QRect(0, 100, 1000, 200));
}

void TestMsgBox::curtainMissesTheWindowOrCoversThePanel()
{
    window->resize(2600, 2300);
    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    QWidget *curtain = curtainOf(window);
    QVERIFY(curtain->isVisible());
    // The curtain may follow the resize through the event loop, hence the polling.
    QTRY_COMPARE(curtain->geometry(), QRect(0, 0, 2600, 2300));

    // childAt() returns the deepest widget at a point, so a label or button inside the panel is as
    // good as the panel itself. The curtain here would mean that it lies above the panel.
    QWidget *onPanel = window->childAt(box->geometry().center());
    QVERIFY(onPanel == box || box->isAncestorOf(onPanel));
    // The point lies above the panel, whose top is at 2300 / 4 = 575, so the curtain must be what
    // covers the window's content there.
    QCOMPARE(window->childAt(5, 5), curtain);
}

void TestMsgBox::otherKeysAreOnlyLogged()
{
    MessageCapture capture;
    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    DialogBox *box = openPanels(window).value(0);
    QVERIFY(box);
    // QDialog by default lets Return press a default button; here the panel must stay open.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_A);
    QVERIFY(box->isVisible());
    // The key appears as its number, so Qt::Key_A is logged as 65. The two spaces before it are
    // part of the expected text.
    QCOMPARE(capture.count(QStringLiteral("DEBUG Pressing key  %1").arg(Qt::Key_Return)), 1);
    QCOMPARE(capture.count(QStringLiteral("DEBUG Pressing key  %1").arg(Qt::Key_A)), 1);
}

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
