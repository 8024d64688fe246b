#include "dialogs/dialogbox.h"
#include "dialogs/msgbox.h"
#include "messagecapture.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

Q_DECLARE_METATYPE(std::function<void(DialogBox *)>)

namespace {

using Action = std::function<void(DialogBox *)>;

const QString okText = QStringLiteral("     OK     ");
const QString cancelText = QStringLiteral("   Cancel   ");

QList<DialogBox *> openPanels(QWidget *window)
{
    QList<DialogBox *> panels;
    for (DialogBox *box : window->findChildren<DialogBox *>())
        if (box->isVisible())
            panels.append(box);
    return panels;
}

QWidget *curtainOf(QMainWindow *window)
{
    for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->inherits("Curtain"))
            return child;
    return nullptr;
}

// Acts on the newest panel once its nested event loop runs.
void whenOpen(QWidget *window, const Action &action)
{
    QTimer::singleShot(0, window, [window, action] {
        QTRY_VERIFY(!openPanels(window).isEmpty());
        action(openPanels(window).last());
    });
}

} // namespace

class TestMsgBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void panelResultFollowsTheButtonOrKey_data();
    void panelResultFollowsTheButtonOrKey();
    void emptyButtonTextsHideTheButtons();
    void unknownIconKindShowsNoPicture();
    void repeatedIdentifierIsDroppedWhileItsPanelIsOpen();
    void panelsWithoutIdentifierStackUp();
    void panelSitsAcrossTheMiddleOfTheWindow();
    void curtainCoversALargeWindowWhileAPanelIsOpen();
    void otherKeysAreOnlyLogged();

private:
    QMainWindow *window = nullptr;
};

void TestMsgBox::initTestCase()
{
    window = new QMainWindow;
    window->setCentralWidget(new QWidget);
    window->resize(681, 510);
    MsgBox::init(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestMsgBox::cleanupTestCase()
{
    delete window;
}

void TestMsgBox::panelResultFollowsTheButtonOrKey_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("result");

    QTest::newRow("OK") << Action([](DialogBox *box) {
        QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("okButton")),
                          Qt::LeftButton);
    }) << 1;
    QTest::newRow("Cancel") << Action([](DialogBox *box) {
        QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("cancelButton")),
                          Qt::LeftButton);
    }) << 0;
    QTest::newRow("Escape") << Action([](DialogBox *box) { QTest::keyClick(box, Qt::Key_Escape); })
                            << 0;
}

void TestMsgBox::panelResultFollowsTheButtonOrKey()
{
    QFETCH(Action, action);
    QFETCH(int, result);

    whenOpen(window, action);
    QCOMPARE(MsgBox::popup(MsgBox::Critical, QStringLiteral("message"), cancelText, okText, -1),
             result);
    QVERIFY(openPanels(window).isEmpty());
    QVERIFY(!curtainOf(window)->isVisible());
}

