#include "keyringpause.h"
#include "mainwindow/mainwindow.h"
#include "messagecapture.h"
#include "qtkeychain.h"
#include "settings/passwordstore.h"
#include "settings/settingskeys.h"
#include "storedpassword.h"
#include "testconfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

template <typename T> T *widget(MainWindow &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// What typing leaves in a field, accented letters included (key clicks only know ASCII).
void typeIn(QLineEdit *field, const QString &text)
{
    field->setText(text);
    field->setModified(true);
}

void waitForJob(QKeychain::Job *job)
{
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->setAutoDelete(false);
    job->setKey(SettingsKeys::passwordEntry);
    job->start();
    QVERIFY(finished.wait(5000));
    delete job;
}

QString keyringPassword()
{
    PasswordStore store;
    QSignalSpy read(&store, &PasswordStore::readFinished);
    store.read();
    if (!read.wait(5000) ||
        read.first().at(0).value<PasswordStore::ReadResult>() != PasswordStore::Found)
        return QStringLiteral("<none>");
    return read.first().at(1).toString();
}

void saveAndWaitForKeyring(MainWindow &window)
{
    QSignalSpy written(window.findChild<PasswordStore *>(), &PasswordStore::writeFinished);
    window.saveSettings();
    QVERIFY(written.wait(5000));
    QVERIFY2(written.first().at(0).toBool(), qPrintable(written.first().at(1).toString()));
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void firstRunShowsTheDefaults();
    void settingsSurviveARestart();
    void passwordIsKeptInTheKeyringNotInTheSettingsFile();
    void legacyPasswordIsReadThenMovedToTheKeyring();
    void slowKeyringKeepsThePasswordWhenTheEventIsPublished();
    void damagedSettingsFallBackToUsableValues_data();
    void damagedSettingsFallBackToUsableValues();
    void addressSettingIsUsedAsItStands();
    void statusLogLinesCarryTheTime_data();
    void statusLogLinesCarryTheTime();
    void passwordCheckBoxSwitchesTheEchoMode();
    void journalButtonOpensTheDayFile();
    void closingTheWindowStopsTheWorkersQuietly();

public slots:
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private:
    std::unique_ptr<TestConfig> config;
    QList<QUrl> openedUrls;
};

void TestMainWindow::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

void TestMainWindow::init()
{
    config->reset();
    forgetStoredPassword();
}

void TestMainWindow::firstRunShowsTheDefaults()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("KESTRO Cloud 1.5"));
    QCOMPARE(window.size(), QSize(681, 510));
    QVERIFY(widget<QLineEdit>(window, "usernameEdit")->text().isEmpty());
    QVERIFY(widget<QLineEdit>(window, "nameEdit")->text().isEmpty());
    QCOMPARE(widget<QLineEdit>(window, "nameEdit")->placeholderText(),
             QStringLiteral("nom de l'évènement"));
    QCOMPARE(widget<QDateEdit>(window, "dateEdit")->date(), QDate(2015, 1, 1));
    QCOMPARE(widget<QComboBox>(window, "hourCombo")->currentText(), QStringLiteral("09"));
    QCOMPARE(widget<QComboBox>(window, "minuteCombo")->currentText(), QStringLiteral("00"));
    QCOMPARE(widget<QLineEdit>(window, "addressEdit")->text(), SettingsKeys::defaultAddress);
    QVERIFY(SettingsKeys::defaultAddress.startsWith(QLatin1String("https://")));
    QVERIFY(widget<QWidget>(window, "postAddressWidget")->isHidden());
    QCOMPARE(widget<QLabel>(window, "labelKESTRO")->text(), QStringLiteral("Non détecté"));
    QVERIFY(widget<QPushButton>(window, "connectButton")->isEnabled());
    QVERIFY(!widget<QPushButton>(window, "disconnectButton")->isEnabled());
    QVERIFY(widget<QPlainTextEdit>(window, "plainTextEdit")->toPlainText().isEmpty());
    QCOMPARE(widget<QLineEdit>(window, "passwordEdit")->echoMode(), QLineEdit::Password);
}

