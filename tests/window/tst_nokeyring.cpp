#include "mainwindow/mainwindow.h"
#include "messagecapture.h"
#include "testconfig.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Run with a session bus address that leads nowhere: no Secret Service answers.
class TestNoKeyring : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startUpFallsBackToTheLegacyPasswordAndSaysSo();
    void typedPasswordIsStoredNowhereAndTheLegacyOneIsKept();

private:
    std::unique_ptr<TestConfig> config;
};

void TestNoKeyring::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

void TestNoKeyring::startUpFallsBackToTheLegacyPasswordAndSaysSo()
{
    config->writeRaw("[General]\npassword=ancien\n");
    MessageCapture capture;
    MainWindow window;
    auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
    QTRY_VERIFY(log->toPlainText().contains(
        QStringLiteral("le mot de passe enregistré n'a pas pu être lu")));
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->text(),
             QStringLiteral("ancien"));
    bool warned = false;
    for (const QString &line : capture.lines())
        warned = warned || line.startsWith(QLatin1String("WARNING Cannot read the password"));
    QVERIFY(warned);
}

// The new password goes nowhere in clear; the one an earlier version kept in the settings stays
// there until a keyring holds the password, so that it is never lost.
void TestNoKeyring::typedPasswordIsStoredNowhereAndTheLegacyOneIsKept()
{
    config->writeRaw("[General]\npassword=ancien\n");
    MessageCapture capture;
    MainWindow window;
    auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
    auto *password = window.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    QTRY_COMPARE(password->text(), QStringLiteral("ancien"));
    password->selectAll();
    QTest::keyClicks(password, QStringLiteral("nouveau-secret"));

    window.saveSettings();
    QTRY_VERIFY(
        log->toPlainText().contains(QStringLiteral("Le mot de passe n'a pas pu être conservé")));
    QVERIFY(!config->readRaw().contains("nouveau-secret"));
    QVERIFY(config->readRaw().contains("ancien"));
    for (const QString &line : capture.lines())
        QVERIFY2(!line.contains(QLatin1String("nouveau-secret")), qPrintable(line));
}

QTEST_MAIN(TestNoKeyring)
#include "tst_nokeyring.moc"
