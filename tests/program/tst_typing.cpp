#include "cannedsite.h"
#include "drivenapplication.h"
#include "storedpassword.h"
#include "testconfig.h"
#include "waitingposts.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The real program, its user played by the window driver: a refusal opens its panel while the
// password is being typed. Every key reaches the field, and nothing the program writes holds a
// key or what was typed.
class TestTyping : public QObject
{
    Q_OBJECT
private slots:
    void panelTakesTheKeysOrTheyAreLogged();
};

void TestTyping::panelTakesTheKeysOrTheyAreLogged()
{
    TestConfig config;
    forgetStoredPassword();
    CannedSite site(CannedSite::reply("401 Unauthorized", ""));
    site.holding = true;
    config.writeRaw("[General]\naddress=" + site.address().toUtf8() + "\nusername=club\n");
    QVERIFY(leavePostsWaiting(1));

    QTemporaryDir files;
    const QString logFile = files.filePath(QStringLiteral("application.log"));
    QProcess application;
    application.setProcessEnvironment(drivenApplicationEnvironment());
    application.setStandardOutputFile(logFile);
    application.setStandardErrorFile(logFile, QIODevice::Append);
    application.start(QStringLiteral(KESTRO_APPLICATION), QStringList());
    QVERIFY(application.waitForStarted(10000));
    const auto output = [&logFile] {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // The post of the last run is on its way when the user starts typing the password.
    QTRY_COMPARE_WITH_TIMEOUT(site.requests.size(), 1, 15000);
    application.write("focus passwordEdit\ntype Zq7\nsay typed\n");
    QTRY_VERIFY(output().contains("\ntyped\n"));
    site.answerHeld();
    application.write("waitpanel\ntype Wx9\nwait passwordEdit Zq7Wx9\nsay holds\n");
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("\nholds\n"), 10000);

    // The refusal's OK, then "Quitter" for the post still held.
    application.write("close\nclick okButton\nclick okButton\n");
    QVERIFY(application.waitForFinished(30000));
    QCOMPARE(application.exitCode(), 0);
    const QList<QByteArray> lines = output().split('\n');
    for (const QByteArray &line : lines) {
        for (const QByteArray &secret :
             {QByteArray("Zq7"), QByteArray("Wx9"), QByteArray("Pressing key"), QByteArray("Key_")})
            QVERIFY2(!line.contains(secret), line.constData());
    }
}

QTEST_GUILESS_MAIN(TestTyping)
#include "tst_typing.moc"
