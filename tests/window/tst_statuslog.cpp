#include "mainwindow/statuslog.h"

#include "messagecapture.h"
#include "settings/identity.h"
#include "standinopener.h"

#include <QDesktopServices>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_StatusLog : public QObject
{
    Q_OBJECT

public slots:
    // Stands in for the desktop's file viewer.
    void openUrl(const QUrl &url);

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void burstKeepsTheLastLinesInViewAndAllInTheJournal();
    void controlCharactersBecomeSpaces_data();
    void controlCharactersBecomeSpaces();
    void lineStartsWithItsTimeStamp();
    void burstIsShownInOneBatch();
    void viewFollowsTheEndOnlyWhenShowingIt_data();
    void viewFollowsTheEndOnlyWhenShowingIt();
    void secondLogOfTheDayAppendsToTheSameFile();
    void unwritableJournalWarnsOnceAndTheViewGoesOn();
    void openJournalHandsTheFileToTheDesktop_data();
    void openJournalHandsTheFileToTheDesktop();
    void journalNotOpenedWithoutSayingWhatToInstall_data();
    void journalNotOpenedWithoutSayingWhatToInstall();

private:
    std::unique_ptr<QTemporaryDir> dataHome;
    std::unique_ptr<QPlainTextEdit> view;
    std::unique_ptr<StatusLog> log;
    QList<QUrl> openedUrls;
    QByteArrayList openedContents;
};

namespace {

const int timeStampLength = 12;

QStringList linesOf(const QPlainTextEdit &view)
{
    return view.toPlainText().split(QLatin1Char('\n'));
}

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The entries without their time stamps.
QStringList texts(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines)
        result.append(line.mid(timeStampLength + 1));
    return result;
}

} // namespace

void tst_StatusLog::openUrl(const QUrl &url)
{
    openedUrls.append(url);
    QFile file(url.toLocalFile());
    openedContents.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)"));
}

void tst_StatusLog::initTestCase()
{
    applyApplicationIdentity();
}

// Each test starts with an empty data folder of its own and a new log on a new view.
void tst_StatusLog::init()
{
    dataHome = std::make_unique<QTemporaryDir>();
    QVERIFY(dataHome->isValid());
    qputenv("XDG_DATA_HOME", dataHome->path().toLocal8Bit());
    view = std::make_unique<QPlainTextEdit>();
    log = std::make_unique<StatusLog>(view.get());
    openedUrls.clear();
    openedContents.clear();
}

void tst_StatusLog::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    log.reset();
    view.reset();
}

void tst_StatusLog::burstKeepsTheLastLinesInViewAndAllInTheJournal()
{
    QStringList all;
    for (int i = 0; i < 20000; ++i)
        all.append(QStringLiteral("ligne %1 : évènement reçu, ça marche").arg(i));
    for (const QString &text : all)
        log->append(text);

    QTRY_VERIFY(view->toPlainText().endsWith(all.last()));
    QCOMPARE(texts(linesOf(*view)), all.mid(all.size() - StatusLog::viewLines));
    QCOMPARE(texts(fileLines(log->journalPath())), all);
}

void tst_StatusLog::controlCharactersBecomeSpaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("line feed") << "avant\napr\u00e8s"
                               << "avant apr\u00e8s";
    QTest::newRow("carriage return") << "avant\rapr\u00e8s"
                                     << "avant apr\u00e8s";
    QTest::newRow("CR LF") << "avant\r\napr\u00e8s"
                           << "avant  apr\u00e8s";
    QTest::newRow("tab") << "avant\tapr\u00e8s"
                         << "avant apr\u00e8s";
    QTest::newRow("NUL") << QString::fromUtf8("avant\0apr\u00e8s", 12) << "avant apr\u00e8s";
    QTest::newRow("vertical tab and form feed") << "a\vb\fc"
                                                << "a b c";
    QTest::newRow("next line") << "avant\u0085apr\u00e8s"
                               << "avant apr\u00e8s";
    QTest::newRow("line separator") << "avant\u2028apr\u00e8s"
                                    << "avant apr\u00e8s";
    QTest::newRow("paragraph separator") << "avant\u2029apr\u00e8s"
                                         << "avant apr\u00e8s";
    QTest::newRow("frame marks") << "avant\ufdd0\ufdd1apr\u00e8s"
                                 << "avant  apr\u00e8s";
    QTest::newRow("trailing line feed") << "fin\n"
                                        << "fin ";
    // A site's page quoted in the log stays text.
    QTest::newRow("markup") << "<b>Erreur</b>… (1 octet de plus)"
                            << "<b>Erreur</b>… (1 octet de plus)";
}

void tst_StatusLog::controlCharactersBecomeSpaces()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    log->append(text);
    // Nothing came before it, so the line is shown at once.
    QCOMPARE(view->blockCount(), 1);
    QCOMPARE(texts(linesOf(*view)), QStringList{shown});
    log.reset();
    QCOMPARE(texts(fileLines(StatusLog(view.get()).journalPath())), QStringList{shown});
}

void tst_StatusLog::lineStartsWithItsTimeStamp()
{
    const QTime before = QTime::currentTime();
    log->append(QStringLiteral("Connecté à 10.0.0.5:8093"));
    const QTime after = QTime::currentTime();

    const QString line = view->toPlainText();
    const QRegularExpression format(
        QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) Connecté à 10\\.0\\.0\\.5:8093$"));
    const QRegularExpressionMatch match = format.match(line);
    QVERIFY2(match.hasMatch(), qUtf8Printable(line));
    if (after < before)
        QSKIP("the clock passed midnight");
    const QTime stamped = QTime::fromString(match.captured(1), QStringLiteral("hh:mm:ss.zzz"));
    QVERIFY2(stamped >= before && stamped <= after, qUtf8Printable(line));
}

