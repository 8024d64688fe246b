/*
 * Checks that dates, Qt's own texts and numbers come out in French whatever language the system
 * has. The binary plays two parts: the test starts it again with a chosen environment, and that
 * child builds the widgets, prints their texts and leaves. The parent parses the lines into a map
 * and compares them with the same French values for every row.
 */
#include "dialogs/datepicker.h"
#include "mainwindow/frenchlocale.h"
#include "ui_mainwindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <cstdio>

// The system's language is read when the application object is built, so each case runs this
// binary again (--child) in the environment under test; the child reports what the widgets show,
// one "name<TAB>text" line each.
namespace {

// Cleared as a group before a row sets its own: LC_ALL overrides LANG, and LANGUAGE comes before
// it for texts, so one left over from the tester's session would decide the result.
const QStringList localeVariables = {QStringLiteral("LANG"),    QStringLiteral("LANGUAGE"),
                                     QStringLiteral("LC_ALL"),  QStringLiteral("LC_MESSAGES"),
                                     QStringLiteral("LC_TIME"), QStringLiteral("LC_NUMERIC")};

// The child's part. useFrenchLocale() runs after the application exists and before a widget is
// built, so the widgets below start with the locale it sets.
int runChild(int argc, char *argv[])
{
    QApplication app(argc, argv);
    useFrenchLocale();

    QMainWindow window;
    Ui_MainWindow form;
    form.setupUi(&window);
    // Day 12 could also be a month, so an American order would show as a different text.
    form.dateEdit->setDate(QDate(2015, 3, 12));

    DatePicker picker;
    auto *calendar = picker.findChild<QCalendarWidget *>();
    calendar->setCurrentPage(2015, 3);
    const QAbstractItemModel *days =
        picker.findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"))->model();
    // In the calendar's model row 0 holds the day names and column 0 the week numbers, so (0, 1)
    // is the first day of the week. The button's text loses the ampersand that marks its mnemonic.
    const QMap<QString, QString> shown = {
        {QStringLiteral("date"), form.dateEdit->text()},
        {QStringLiteral("month"),
         picker.findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"))->text()},
        {QStringLiteral("first day"), days->data(days->index(0, 1)).toString()},
        {QStringLiteral("cancel"), picker.findChild<QDialogButtonBox *>()
                                       ->button(QDialogButtonBox::Cancel)
                                       ->text()
                                       .remove(QLatin1Char('&'))},
        {QStringLiteral("number"), QLocale().toString(1234.5, 'f', 1)},
    };
    for (auto it = shown.begin(); it != shown.end(); ++it)
        std::printf("%s\t%s\n", it.key().toUtf8().constData(), it.value().toUtf8().constData());
    return 0;
}

} // namespace

class TestFrenchLocale : public QObject
{
    Q_OBJECT
private slots:
    void systemLanguageLeaksIntoDatesOrQtTexts_data();
    void systemLanguageLeaksIntoDatesOrQtTexts();
};

void TestFrenchLocale::systemLanguageLeaksIntoDatesOrQtTexts_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("language");

    QTest::newRow("C") << "C"
                       << "";
    QTest::newRow("American English") << "en_US.UTF-8"
                                      << "";
    // The list in LANGUAGE is preferred to LANG for the language of texts.
    QTest::newRow("English first in LANGUAGE") << "en_US.UTF-8"
                                               << "en_GB:en";
    QTest::newRow("French") << "fr_FR.UTF-8"
                            << "";
}

void TestFrenchLocale::systemLanguageLeaksIntoDatesOrQtTexts()
{
    QFETCH(QString, lang);
    QFETCH(QString, language);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : localeVariables)
        environment.remove(name);
    environment.insert(QStringLiteral("LANG"), lang);
    // An empty value leaves the variable unset rather than set to nothing.
    if (!language.isEmpty())
        environment.insert(QStringLiteral("LANGUAGE"), language);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
    // Also false if the child could not be started, so the exit code below belongs to a run that
    // took place.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);

    QMap<QString, QString> shown;
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        const int tab = line.indexOf(QLatin1Char('\t'));
        // Lines without a name and a tab, such as other output, are passed over. A text the child
        // did not report reads as empty below and fails its comparison.
        if (tab > 0)
            shown.insert(line.left(tab), line.mid(tab + 1));
    }
    QCOMPARE(shown.value(QStringLiteral("date")), QStringLiteral("12/03/2015"));
    QCOMPARE(shown.value(QStringLiteral("month")), QStringLiteral("mars"));
    QCOMPARE(shown.value(QStringLiteral("first day")), QStringLiteral("lun."));
    QCOMPARE(shown.value(QStringLiteral("cancel")), QStringLiteral("Annuler"));
    // French groups thousands with a narrow no-break space, U+202F, and has a comma before the
    // decimals: 1234.5 shows as 1 234,5.
    QCOMPARE(shown.value(QStringLiteral("number")), QStringLiteral("1\u202f234,5"));
}

int main(int argc, char *argv[])
{
    // Decided before an application object is built, because runChild() makes its own and a
    // process may hold one at a time. Other arguments go on to Qt Test.
    if (argc == 2 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestFrenchLocale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_frenchlocale.moc"
