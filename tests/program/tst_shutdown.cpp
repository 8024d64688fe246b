#include "drivenapplication.h"
#include "log/dayjournal.h"
#include "loopbackpeers.h"
#include "storedpassword.h"
#include "tcpqueues.h"
#include "testconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <sys/prctl.h>

// The real program, ended as a user or the system ends it while a burst waits to be sent: every
// document it has read from the scoring server is in its outbox, and reaches the site when it
// runs again. The site cannot be reached during the burst, and the outbox is full from its first
// post, so that most of what the program read is still in its connection's hands when it stops.
namespace {

const QByteArray identifier = "club";
const QByteArray password = "tir-10m";
// Documents of 10 KB: well under what the connection's buffers hold (those on their way, those
// cut and its socket's buffer), so that the kernel keeps none of them.
const int documentCount = 40;

int signalNumber(const QString &name)
{
    if (name == QLatin1String("SIGTERM"))
        return SIGTERM;
    return name == QLatin1String("SIGINT") ? SIGINT : SIGHUP;
}

// A child that ends with the test, should the test itself be ended first.
class ChildProcess : public QProcess
{
public:
    ChildProcess()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
#endif
};

// The program with its user played by the window driver, which reads `commands`.
class Application
{
public:
    Application(const QString &logFile, const QByteArray &commands)
    {
        process.setProcessEnvironment(drivenApplicationEnvironment());
        process.setStandardOutputFile(logFile);
        process.setStandardErrorFile(logFile, QIODevice::Append);
        process.start(QStringLiteral(KESTRO_APPLICATION), QStringList());
        process.waitForStarted(10000);
        process.write(commands);
    }
    ~Application()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Ends the program and gives its exit code, or -1 if it crashed or did not end.
    int end(const QString &how)
    {
        // The site is out of reach: the message that says so is answered, and closing with posts
        // waiting asks first.
        if (how == QLatin1String("close"))
            process.write("close\nclick okButton\nclick okButton\n");
        else
            ::kill(static_cast<pid_t>(process.processId()), signalNumber(how));
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    ChildProcess process;
};

QByteArray rankingDocument(int number)
{
    return framed(QJsonObject{{QStringLiteral("dataType"), QStringLiteral("ranking")},
                              {QStringLiteral("n"), number},
                              {QStringLiteral("rows"), QString(10000, QLatin1Char('r'))}});
}

} // namespace

class TestShutdown : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyDocumentReadReachesTheSiteAfterARestart_data();
    void everyDocumentReadReachesTheSiteAfterARestart();

private:
    void writeSettings(const QString &siteAddress, const QByteArray &extra);

    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> files;
};

void TestShutdown::initTestCase()
{
    // The keyring entry is named after the application, which the test configuration sets.
    config = std::make_unique<TestConfig>();
    forgetStoredPassword();
    files = std::make_unique<QTemporaryDir>();
    QFile accounts(files->filePath(QStringLiteral("accounts.json")));
    QVERIFY(accounts.open(QIODevice::WriteOnly));
    accounts.write("{\"" + identifier + "\": \"" + password + "\"}");
}

// The password is left where earlier versions kept it, which the program reads when the keyring
// holds none.
void TestShutdown::writeSettings(const QString &siteAddress, const QByteArray &extra)
{
    QDir().mkpath(QFileInfo(config->settingsFile()).path());
    QFile file(config->settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\naddress=" + siteAddress.toUtf8() + "\nusername=" + identifier +
               "\npassword=" + password + '\n' + extra);
}

void TestShutdown::everyDocumentReadReachesTheSiteAfterARestart_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("window closed") << QStringLiteral("close");
    QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT") << QStringLiteral("SIGINT");
    QTest::newRow("SIGHUP") << QStringLiteral("SIGHUP");
}

void TestShutdown::everyDocumentReadReachesTheSiteAfterARestart()
{
    QFETCH(QString, how);
    config->reset();

    quint16 unreachable = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        unreachable = probe.serverPort();
    }
    writeSettings(QStringLiteral("http://127.0.0.1:%1").arg(unreachable), "outboxLimitMiB=0\n");
    ScoringPeer server;
    {
        Application first(files->filePath(QStringLiteral("first-%1.log").arg(how)),
                          QByteArray("wait labelKESTRO Détecté\nclick connectButton\n"));
        QUdpSocket announcer;
        const QByteArray announcement =
            "KESTRO,1.0,scoring,127.0.0.1,tcp," + QByteArray::number(server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(
            announcer.writeDatagram(announcement, QHostAddress::LocalHost, 5433) && server.client,
            15000);

        // The unfinished document at the end is all that cannot be sent.
        QByteArray burst;
        for (int n = 0; n < documentCount; ++n)
            burst += rankingDocument(n);
        burst += rankingDocument(documentCount).left(5000);
        server.client->write(burst);
        const quint16 peerPort = server.client->localPort();
        const quint16 applicationPort = server.client->peerPort();
        QTRY_VERIFY_WITH_TIMEOUT(server.client->bytesToWrite() == 0 &&
                                     tcpQueues(peerPort, applicationPort).send == 0 &&
                                     tcpQueues(applicationPort, peerPort).receive == 0,
                                 15000);

        QCOMPARE(first.end(how), 0);
        QFile journal(DayJournal().path(QDate::currentDate()));
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(journal.readAll()).contains("KESTRO Internet s'arrête"));
    }

    SiteProcess site(files->path(), QStringList());
    QVERIFY(!site.address.isEmpty());
    writeSettings(site.address, QByteArray());
    Application second(files->filePath(QStringLiteral("second-%1.log").arg(how)), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(site.documents().size(), documentCount, 20000);
    const QList<QJsonDocument> documents = site.documents();
    for (int n = 0; n < documents.size(); ++n)
        QCOMPARE(documents.at(n).object().value(QStringLiteral("n")).toInt(), n);
    QCOMPARE(second.end(QStringLiteral("SIGTERM")), 0);
}

QTEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