void TestMsgBox::emptyButtonTextsHideTheButtons()
{
    whenOpen(window, [](DialogBox *box) {
        auto *ok = box->findChild<QPushButton *>(QStringLiteral("okButton"));
        auto *cancel = box->findChild<QPushButton *>(QStringLiteral("cancelButton"));
        QVERIFY(!ok->isVisible());
        QVERIFY(!cancel->isVisible());
        QCOMPARE(box->findChild<QLabel *>(QStringLiteral("label"))->text(),
                 QStringLiteral("Sans bouton"));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(MsgBox::popup(MsgBox::Info, QStringLiteral("Sans bouton"), QString(), QString(), -1),
             0);

    whenOpen(window, [](DialogBox *box) {
        auto *ok = box->findChild<QPushButton *>(QStringLiteral("okButton"));
        QVERIFY(ok->isVisible());
        QCOMPARE(ok->text(), okText);
        QVERIFY(!box->findChild<QPushButton *>(QStringLiteral("cancelButton"))->isVisible());
        ok->click();
    });
    QCOMPARE(MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1), 1);
}

void TestMsgBox::unknownIconKindShowsNoPicture()
{
    bool hadPicture = true;
    whenOpen(window, [&hadPicture](DialogBox *box) {
        const QLabel *icon = box->findChild<QLabel *>(QStringLiteral("iconLabel"));
        hadPicture = !icon->pixmap(Qt::ReturnByValue).isNull();
        box->accept();
    });
    MsgBox::popup(static_cast<MsgBox::MsgIcon>(5), QStringLiteral("x"), QString(), okText, -1);
    QVERIFY(!hadPicture);

    whenOpen(window, [&hadPicture](DialogBox *box) {
        const QLabel *icon = box->findChild<QLabel *>(QStringLiteral("iconLabel"));
        hadPicture = !icon->pixmap(Qt::ReturnByValue).isNull();
        box->accept();
    });
    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    QVERIFY(hadPicture);
}

void TestMsgBox::repeatedIdentifierIsDroppedWhileItsPanelIsOpen()
{
    int repeated = -2;
    int panelsDuringRepeat = 0;
    whenOpen(window, [&](DialogBox *first) {
        repeated = MsgBox::popup(MsgBox::Critical, QStringLiteral("again"), QString(), okText, 0);
        panelsDuringRepeat = openPanels(window).size();
        first->accept();
    });
    QCOMPARE(MsgBox::popup(MsgBox::Critical, QStringLiteral("lost"), QString(), okText, 0), 1);
    QCOMPARE(repeated, 1);
    QCOMPARE(panelsDuringRepeat, 1);

    // Once closed, the same identifier opens a panel again.
    whenOpen(window, [](DialogBox *box) { box->reject(); });
    QCOMPARE(MsgBox::popup(MsgBox::Critical, QStringLiteral("lost"), QString(), okText, 0), 0);
}

void TestMsgBox::panelsWithoutIdentifierStackUp()
{
    int upperResult = -2;
    int panelsWhileUpperOpen = 0;
    bool curtainAfterUpper = true;
    whenOpen(window, [&](DialogBox *lower) {
        whenOpen(window, [&](DialogBox *upper) {
            panelsWhileUpperOpen = openPanels(window).size();
            upper->accept();
        });
        upperResult =
            MsgBox::popup(MsgBox::Critical, QStringLiteral("upper"), QString(), okText, -1);
        curtainAfterUpper = curtainOf(window)->isVisible();
        QVERIFY(lower->isVisible());
        lower->reject();
    });
    QCOMPARE(MsgBox::popup(MsgBox::Critical, QStringLiteral("lower"), cancelText, okText, -1), 0);
    QCOMPARE(upperResult, 1);
    QCOMPARE(panelsWhileUpperOpen, 2);
    QVERIFY(!curtainAfterUpper);
}

void TestMsgBox::panelSitsAcrossTheMiddleOfTheWindow()
{
    window->resize(800, 601);
    QRect panel;
    whenOpen(window, [&panel](DialogBox *box) {
        panel = box->geometry();
        box->accept();
    });
    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    QCOMPARE(panel, QRect(0, 150, 800, 300));
    window->resize(681, 510);
}

void TestMsgBox::curtainCoversALargeWindowWhileAPanelIsOpen()
{
    window->resize(2600, 2300);
    QRect curtain;
    bool curtainVisible = false;
    whenOpen(window, [&](DialogBox *box) {
        curtain = curtainOf(window)->geometry();
        curtainVisible = curtainOf(window)->isVisible();
        box->accept();
    });
    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    QVERIFY(curtainVisible);
    QCOMPARE(curtain, window->rect());
    QCOMPARE(curtain.size(), QSize(2600, 2300));
    window->resize(681, 510);
}

void TestMsgBox::otherKeysAreOnlyLogged()
{
    MessageCapture capture;
    bool openAfterKey = false;
    whenOpen(window, [&openAfterKey](DialogBox *box) {
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box, Qt::Key_A);
        openAfterKey = box->isVisible();
        box->accept();
    });
    MsgBox::popup(MsgBox::Critical, QStringLiteral("x"), QString(), okText, -1);
    QVERIFY(openAfterKey);
    QCOMPARE(capture.count(QStringLiteral("DEBUG Pressing key  %1").arg(Qt::Key_Return)), 1);
    QCOMPARE(capture.count(QStringLiteral("DEBUG Pressing key  %1").arg(Qt::Key_A)), 1);
}

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