void TestMainWindow::settingsSurviveARestart()
{
    {
        MainWindow window;
        widget<QLineEdit>(window, "usernameEdit")->setText(QStringLiteral("club-tir"));
        typeIn(widget<QLineEdit>(window, "passwordEdit"), QStringLiteral("s3cr&t=+% é#"));
        widget<QLineEdit>(window, "nameEdit")->setText(QStringLiteral("Championnat régional"));
        widget<QDateEdit>(window, "dateEdit")->setDate(QDate(2015, 6, 1));
        widget<QComboBox>(window, "hourCombo")->setCurrentIndex(14);
        widget<QComboBox>(window, "minuteCombo")->setCurrentIndex(2);
        saveAndWaitForKeyring(window);
    }
    MainWindow window;
    QCOMPARE(widget<QLineEdit>(window, "usernameEdit")->text(), QStringLiteral("club-tir"));
    QCOMPARE(widget<QLineEdit>(window, "nameEdit")->text(), QStringLiteral("Championnat régional"));
    QCOMPARE(widget<QDateEdit>(window, "dateEdit")->date(), QDate(2015, 6, 1));
    QCOMPARE(widget<QComboBox>(window, "hourCombo")->currentText(), QStringLiteral("14"));
    QCOMPARE(widget<QComboBox>(window, "minuteCombo")->currentText(), QStringLiteral("30"));
    QTRY_COMPARE(widget<QLineEdit>(window, "passwordEdit")->text(), QStringLiteral("s3cr&t=+% é#"));

    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("hour")).toInt(), 14);
    QCOMPARE(settings.value(QStringLiteral("minute")).toInt(), 2);
    QVERIFY2(!settings.contains(QStringLiteral("address")), "the base URL is never written");
}

void TestMainWindow::passwordIsKeptInTheKeyringNotInTheSettingsFile()
{
    MessageCapture capture;
    const QString password = QStringLiteral("Tr3s-s3cr3t!");
    {
        MainWindow window;
        typeIn(widget<QLineEdit>(window, "passwordEdit"), password);
        saveAndWaitForKeyring(window);
    }
    QCOMPARE(keyringPassword(), password);
    QVERIFY(!config->readRaw().contains(password.toUtf8()));
    QVERIFY(!config->readRaw().contains("password"));
    for (const QString &line : capture.lines())
        QVERIFY2(!line.contains(password), qPrintable(line));
}

void TestMainWindow::legacyPasswordIsReadThenMovedToTheKeyring()
{
    config->writeRaw("[General]\npassword=ancien-mot\nusername=club\n");
    MainWindow window;
    QTRY_COMPARE(widget<QLineEdit>(window, "passwordEdit")->text(), QStringLiteral("ancien-mot"));
    saveAndWaitForKeyring(window);
    QCOMPARE(keyringPassword(), QStringLiteral("ancien-mot"));
    QVERIFY(!config->readRaw().contains("ancien-mot"));
}

// A keyring that answers late must neither pass for an empty one nor be overwritten by the empty
// field when the user publishes the event meanwhile.
void TestMainWindow::slowKeyringKeepsThePasswordWhenTheEventIsPublished()
{
    const QString password = QStringLiteral("garde-moi");
    {
        auto *job = new QKeychain::WritePasswordJob(QCoreApplication::applicationName());
        job->setTextData(password);
        waitForJob(job);
    }
    KeyringPause pause;
    QVERIFY2(pause.paused(), qPrintable(pause.error()));
    MainWindow window;
    auto *log = widget<QPlainTextEdit>(window, "plainTextEdit");
    QTRY_VERIFY_WITH_TIMEOUT(
        log->toPlainText().contains(QStringLiteral("Le trousseau du bureau ne répond pas encore")),
        5000);
    QTest::mouseClick(widget<QPushButton>(window, "displayEventButton"), Qt::LeftButton);
    pause.resume();

    QTRY_COMPARE_WITH_TIMEOUT(widget<QLineEdit>(window, "passwordEdit")->text(), password, 10000);
    QCOMPARE(keyringPassword(), password);
}

