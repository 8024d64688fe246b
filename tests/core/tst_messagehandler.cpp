/*
 * Checks what messageHandler writes by having this program start itself again. main takes one of
 * two paths: with --child and a case name it sends one message through Qt's logging and exits,
 * otherwise it runs the QtTest slots. Each slot calls runCase, which starts such a child and
 * collects its two streams and its exit, then holds the result against linePattern or searches the
 * raw bytes. The case names are plain strings shared by runChild, main and the test data, so a
 * renamed case must change wherever it appears.
 */
#include "log/messagehandler.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <memory>

// The handler is exercised in a child process (this binary started with --child <case>) so that
// the test reads the real standard output and standard error.
namespace {

// The upload page's address as the window builds it: the password is the last field but one.
const char uploadAddress[] = "https://resultats.kestro.example/"
                             "uploadpdf.php?username=club&password=s3cr%26t%20x%23y&lang=fr";

// Needs a live application object, because the "framework" case connects to
// QCoreApplication::instance(). A name that matches no case writes nothing and still returns 0, so
// a mistyped row fails on the line pattern and not on the exit code.
int runChild(const QByteArray &which)
{
    // Returns before the handler is installed, so this message takes Qt's default path.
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
    else if (which == "upload-address")
        qDebug("Opening %s", uploadAddress);
    else if (which == "pwd-upper-case")
        qWarning("GET http://127.0.0.1:8080/login?user=x&PWD=abc;def");
    else if (which == "decoded-spaces")
        qDebug() << QUrl(QStringLiteral("https://h.example/uploadpdf.php?username=a&password=mot "
                                        "de passe"))
                 << "\nnext line";
    else if (which == "qt-open-url")
        QDesktopServices::openUrl(QUrl(QString::fromLatin1(uploadAddress)));
    else if (which == "form-body")
        qCritical("username=club&new_password=s3cr3t&data={}");
    else if (which == "long-document")
        qDebug().noquote() << QString(20000, QLatin1Char('x')) + QStringLiteral("&PaSs=t41l");
    else if (which == "fatal") {
        // The process has to end within this call. If it came back, the next line would put text
        // on standard output, which the fatal test requires to be empty.
        qFatal("fatal stop");
        std::puts("after fatal");
    }
    return 0;
}

// exitCode has a meaning only when status is NormalExit, which is why the fatal test compares
// status instead.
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
    // Gives the child a UTF-8 locale whatever the machine's own is; the accented case is read back
    // as UTF-8.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // A platform without desktop services, whose warning names the address it was given.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), which});
    // Waits at most 30 s without needing an event loop. QProcess goes on reading both channels
    // meanwhile, so the 20000-character case cannot stall on a full pipe.
    child.waitForFinished(30000);
    return {child.readAllStandardOutput(), child.readAllStandardError(), child.exitCode(),
            child.exitStatus()};
}

// Captures the type, the time and the text. The dot also matches line feeds, so "first\nsecond"
// followed by the closing line feed gives a third capture of "first\nsecond".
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

