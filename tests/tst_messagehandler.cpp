/*
 * Checks the line format, output stream and exit status of messages that go through
 * messageHandler. The binary has two roles: with --child and a case name, main() emits that case's
 * message through runChild() and ends; otherwise it runs the test class. The tests call runCase(),
 * which starts the same binary in the first role and returns both streams with the exit data.
 * linePattern then splits a written line into type, time and text for comparison with the expected
 * values.
 */
#include "log/messagehandler.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The handler is exercised in a child process (this binary started with --child <case>) so that
// the test reads the real standard output and standard error.
namespace {

// The return value becomes the child's exit code. A name that matches no branch writes nothing and
// still gives 0, so a new table row needs its own branch here.
int runChild(const QByteArray &which)
{
    // This case returns ahead of qInstallMessageHandler(), so Qt's default handler prints its
    // message.
    if (which == "before-install") {
        qDebug("before the handler");
        return 0;
    }
    qInstallMessageHandler(messageHandler);
    if (which == "debug")
        qDebug("UDP listener started");
    else if (which == "debug-stream")
        qDebug() << "Connecting to " << QStringLiteral("127.0.0.1") << ", port " << 8093;
    else if (which == "warning")
        qWarning("a warning");
    else if (which == "critical")
        qCritical("Cannot connect to KESTRO !");
    else if (which == "info")
        qInfo("an info message");
    else if (which == "multiline")
        qDebug("first\nsecond");
    else if (which == "accents")
        qDebug("%s", QStringLiteral("Détecté à l'adresse").toUtf8().constData());
    else if (which == "framework")
        QObject::connect(QCoreApplication::instance(), SIGNAL(noSuchSignal()),
                         QCoreApplication::instance(), SLOT(quit()));
    else if (which == "fatal") {
        // qFatal() aborts the process once the handler has returned. The text printed after it
        // would reach standard output only if that abort did not happen.
        qFatal("fatal stop");
        std::puts("after fatal");
    }
    return 0;
}

struct Output
{
    QByteArray out;
    QByteArray err;
    int exitCode;
    QProcess::ExitStatus status;
};

Output runCase(const QString &which)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tests decode both streams as UTF-8, so a fixed UTF-8 locale keeps the accents case
    // independent of the caller's locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), which});
    child.waitForFinished(30000);
    return {child.readAllStandardOutput(), child.readAllStandardError(), child.exitCode(),
            child.exitStatus()};
}

// The dot also matches line feeds, so "first\nsecond" stays whole in capture 3 and just the final
// line feed is left to the end of the pattern. Capture 1 is the type and capture 2 the time.
const QRegularExpression linePattern(
    QStringLiteral("^(DEBUG|WARNING|CRITICAL|FATAL)\\|(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)\\|"
                   "\\(null\\),0\\|(.*)\\n$"),
    QRegularExpression::DotMatchesEverythingOption);

} // namespace

class TestMessageHandler : public QObject
{
    Q_OBJECT
private slots:
    void eachTypeGoesToItsStreamInTheLineFormat_data();
    void eachTypeGoesToItsStreamInTheLineFormat();
    void fatalMessageAbortsAfterItsLine();
    void messagesBeforeInstallationKeepTheDefaultFormat();
};

void TestMessageHandler::eachTypeGoesToItsStreamInTheLineFormat_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("onStdout");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");

    QTest::newRow("debug") << "debug" << true << "DEBUG"
                           << "UDP listener started";
    // QDebug puts a space between streamed items and quotes a QString. "Connecting to " plus that
    // separator gives two spaces before the address, and ", port " plus another gives two before
    // 8093.
    QTest::newRow("debug stream quotes strings") << "debug-stream" << true << "DEBUG"
                                                 << "Connecting to  \"127.0.0.1\" , port  8093";
    QTest::newRow("warning on stdout") << "warning" << true << "WARNING"
                                       << "a warning";
    QTest::newRow("critical on stderr only") << "critical" << false << "CRITICAL"
                                             << "Cannot connect to KESTRO !";
    QTest::newRow("line feed kept inside the text") << "multiline" << true << "DEBUG"
                                                    << "first\nsecond";
    QTest::newRow("non-ASCII in UTF-8") << "accents" << true << "DEBUG"
                                        << "Détecté à l'adresse";
    QTest::newRow("framework warnings use the handler")
        << "framework" << true << "WARNING"
        << "QObject::connect: No such signal QCoreApplication::noSuchSignal()";
}

void TestMessageHandler::eachTypeGoesToItsStreamInTheLineFormat()
{
    QFETCH(QString, which);
    QFETCH(bool, onStdout);
    QFETCH(QString, type);
    QFETCH(QString, text);

    const Output output = runCase(which);
    QCOMPARE(output.exitCode, 0);
    const QByteArray written = onStdout ? output.out : output.err;
    const QByteArray other = onStdout ? output.err : output.out;
    // A message copied to both streams fails here, with the stray text shown in the report.
    QVERIFY2(other.isEmpty(), other.constData());

    const QRegularExpressionMatch match = linePattern.match(QString::fromUtf8(written));
    QVERIFY2(match.hasMatch(), written.constData());
    QCOMPARE(match.captured(1), type);
    // A prefix is enough, because Qt may append details to its own warning in the framework case.
    QVERIFY(match.captured(3).startsWith(text));
}

void TestMessageHandler::fatalMessageAbortsAfterItsLine()
{
    const Output output = runCase(QStringLiteral("fatal"));
    // An abort is reported as CrashExit, whereas a child that returned from runChild() would give
    // NormalExit.
    QCOMPARE(output.status, QProcess::CrashExit);
    QVERIFY(output.out.isEmpty());
    const QRegularExpressionMatch match = linePattern.match(QString::fromUtf8(output.err));
    QVERIFY2(match.hasMatch(), output.err.constData());
    QCOMPARE(match.captured(1), QStringLiteral("FATAL"));
    QCOMPARE(match.captured(3), QStringLiteral("fatal stop"));
}

void TestMessageHandler::messagesBeforeInstallationKeepTheDefaultFormat()
{
    const Output output = runCase(QStringLiteral("before-install"));
    QCOMPARE(output.exitCode, 0);
    QVERIFY(output.err.contains("before the handler"));
    QVERIFY(!output.err.contains("DEBUG|"));
    QVERIFY(!output.out.contains("DEBUG|"));

    const Output info = runCase(QStringLiteral("info"));
    // The handler is installed in this case, so the silence comes from the handler itself dropping
    // the info type.
    QVERIFY2(info.out.isEmpty() && info.err.isEmpty(), "other message types write nothing");
}

int main(int argc, char *argv[])
{
    // The child role is settled before QTest sees the arguments, since QTest would not know
    // --child. The application object is still needed there, because the framework case connects
    // to its instance.
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(argv[2]);
    }
    QCoreApplication app(argc, argv);
    TestMessageHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagehandler.moc"