void tst_StatusLog::burstIsShownInOneBatch()
{
    log->append(QStringLiteral("première"));
    QCOMPARE(linesOf(*view).size(), 1);

    QSignalSpy changes(view.get(), &QPlainTextEdit::textChanged);
    for (int i = 0; i < 1000; ++i)
        log->append(QString::number(i));
    QTRY_COMPARE(view->blockCount(), 1001);
    // A second batch only if the machine stalled for the whole delay between two lines.
    QVERIFY2(changes.size() <= 2, qPrintable(QString::number(changes.size())));
}

void tst_StatusLog::viewFollowsTheEndOnlyWhenShowingIt_data()
{
    QTest::addColumn<bool>("showingTheEnd");

    QTest::newRow("showing the end") << true;
    QTest::newRow("scrolled to the top") << false;
}

void tst_StatusLog::viewFollowsTheEndOnlyWhenShowingIt()
{
    QFETCH(bool, showingTheEnd);

    view->resize(300, 200);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    for (int i = 0; i < 100; ++i)
        log->append(QStringLiteral("avant %1").arg(i));
    QTRY_COMPARE(view->blockCount(), 100);
    QScrollBar *bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(showingTheEnd ? bar->maximum() : 0);

    for (int i = 0; i < 100; ++i)
        log->append(QStringLiteral("après %1").arg(i));
    QTRY_COMPARE(view->blockCount(), 200);
    if (showingTheEnd)
        QCOMPARE(bar->value(), bar->maximum());
    else
        QCOMPARE(bar->value(), 0);

    // Maximised and restored, as a window is: the view keeps to what it followed.
    for (const QSize &size : {QSize(900, 700), QSize(300, 200), QSize(300, 120)}) {
        view->resize(size);
        QCoreApplication::processEvents();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), showingTheEnd ? bar->maximum() : 0);
    }
    log->append(QStringLiteral("la dernière"));
    QTRY_COMPARE(view->blockCount(), 201);
    QCOMPARE(bar->value(), showingTheEnd ? bar->maximum() : 0);
}

void tst_StatusLog::secondLogOfTheDayAppendsToTheSameFile()
{
    log->append(QStringLiteral("premier"));
    // Most likely still waiting for its batch: the log writes it as it goes.
    log->append(QStringLiteral("encore"));
    const QString path = log->journalPath();
    log.reset();

    StatusLog second(view.get());
    QCOMPARE(second.journalPath(), path);
    second.append(QStringLiteral("second"));
    second.append(QStringLiteral("dernier"));
    QTRY_COMPARE(texts(fileLines(path)), (QStringList{"premier", "encore", "second", "dernier"}));
}

void tst_StatusLog::unwritableJournalWarnsOnceAndTheViewGoesOn()
{
    // A file where the data folder should be: as root, no permission would stop the write.
    QFile blocker(dataHome->filePath(QStringLiteral("KESTRO")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    MessageCapture capture;
    for (int i = 0; i < 3; ++i)
        log->append(QStringLiteral("ligne %1").arg(i));
    QTRY_COMPARE(view->blockCount(), 3);
    log->append(QStringLiteral("dernière"));
    log.reset();

    QCOMPARE(texts(linesOf(*view)), (QStringList{"ligne 0", "ligne 1", "ligne 2", "dernière"}));
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY2(capture.lines().first().startsWith(
                 QStringLiteral("WARNING Cannot write the status journal ")),
             qUtf8Printable(capture.lines().first()));
}

void tst_StatusLog::openJournalHandsTheFileToTheDesktop_data()
{
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("before any line") << QStringList{};
    QTest::newRow("lines waiting for their batch") << QStringList{"un", "deux", "trois"};
}

void tst_StatusLog::openJournalHandsTheFileToTheDesktop()
{
    QFETCH(QStringList, entries);

    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    for (const QString &entry : entries)
        log->append(entry);
    log->openJournal();

    QCOMPARE(openedUrls, QList<QUrl>{QUrl::fromLocalFile(log->journalPath())});
    QStringList written = QString::fromUtf8(openedContents.first()).split('\n');
    written.removeLast();
    QCOMPARE(texts(written), entries);
}

// Without Qt's desktop services (the offscreen platform here) the desktop's opener is used; when
// there is none either, the log names the package that brings it.
void tst_StatusLog::journalNotOpenedWithoutSayingWhatToInstall_data()
{
    QTest::addColumn<bool>("openerOnPath");

    QTest::newRow("no opener") << false;
    QTest::newRow("the desktop's opener") << true;
}

void tst_StatusLog::journalNotOpenedWithoutSayingWhatToInstall()
{
    QFETCH(bool, openerOnPath);

    const QByteArray path = qgetenv("PATH");
    QTemporaryDir noOpener;
    std::unique_ptr<StandInOpener> opener;
    if (openerOnPath)
        opener = std::make_unique<StandInOpener>();
    else
        qputenv("PATH", QFile::encodeName(noOpener.path()));
    log->openJournal();
    log->append(QStringLiteral("après"));
    if (opener)
        QTRY_COMPARE(opener->calls().size(), 1);
    opener.reset();
    qputenv("PATH", path);

    const QString hint =
        QStringLiteral("Aucun programme du bureau n'a pu ouvrir le journal du jour "
                       "(%0) : installez le paquet xdg-utils (sudo apt install "
                       "xdg-utils).")
            .arg(log->journalPath());
    QTRY_COMPARE(texts(linesOf(*view)).last(), QStringLiteral("après"));
    QCOMPARE(texts(linesOf(*view)).contains(hint), !openerOnPath);
}

QTEST_MAIN(tst_StatusLog)
#include "tst_statuslog.moc"