// QtTest ties this slot to the test by the _data suffix and runs the test once per row, so both
// names must change together.
void TestMessageHandler::eachTypeGoesToItsStreamInTheLineFormat_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("onStdout");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    // What must not be written.
    QTest::addColumn<QString>("secret");

    QTest::newRow("debug") << "debug" << true << "DEBUG"
                           << "UDP listener started" << QString();
    // QDebug puts a space between items and quotes a QString but not a literal: "Connecting to "
    // ends in a space of its own, hence the two spaces before the quoted address.
    QTest::newRow("debug stream quotes strings")
        << "debug-stream" << true << "DEBUG"
        << "Connecting to  \"127.0.0.1\" , port  8093" << QString();
    QTest::newRow("warning on stdout") << "warning" << true << "WARNING"
                                       << "a warning" << QString();
    QTest::newRow("critical on stderr only") << "critical" << false << "CRITICAL"
                                             << "Cannot connect to KESTRO !" << QString();
    QTest::newRow("line feed kept inside the text") << "multiline" << true << "DEBUG"
                                                    << "first\nsecond" << QString();
    QTest::newRow("non-ASCII in UTF-8") << "accents" << true << "DEBUG"
                                        << "Détecté à l'adresse" << QString();
    QTest::newRow("framework warnings use the handler")
        << "framework" << true << "WARNING"
        << "QObject::connect: No such signal QCoreApplication::noSuchSignal()" << QString();
    // The value holds its ampersand as %26, so the mask runs to the first literal one and &lang=fr
    // stays readable.
    QTest::newRow("password in the upload page's address")
        << "upload-address" << true << "DEBUG"
        << "Opening https://resultats.kestro.example/uploadpdf.php?username=club&password=***"
           "&lang=fr"
        << "s3cr";
    QTest::newRow("pwd field in upper case") << "pwd-upper-case" << true << "WARNING"
                                             << "GET http://127.0.0.1:8080/login?user=x&PWD=***"
                                             << "abc";
    // With literal spaces in the value, a space cannot end it. The mask swallows "mot de passe"
    // and the closing quote and bracket that QDebug adds, and stops at the line feed.
    QTest::newRow("decoded spaces masked to the end of the line")
        << "decoded-spaces" << true << "DEBUG"
        << "QUrl(\"https://h.example/uploadpdf.php?username=a&password=***\nnext line"
        << "mot";
    // Qt itself writes this warning, from inside openUrl. The expected text ends at the mask, so
    // what comes after it is left open.
    QTest::newRow("Qt's warning about an address it cannot open")
        << "qt-open-url" << true << "WARNING"
        << "This plugin does not support QPlatformServices::openUrl() for "
           "'https://resultats.kestro.example/uploadpdf.php?username=club&password=***"
        << "s3cr";
    QTest::newRow("password-like field of a form") << "form-body" << false << "CRITICAL"
                                                   << "username=club&new_password=***&data={}"
                                                   << "s3cr3t";
    QTest::newRow("mixed-case field at the end of a long document")
        << "long-document" << true << "DEBUG" << QString(20000, QLatin1Char('x')) + "&PaSs=***"
        << "t41l";
}

void TestMessageHandler::eachTypeGoesToItsStreamInTheLineFormat()
{
    QFETCH(QString, which);
    QFETCH(bool, onStdout);
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, secret);

    const Output output = runCase(which);
    QCOMPARE(output.exitCode, 0);
    const QByteArray written = onStdout ? output.out : output.err;
    const QByteArray other = onStdout ? output.err : output.out;
    // A message copied to both streams fails here.
    QVERIFY2(other.isEmpty(), other.constData());

    const QRegularExpressionMatch match = linePattern.match(QString::fromUtf8(written));
    QVERIFY2(match.hasMatch(), written.constData());
    QCOMPARE(match.captured(1), type);
    // Only the start is compared, since some rows give just the beginning of the text.
    QVERIFY2(match.captured(3).startsWith(text), qUtf8Printable(match.captured(3)));
    // Searches everything written, including what lies beyond the compared prefix. Rows without a
    // secret are skipped because contains() is true for an empty argument.
    if (!secret.isEmpty())
        QVERIFY2(!written.contains(secret.toUtf8()), written.constData());
}

void TestMessageHandler::fatalMessageAbortsAfterItsLine()
{
    const Output output = runCase(QStringLiteral("fatal"));
    // An abort is reported as CrashExit. The line must already have left the process by then, or
    // the match below finds nothing.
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

    // Unlike the case above, this child has the handler installed.
    const Output info = runCase(QStringLiteral("info"));
    QVERIFY2(info.out.isEmpty() && info.err.isEmpty(), "other message types write nothing");
}

int main(int argc, char *argv[])
{
    // Requires exactly three arguments, so QtTest's own options still reach qExec below.
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        // Qt's desktop services need the GUI application.
        std::unique_ptr<QCoreApplication> app;
        // The choice is made before runChild because a process can hold only one application
        // object. The GUI one starts without a display thanks to the offscreen platform set in
        // runCase.
        if (qstrcmp(argv[2], "qt-open-url") == 0)
            app = std::make_unique<QGuiApplication>(argc, argv);
        else
            app = std::make_unique<QCoreApplication>(argc, argv);
        return runChild(argv[2]);
    }
    QCoreApplication app(argc, argv);
    TestMessageHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagehandler.moc"