void TestMainWindow::damagedSettingsFallBackToUsableValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("hour");
    QTest::addColumn<QString>("minute");
    QTest::addColumn<QDate>("date");

    QTest::newRow("hour beyond the list") << QByteArray("[General]\nhour=99\nminute=1\n") << "09"
                                          << "15" << QDate(2015, 1, 1);
    QTest::newRow("negative indexes") << QByteArray("[General]\nhour=-1\nminute=-1\n") << "09"
                                      << "00" << QDate(2015, 1, 1);
    QTest::newRow("minute beyond the list") << QByteArray("[General]\nhour=7\nminute=4\n") << "07"
                                            << "00" << QDate(2015, 1, 1);
    QTest::newRow("not numbers read as 0") << QByteArray("[General]\nhour=abc\nminute=x\n") << "00"
                                           << "00" << QDate(2015, 1, 1);
    QTest::newRow("invalid date keeps the field's own")
        << QByteArray("[General]\ndate=@Variant(garbage)\n") << "09"
        << "00" << QDate(2000, 1, 1);
    QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe[[[=\n\x01", 10) << "09"
                                 << "00" << QDate(2015, 1, 1);
}

void TestMainWindow::damagedSettingsFallBackToUsableValues()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, hour);
    QFETCH(QString, minute);
    QFETCH(QDate, date);

    config->writeRaw(file);
    MainWindow window;
    QCOMPARE(widget<QComboBox>(window, "hourCombo")->currentText(), hour);
    QCOMPARE(widget<QComboBox>(window, "minuteCombo")->currentText(), minute);
    QCOMPARE(widget<QDateEdit>(window, "dateEdit")->date(), date);
}

void TestMainWindow::addressSettingIsUsedAsItStands()
{
    config->writeRaw("[General]\naddress=http://127.0.0.1:8080/\n");
    MainWindow window;
    QCOMPARE(widget<QLineEdit>(window, "addressEdit")->text(),
             QStringLiteral("http://127.0.0.1:8080/"));
}

void TestMainWindow::statusLogLinesCarryTheTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << QStringLiteral("Connexion à 127.0.0.1:8093...");
    QTest::newRow("empty") << QString();
}

void TestMainWindow::statusLogLinesCarryTheTime()
{
    QFETCH(QString, text);
    MainWindow window;
    window.print(QStringLiteral("first"));
    window.print(text);
    auto *view = widget<QPlainTextEdit>(window, "plainTextEdit");
    QTRY_COMPARE(view->blockCount(), 2);
    const QStringList lines = view->toPlainText().split(QLatin1Char('\n'));
    const QRegularExpression pattern(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
    const QRegularExpressionMatch match = pattern.match(lines.at(1));
    QVERIFY2(match.hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(match.captured(1), text);
}

void TestMainWindow::passwordCheckBoxSwitchesTheEchoMode()
{
    MainWindow window;
    window.show();
    auto *box = widget<QCheckBox>(window, "showPasswordBox");
    auto *password = widget<QLineEdit>(window, "passwordEdit");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

void TestMainWindow::journalButtonOpensTheDayFile()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    MainWindow window;
    window.print(QStringLiteral("Une ligne du jour"));
    QTest::mouseClick(widget<QPushButton>(window, "journalButton"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(openedUrls.size(), 1);
    QFile journal(openedUrls.first().toLocalFile());
    QCOMPARE(QFileInfo(journal).absolutePath(), TestConfig::dataFolder());
    QVERIFY(journal.open(QIODevice::ReadOnly));
    QVERIFY(journal.readAll().contains("Une ligne du jour"));
}

void TestMainWindow::closingTheWindowStopsTheWorkersQuietly()
{
    MessageCapture capture;
    {
        MainWindow window;
        window.show();
        QTRY_VERIFY(capture.lines().contains(QStringLiteral("DEBUG UDP listener started")));
        capture.clear();
    }
    for (const QString &line : capture.lines())
        QVERIFY2(!line.startsWith(QLatin1String("WARNING")) &&
                     !line.startsWith(QLatin1String("CRITICAL")),
                 qPrintable(line));
    // The discovery socket went with its worker.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::Any, 5433, QAbstractSocket::DontShareAddress));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
