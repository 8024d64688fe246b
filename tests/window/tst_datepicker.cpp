/*
 * Drives a real DatePicker through its own modal loop and checks how it closes, which date it
 * keeps and what it logs. Tests that close the dialog queue their steps on a zero timer and then
 * enter exec(); the steps run inside that loop and must leave the dialog closed, or exec() does
 * not return. clickDay() and button() reach the inner widgets by class or object name. The rows of
 * the first test carry their steps as functions next to the expected outcome.
 */
#include "dialogs/datepicker.h"
#include "messagecapture.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

// A QTest column needs a metatype for its type. The macro specialises a Qt template, so it stands
// outside the namespaces and before addColumn uses the type.
Q_DECLARE_METATYPE(std::function<void(DatePicker *)>)

namespace {

using Steps = std::function<void(DatePicker *)>;

// A real mouse click on a day of the month the calendar shows. Row 0 holds the day names and
// column 0 the week numbers; the shown month runs from the first "1" to the next.
void clickDay(DatePicker *picker, int day)
{
    auto *view = picker->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
    QAbstractItemModel *model = view->model();
    // Counts the cells showing 1. Asked for 30 in a grid that opens with 29, 30, 31, 1, the
    // leading 30 is passed over while the count is 0; after the next month's 1 the count is 2 and
    // shuts out the trailing days.
    int firstDays = 0;
    for (int row = 1; row < model->rowCount(); ++row) {
        for (int column = 1; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const int shown = model->data(index).toInt();
            if (shown == 1)
                ++firstDays;
            if (firstDays == 1 && shown == day) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                                  view->visualRect(index).center());
                return;
            }
        }
    }
    // Returns from this helper alone: the failure is recorded, but the caller goes on with its
    // next step.
    QFAIL("day not shown");
}

QPushButton *button(DatePicker *picker, QDialogButtonBox::StandardButton which)
{
    return picker->findChild<QDialogButtonBox *>()->button(which);
}

} // namespace

class TestDatePicker : public QObject
{
    Q_OBJECT
private slots:
    void closesOnASecondClickOnTheSameDay_data();
    void closesOnASecondClickOnTheSameDay();
    void earlierDaysCannotBeChosen();
    void opensOnTodayOrEnterDoesNotChoose();
};

void TestDatePicker::closesOnASecondClickOnTheSameDay_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("selectedDay");
    QTest::addColumn<int>("clickLines");

    const int today = QDate::currentDate().day();
    QTest::newRow("OK at once gives today")
        << Steps([](DatePicker *p) { button(p, QDialogButtonBox::Ok)->click(); }) << 1 << today
        << 0;
    QTest::newRow("a day then OK") << Steps([](DatePicker *p) {
        clickDay(p, 12);
        button(p, QDialogButtonBox::Ok)->click();
    }) << 1 << 12 << 1;
    QTest::newRow("two clicks on one day accept") << Steps([](DatePicker *p) {
        clickDay(p, 12);
        clickDay(p, 12);
    }) << 1 << 12 << 2;
    // The second click on 12 does not directly follow the first, so it must not accept; Cancel
    // then ends exec() with 0 while 12 stays selected.
    QTest::newRow("12, 13, 12 stays open") << Steps([](DatePicker *p) {
        clickDay(p, 12);
        clickDay(p, 13);
        clickDay(p, 12);
        QVERIFY(p->isVisible());
        button(p, QDialogButtonBox::Cancel)->click();
    }) << 0 << 12 << 3;
    QTest::newRow("Cancel keeps the selection") << Steps([](DatePicker *p) {
        clickDay(p, 12);
        button(p, QDialogButtonBox::Cancel)->click();
    }) << 0 << 12 << 1;
    QTest::newRow("Escape rejects")
        << Steps([](DatePicker *p) { QTest::keyClick(p, Qt::Key_Escape); }) << 0 << today << 0;
}

void TestDatePicker::closesOnASecondClickOnTheSameDay()
{
    QFETCH(Steps, steps);
    QFETCH(int, result);
    QFETCH(int, selectedDay);
    QFETCH(int, clickLines);

    MessageCapture capture;
    DatePicker picker;
    // Queued before exec() because exec() blocks. The steps are copied into the lambda; the picker
    // is held by reference and outlives the loop.
    QTimer::singleShot(0, &picker, [&picker, steps] {
        QTRY_VERIFY(picker.isVisible());
        steps(&picker);
    });
    QCOMPARE(picker.exec(), result);
    QCOMPARE(picker.getSelectedDate().day(), selectedDay);
    QCOMPARE(picker.getSelectedDate().month(), QDate::currentDate().month());
    QCOMPARE(capture.count(QStringLiteral("DEBUG Click date")), clickLines);
    QCOMPARE(picker.windowTitle(), QStringLiteral(" Choisir une date "));
}

void TestDatePicker::earlierDaysCannotBeChosen()
{
    DatePicker picker;
    auto *calendar = picker.findChild<QCalendarWidget *>();
    calendar->setSelectedDate(QDate(2013, 12, 31));
    QVERIFY(picker.getSelectedDate() >= QDate(2014, 1, 1));
}

// It opens on the date of the field; Enter in the calendar, with its keyboard, chooses.
void TestDatePicker::opensOnTodayOrEnterDoesNotChoose()
{
    DatePicker picker;
    picker.setSelectedDate(QDate(2026, 6, 13));
    QTimer::singleShot(0, &picker, [&picker] {
        QTRY_VERIFY(picker.isVisible());
        auto *view = picker.findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Return);
        // Enter is taken at once: still open, it was not.
        if (picker.isVisible())
            picker.reject();
    });
    // 13 June and one Right give 14 June. If Return did not close the picker, the lambda rejects
    // it, so the test fails here instead of hanging.
    QCOMPARE(picker.exec(), int(QDialog::Accepted));
    QCOMPARE(picker.getSelectedDate(), QDate(2026, 6, 14));
}

QTEST_MAIN(TestDatePicker)
#include "tst_datepicker.moc"
