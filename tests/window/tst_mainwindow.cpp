/*
 * Drives the whole main window as a user would, with real settings files, a keyring and local
 * servers in place of the site and the scoring server. A test usually writes the settings, leaves
 * posts in the outbox if it needs them, then builds the window, which reads all this at its start.
 * It then clicks or types and polls the labels, the log, the panels and the relay's state, since
 * answers arrive through the event loop. Several test names state the failure looked for, not the
 * behaviour expected. Settings and stored password are cleared before each test and each data row.
 */
#include "cannedsite.h"
#include "delivery/formpost.h"
#include "dialogs/dialogbox.h"
#include "formdecoder.h"
#include "keyringpause.h"
#include "mainwindow/forwardingpage.h"
#include "mainwindow/mainwindow.h"
#include "messagecapture.h"
#include "panelcloser.h"
#include "qtkeychain.h"
#include "relay/statusline.h"
#include "settings/passwordstore.h"
#include "settings/settingskeys.h"
#include "storedpassword.h"
#include "testconfig.h"
#include "waitingposts.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUdpSocket>
#include <QUrlQuery>

#include <memory>

namespace {

// Finds a child by type and object name. A missing one ends the whole run through qFatal, so
// callers use the result without checking it; renaming a widget in the form means renaming it
// here.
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
    // The order matters: setText() clears the modified flag, which real typing would set, so the
    // flag is raised afterwards.
    field->setText(text);
    field->setModified(true);
}

// Runs a keyring job to its end and deletes it, so the caller hands over a job it has just created
// and must not touch it again. Automatic deletion is switched off to leave that delete as the
// single one.
void waitForJob(QKeychain::Job *job)
{
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->setAutoDelete(false);
    job->setKey(SettingsKeys::passwordEntry);
    job->start();
    QVERIFY(finished.wait(5000));
    delete job;
}

// Writes to the keyring directly, without PasswordStore or a window, to prepare what a window will
// find there at its start.
void storeKeyringPassword(const QString &password)
{
    auto *job = new QKeychain::WritePasswordJob(QCoreApplication::applicationName());
    job->setTextData(password);
    waitForJob(job);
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
    // The spy is connected before the save, so that a signal sent during the call is counted too.
    // The signal's argument tells whether the keyring took the password.
    QSignalSpy written(&window, &MainWindow::passwordSaved);
    window.saveSettings();
    QVERIFY(written.wait(5000));
    QVERIFY(written.first().at(0).toBool());
}

QString countersText(MainWindow &window)
{
    return widget<QLabel>(window, "countersLabel")->text();
}

// The day journal's lines, without their time.
QStringList journalLines()
{
    QStringList lines;
    const QDir folder(TestConfig::dataFolder());
    // The files are read in the order of their names, so a run that passes midnight still gives
    // its lines file after file.
    for (const QString &name :
         folder.entryList({QStringLiteral("journal-*.txt")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Thirteen characters are cut: a time such as 09:30:00.000 takes twelve and the space
        // after it one.
        for (const QString &line :
             QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines.append(line.mid(13));
    }
    return lines;
}

// The panels of messages and questions open across the window.
QList<DialogBox *> openPanels(MainWindow &window)
{
    QList<DialogBox *> open;
    // Hidden panels may still be children of the window, so they are filtered out. As isVisible()
    // is also false for children of a hidden window, the window must be shown for this to find a
    // panel.
    for (DialogBox *panel : window.findChildren<DialogBox *>()) {
        if (panel->isVisible())
            open.append(panel);
    }
    return open;
}

// The font a desktop without a theme gives, with which the window was drawn; the offscreen
// platform's own is larger.
class DesktopFont
{
public:
    // Changes the font of the whole application until the object goes. It is declared before the
    // window in a test, so the window is built with this font and destroyed before the old one
    // returns.
    DesktopFont()
        : previous(QApplication::font())
    {
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    }
    ~DesktopFont() { QApplication::setFont(previous); }

private:
    QFont previous;
};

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
    void postsLeftByTheLastRunWaitForTheKeyringsPassword();
    void damagedSettingsFallBackToUsableValues_data();
    void damagedSettingsFallBackToUsableValues();
    void addressSettingIsUsedAsItStands();
    void resultsLinkOrUploadPageLeadToAnotherSiteThanThePosts_data();
    void resultsLinkOrUploadPageLeadToAnotherSiteThanThePosts();
    void statusLogLinesCarryTheTime_data();
    void statusLogLinesCarryTheTime();
    void passwordCheckBoxSwitchesTheEchoMode();
    void journalButtonOpensTheDayFile();
    void closingTheWindowStopsTheWorkersQuietly();
    void countersInTheMillionsWidenTheWindow();
    void closingWithPostsWaitingQuitsUnasked_data();
    void closingWithPostsWaitingQuitsUnasked();
    void closingWithNothingWaitingAsksNeedlessly();
    void dayJournalMissesTheStartOrTheStop_data();
    void dayJournalMissesTheStartOrTheStop();
    void publishingSendsWhatItShouldNot_data();
    void publishingSendsWhatItShouldNot();
    void eventStateIsForgottenAtTheNextStart();
    void publishClickSendsTheFormsFieldsAndKeepsThem();
    void siteAnswerShowsAsItsPictureAndPanel_data();
    void siteAnswerShowsAsItsPictureAndPanel();
    void passwordTypedAfterARefusalSendsTheRefusedPostAgain();
    void connectionControlsShowTheLinkAndReachTheRelay();
    void uploadPageOpensThroughAPrivateFileWithExactQueryValues();
    void alertHidesAnotherOrOutlivesItsCause();
    void countersAfterARestartDoNotAddUp();
    void enterLeavesTheFocusedButtonUnpressed();
    void quitQuestionKeepsAStaleCount();
    void screenReaderFindsNamelessControls_data();
    void screenReaderFindsNamelessControls();

public slots:
    // Called by name through QDesktopServices::setUrlHandler(), which is why it is a slot. It
    // takes the place of the desktop's programs and only notes what they would have been given.
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private:
    // A window whose outbox holds posts that cannot leave: the site takes the connection and
    // never answers.
    std::unique_ptr<MainWindow> windowWithPostsWaiting(int waiting);

    std::unique_ptr<TestConfig> config;
    // Listens, but nothing here takes its connections or writes to them: a post sent to it stays
    // unanswered and therefore waiting.
    QTcpServer silentSite;
    // Not emptied by init(). A test that counts entries must take its own out again, as the
    // results link test does, or clear the list first, as the upload page test does.
    QList<QUrl> openedUrls;
};

void TestMainWindow::initTestCase()
{
    config = std::make_unique<TestConfig>();
    // No port is given, so the system picks a free one; the settings later get it from
    // serverPort().
    QVERIFY(silentSite.listen(QHostAddress::LocalHost));
}

// Qt Test calls this before each test function and again before each data row, so no row sees the
// settings or the password of the one before.
void TestMainWindow::init()
{
    config->reset();
    forgetStoredPassword();
}

void TestMainWindow::firstRunShowsTheDefaults()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("KESTRO Cloud 1.5"));
    // The size the window is expected to keep; the tests on long counters and on the event's line
    // compare with the same figures.
    QCOMPARE(window.size(), QSize(681, 510));
    QVERIFY(widget<QLineEdit>(window, "usernameEdit")->text().isEmpty());
    QVERIFY(widget<QLineEdit>(window, "nameEdit")->text().isEmpty());
    QCOMPARE(widget<QLineEdit>(window, "nameEdit")->placeholderText(),
             QStringLiteral("nom de l'évènement"));
    // No date stored: the day of the first start.
    QCOMPARE(widget<QDateEdit>(window, "dateEdit")->date(), QDate::currentDate());
    QCOMPARE(widget<QComboBox>(window, "hourCombo")->currentText(), QStringLiteral("09"));
    QCOMPARE(widget<QComboBox>(window, "minuteCombo")->currentText(), QStringLiteral("00"));
    QCOMPARE(widget<QLineEdit>(window, "addressEdit")->text(), SettingsKeys::defaultAddress);
    QVERIFY(SettingsKeys::defaultAddress.startsWith(QLatin1String("https://")));
    // The window is not shown yet, so isVisible() would be false for all its children; isHidden()
    // tells whether this one was hidden itself.
    QVERIFY(widget<QWidget>(window, "postAddressWidget")->isHidden());
    QCOMPARE(widget<QLabel>(window, "labelKESTRO")->text(), QStringLiteral("Non détecté"));
    QVERIFY(widget<QPushButton>(window, "connectButton")->isEnabled());
    QVERIFY(!widget<QPushButton>(window, "disconnectButton")->isEnabled());
    QCOMPARE(widget<QLineEdit>(window, "passwordEdit")->echoMode(), QLineEdit::Password);
}

void TestMainWindow::settingsSurviveARestart()
{
    {
        // The inner block destroys the first window before the second is built, so the second can
        // only know what was stored.
        MainWindow window;
        widget<QLineEdit>(window, "usernameEdit")->setText(QStringLiteral("club-tir"));
        typeIn(widget<QLineEdit>(window, "passwordEdit"), QStringLiteral("s3cr&t=+% é#"));
        widget<QLineEdit>(window, "nameEdit")->setText(QStringLiteral("Championnat régional"));
        widget<QDateEdit>(window, "dateEdit")->setDate(QDate(2015, 6, 1));
        widget<QComboBox>(window, "hourCombo")->setCurrentIndex(14);
        // What is stored is the index in the list, not the minutes: entry 2 is "30", and the
        // settings below hold 2.
        widget<QComboBox>(window, "minuteCombo")->setCurrentIndex(2);
        saveAndWaitForKeyring(window);
    }
    MainWindow window;
    QCOMPARE(widget<QLineEdit>(window, "usernameEdit")->text(), QStringLiteral("club-tir"));
    QCOMPARE(widget<QLineEdit>(window, "nameEdit")->text(), QStringLiteral("Championnat régional"));
    QCOMPARE(widget<QDateEdit>(window, "dateEdit")->date(), QDate(2015, 6, 1));
    QCOMPARE(widget<QComboBox>(window, "hourCombo")->currentText(), QStringLiteral("14"));
    QCOMPARE(widget<QComboBox>(window, "minuteCombo")->currentText(), QStringLiteral("30"));
    // The password comes from the keyring after the window is built, hence the polling; the other
    // fields are filled by the constructor.
    QTRY_COMPARE(widget<QLineEdit>(window, "passwordEdit")->text(), QStringLiteral("s3cr&t=+% é#"));

    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("hour")).toInt(), 14);
    QCOMPARE(settings.value(QStringLiteral("minute")).toInt(), 2);
    QVERIFY2(!settings.contains(QStringLiteral("address")), "the base URL is never written");
}

void TestMainWindow::passwordIsKeptInTheKeyringNotInTheSettingsFile()
{
    // Declared before the window, so that messages from its construction to its destruction are
    // captured.
    MessageCapture capture;
    const QString password = QStringLiteral("Tr3s-s3cr3t!");
    {
        MainWindow window;
        typeIn(widget<QLineEdit>(window, "passwordEdit"), password);
        saveAndWaitForKeyring(window);
    }
    QCOMPARE(keyringPassword(), password);
    // The raw bytes of the file are searched, for the value and then for the key's name: an entry
    // left with an empty value would fail as well.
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
    // Nothing is typed here: a password that was merely read from the file must also be written to
    // the keyring by a save, and then leave the file.
    saveAndWaitForKeyring(window);
    QCOMPARE(keyringPassword(), QStringLiteral("ancien-mot"));
    QVERIFY(!config->readRaw().contains("ancien-mot"));
}

// A keyring that answers late must neither pass for an empty one nor be overwritten by the empty
// field when the user publishes the event meanwhile.
void TestMainWindow::slowKeyringKeepsThePasswordWhenTheEventIsPublished()
{
    const QString password = QStringLiteral("garde-moi");
    // Stored before the keyring is paused, as a paused one would not take it.
    storeKeyringPassword(password);
    KeyringPause pause;
    QVERIFY2(pause.paused(), qPrintable(pause.error()));
    MainWindow window;
    auto *log = widget<QPlainTextEdit>(window, "plainTextEdit");
    // This message shows that the window has asked for the password and is still without it, so
    // the click below falls in the gap the test is about.
    QTRY_VERIFY_WITH_TIMEOUT(
        log->toPlainText().contains(QStringLiteral("Le trousseau du bureau ne répond pas encore")),
        5000);
    // The password field is still empty at this moment. If publishing stored it as it stands, the
    // keyring would lose the password compared at the end.
    QTest::mouseClick(widget<QPushButton>(window, "displayEventButton"), Qt::LeftButton);
    pause.resume();

    QTRY_COMPARE_WITH_TIMEOUT(widget<QLineEdit>(window, "passwordEdit")->text(), password, 10000);
    QCOMPARE(keyringPassword(), password);
}

// Sent before the keyring answers, the posts of the last run would go without the password.
void TestMainWindow::postsLeftByTheLastRunWaitForTheKeyringsPassword()
{
    storeKeyringPassword(QStringLiteral("garde-moi"));
    CannedSite site;
    config->writeRaw("[General]\naddress=" + site.address().toUtf8() + "\nusername=club\n");
    // The post must be in the outbox and the keyring paused before the window is built, because
    // the window looks at both when it starts.
    QVERIFY(leavePostsWaiting(1));
    KeyringPause pause;
    QVERIFY2(pause.paused(), qPrintable(pause.error()));
    MainWindow window;
    auto *log = widget<QPlainTextEdit>(window, "plainTextEdit");
    QTRY_VERIFY_WITH_TIMEOUT(
        log->toPlainText().contains(QStringLiteral("Le trousseau du bureau ne répond pas encore")),
        5000);
    // The window has already reported the silent keyring, yet nothing has been sent: the relay is
    // holding the post back.
    QVERIFY(site.requests.isEmpty());
    pause.resume();

    QTRY_COMPARE_WITH_TIMEOUT(site.requests.size(), 1, 10000);
    FormPost::Fields fields;
    QVERIFY(formDecode(site.requests.first().body, &fields));
    // The post is completed with the password when it is sent, since it was left in the outbox
    // before the window had read one.
    QVERIFY(fields.contains({QStringLiteral("password"), QStringLiteral("garde-moi")}));
}

void TestMainWindow::damagedSettingsFallBackToUsableValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("hour");
    QTest::addColumn<QString>("minute");
    QTest::addColumn<QDate>("date");

    // A bad value falls back alone: hour 99 gives the default "09", while minute index 1 is kept
    // and shows "15".
    QTest::newRow("hour beyond the list") << QByteArray("[General]\nhour=99\nminute=1\n") << "09"
                                          << "15" << QDate::currentDate();
    QTest::newRow("negative indexes") << QByteArray("[General]\nhour=-1\nminute=-1\n") << "09"
                                      << "00" << QDate::currentDate();
    // Just past the end of a list of quarter hours, whose indexes run from 0 to 3.
    QTest::newRow("minute beyond the list") << QByteArray("[General]\nhour=7\nminute=4\n") << "07"
                                            << "00" << QDate::currentDate();
    // Text converts to the number 0, which is a usable index, so the hour becomes "00" and not the
    // default "09".
    QTest::newRow("not numbers read as 0") << QByteArray("[General]\nhour=abc\nminute=x\n") << "00"
                                           << "00" << QDate::currentDate();
    // An entry that is present but unreadable leaves the date field at its own start value, 1
    // January 2000. The current day is used when the entry is absent, as in the other rows.
    QTest::newRow("invalid date keeps the field's own")
        << QByteArray("[General]\ndate=@Variant(garbage)\n") << "09"
        << "00" << QDate(2000, 1, 1);
    // The length is passed because the data starts with a zero byte, where a C string would end.
    // The 10 bytes include the literal's closing zero.
    QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe[[[=\n\x01", 10) << "09"
                                 << "00" << QDate::currentDate();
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
    // The final slash must come back too: the address is shown as written, not tidied.
    config->writeRaw("[General]\naddress=http://127.0.0.1:8080/\n");
    MainWindow window;
    QCOMPARE(widget<QLineEdit>(window, "addressEdit")->text(),
             QStringLiteral("http://127.0.0.1:8080/"));
}

void TestMainWindow::resultsLinkOrUploadPageLeadToAnotherSiteThanThePosts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("site");

    QTest::newRow("built-in address") << QByteArray() << SettingsKeys::defaultAddress;
    QTest::newRow("test server") << QByteArray("[General]\naddress=http://127.0.0.1:8080\n")
                                 << "http://127.0.0.1:8080";
    // Inserted in the browser's HTML without escaping, the <b> would disappear as a tag and &amp
    // would turn into a plain ampersand.
    QTest::newRow("markup in the address")
        << QByteArray("[General]\naddress=\"http://127.0.0.1:8080/a<b>&amp\"\n")
        << "http://127.0.0.1:8080/a<b>&amp";
}

void TestMainWindow::resultsLinkOrUploadPageLeadToAnotherSiteThanThePosts()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, site);

    // An empty file stands for no setting at all, so that the built-in address is used.
    if (!file.isEmpty())
        config->writeRaw(file);
    MainWindow window;
    QCOMPARE(widget<QLineEdit>(window, "addressEdit")->text(), site);

    // The form's formatting is kept: 8-point black type, the link underlined.
    const QTextBlock line = widget<QTextBrowser>(window, "textBrowser")->document()->firstBlock();
    QCOMPARE(line.text(), QStringLiteral("Les résultats sont publiés sur ") + site);
    QStringList links;
    // Goes through the runs of equal formatting in the line. Size and colour must hold for every
    // run, and the link's run must show exactly the address it leads to.
    for (auto it = line.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        QCOMPARE(format.fontPointSize(), 8.0);
        QCOMPARE(format.foreground().color(), QColor(Qt::black));
        if (format.isAnchor()) {
            QVERIFY(format.fontUnderline());
            QCOMPARE(it.fragment().text(), site);
            links << format.anchorHref();
        }
    }
    // Needed after the loop, whose checks on the link would pass unnoticed if no run were a link.
    QCOMPARE(links, QStringList{site});

    widget<QLineEdit>(window, "usernameEdit")->setText(QStringLiteral("club"));
    typeIn(widget<QLineEdit>(window, "passwordEdit"), QStringLiteral("mot & passe"));
    // From here to the reset below, files go to openUrl() instead of the desktop. The handler is
    // removed before the checks, because a failing check leaves the function and would keep it
    // installed.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    QTest::mouseClick(widget<QPushButton>(window, "postPDF"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(openedUrls.size(), 1);
    // Taken out of the list, so that the next row again finds exactly one entry.
    QFile page(openedUrls.takeFirst().toLocalFile());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QUrl uploadPage =
        FormPost::uploadPageUrl(site, QStringLiteral("club"), QStringLiteral("mot & passe"));
    // Checked first, since two addresses that are both invalid would have equal empty hosts.
    QVERIFY(!uploadPage.host().isEmpty());
    QCOMPARE(uploadPage.host(), QUrl(site).host());
    // Comparing the whole page covers the target in the link, in the refresh and in the script at
    // once.
    QCOMPARE(page.readAll(), ForwardingPage::html(uploadPage));
}

void TestMainWindow::statusLogLinesCarryTheTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << QStringLiteral("Connexion à 127.0.0.1:8093...");
    // An empty text must still give a line with its time, not a blank one.
    QTest::newRow("empty") << QString();
}

void TestMainWindow::statusLogLinesCarryTheTime()
{
    QFETCH(QString, text);
    MainWindow window;
    // A marker by which the line under test is found among those the window writes itself.
    window.print(QStringLiteral("first"));
    window.print(text);
    auto *view = widget<QPlainTextEdit>(window, "plainTextEdit");
    // The window's own lines may come before or after these two.
    const auto lineAfterFirst = [view] {
        const QStringList lines = view->toPlainText().split(QLatin1Char('\n'));
        for (int i = 0; i + 1 < lines.size(); ++i) {
            if (lines.at(i).endsWith(QLatin1String(" first")))
                return lines.at(i + 1);
        }
        return QString();
    };
    QTRY_VERIFY(!lineAfterFirst().isEmpty());
    const QString line = lineAfterFirst();
    const QRegularExpression pattern(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
    const QRegularExpressionMatch match = pattern.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(match.captured(1), text);
}

void TestMainWindow::passwordCheckBoxSwitchesTheEchoMode()
{
    MainWindow window;
    window.show();
    auto *box = widget<QCheckBox>(window, "showPasswordBox");
    auto *password = widget<QLineEdit>(window, "passwordEdit");
    // Five pixels from the right edge, far from the little square: the whole width of the box has
    // to react, label included.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

void TestMainWindow::journalButtonOpensTheDayFile()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    MainWindow window;
    // Printed just before the click, so the line must already be in the file when the file is
    // opened.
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
        // A port other than 0 means that the discovery worker is running with its socket bound.
        // Closing before that would not test how it stops. Messages from the start are then
        // dropped, leaving those of the closing.
        QTRY_VERIFY(window.relay()->state().discoveryPort != 0);
        capture.clear();
    }
    for (const QString &line : capture.lines())
        QVERIFY2(!line.startsWith(QLatin1String("WARNING")) &&
                     !line.startsWith(QLatin1String("CRITICAL")),
                 qPrintable(line));
    // The discovery socket went with its worker.
    QUdpSocket probe;
    // Without address sharing the bind fails as long as another socket holds the port, so success
    // means the worker was finished when the window's destructor returned.
    QVERIFY(probe.bind(QHostAddress::Any, 5433, QAbstractSocket::DontShareAddress));
}

// Settings and outbox are prepared before the window is built, because it reads them at its start.
// The result is null if the posts could not be left, so callers check it before use.
std::unique_ptr<MainWindow> TestMainWindow::windowWithPostsWaiting(int waiting)
{
    config->writeRaw("[General]\naddress=http://127.0.0.1:" +
                     QByteArray::number(silentSite.serverPort()) + "\n");
    if (waiting > 0 && !leavePostsWaiting(waiting))
        return nullptr;
    auto window = std::make_unique<MainWindow>();
    window->show();
    return window;
}

// The counters and the status line wrap within the window's width instead of widening it.
void TestMainWindow::countersInTheMillionsWidenTheWindow()
{
    // Before the window, whose layout is measured with the application's font.
    DesktopFont font;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(681, 510));

    RelayState state;
    // Seven digits in every counter, together with the longest port number and a long host name,
    // give the labels about the widest texts they must cope with.
    state.received = state.rejected = state.accepted = state.waiting = state.refused = 9999999;
    state.site = RelayState::Site::Unreachable;
    state.siteSince = QDateTime::currentDateTime();
    state.siteCause = Unanswered::BadCertificate;
    state.siteRetryAt = state.siteSince.addSecs(60);
    state.link = RelayState::Link::Reconnecting;
    state.linkRetryAt = state.siteRetryAt;
    state.host = QStringLiteral("serveur-de-scores.club-de-tir.example");
    state.port = 65535;
    const QDateTime now = QDateTime::currentDateTime();
    auto *counters = widget<QLabel>(window, "countersLabel");
    auto *status = widget<QLabel>(window, "statusLabel");
    // The texts go straight into the labels, without the relay, so this state needs no failing
    // site or server.
    counters->setText(StatusLine::counters(state));
    // The status line as it shows, whole, wrapped.
    status->setText(StatusLine::site(state, now) + QLatin1Char('\n') +
                    StatusLine::reconnection(state, now));
    QVERIFY(status->wordWrap());
    // What the layout requests that follow the new texts end with, at once.
    window.layout()->invalidate();
    window.layout()->activate();

    QCOMPARE(window.size(), QSize(681, 510));
    // The size alone could be right because nothing has resized the window yet; the hint shows
    // that the layout does not ask for more either.
    QVERIFY2(window.minimumSizeHint().width() <= 681,
             qPrintable(QString::number(window.minimumSizeHint().width())));
    // Nor grows it taller by itself.
    QVERIFY2(window.minimumSizeHint().height() <= 510,
             qPrintable(QString::number(window.minimumSizeHint().height())));
    QVERIFY2(window.minimumSize().height() <= 510,
             qPrintable(QString::number(window.minimumSize().height())));
    // All of it shows.
    QTRY_VERIFY2(status->height() >= status->heightForWidth(status->width()),
                 qPrintable(QString::number(status->height())));
    for (QLabel *label : {counters, status}) {
        // Moved to the window's coordinates, since a label's own geometry is relative to its
        // parent.
        const QRect shown(label->mapTo(&window, QPoint(0, 0)), label->size());
        QVERIFY(window.rect().contains(shown));
        // Laid out once the layout has taken the new texts.
        QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(label->objectName())
                                    .arg(label->height())
                                    .arg(label->heightForWidth(label->width()))));
    }
    // The log gave up what they took.
    QCOMPARE(window.size(), QSize(681, 510));
}

void TestMainWindow::closingWithPostsWaitingQuitsUnasked_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("open");

    // One and two posts cover the singular and the plural of the question. The last column tells
    // whether the window is still open after the answer.
    QTest::newRow("one post, Annuler")
        << 1
        << QStringLiteral("1 envoi n'a pas encore été remis au site. Il partira au prochain "
                          "démarrage. Quitter quand même ?")
        << QStringLiteral("cancelButton") << true;
    QTest::newRow("two posts, Quitter")
        << 2
        << QStringLiteral("2 envois n'ont pas encore été remis au site. Ils partiront au prochain "
                          "démarrage. Quitter quand même ?")
        << QStringLiteral("okButton") << false;
}

void TestMainWindow::closingWithPostsWaitingQuitsUnasked()
{
    QFETCH(int, waiting);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    QFETCH(bool, open);
    const std::unique_ptr<MainWindow> window = windowWithPostsWaiting(waiting);
    QVERIFY(window);
    // The space after the number belongs to the check: without it, "1" would also match a count
    // such as 12.
    QTRY_VERIFY(countersText(*window).contains(QStringLiteral("en attente : %1 ").arg(waiting)));

    // Closing is refused twice in a row, yet a single question must be open afterwards: the second
    // attempt may not add another.
    QVERIFY(!window->close());
    QVERIFY(!window->close());
    QTRY_COMPARE(openPanels(*window).size(), 1);
    DialogBox *panel = openPanels(*window).first();
    QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("label"))->text(), question);
    QCOMPARE(panel->findChild<QPushButton *>(QStringLiteral("okButton"))->text(),
             QStringLiteral("Quitter"));
    QCOMPARE(panel->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(),
             QStringLiteral("Annuler"));
    QVERIFY(window->isVisible());

    QTest::mouseClick(panel->findChild<QPushButton *>(answer), Qt::LeftButton);
    QTRY_VERIFY(openPanels(*window).isEmpty());
    // Cancelling leaves the window as it was; the other button closes it without a further call to
    // close().
    QCOMPARE(window->isVisible(), open);
}

void TestMainWindow::closingWithNothingWaitingAsksNeedlessly()
{
    // No post is left, but the address is still the silent site's, so the only difference from the
    // test above is the count.
    const std::unique_ptr<MainWindow> window = windowWithPostsWaiting(0);
    QTRY_VERIFY(countersText(*window).contains(QStringLiteral("en attente : 0 ")));
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // All panels are looked for here, hidden ones included: the question must not even have been
    // created.
    QVERIFY(window->findChildren<DialogBox *>().isEmpty());
}

void TestMainWindow::dayJournalMissesTheStartOrTheStop_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QString>("waitingLine");
    QTest::addColumn<QString>("stopLine");

    // Zero, one and several each have their own sentence, so the rows cover the three forms.
    QTest::newRow("nothing waiting")
        << 0 << QStringLiteral("Aucun envoi n'attendait depuis la dernière fois.")
        << QStringLiteral("KESTRO Internet s'arrête : 0 envoi en attente.");
    QTest::newRow("one waiting") << 1
                                 << QStringLiteral("1 envoi attendait depuis la dernière fois : il "
                                                   "part avant les nouveaux.")
                                 << QStringLiteral(
                                        "KESTRO Internet s'arrête : 1 envoi en attente.");
    QTest::newRow("three waiting")
        << 3
        << QStringLiteral("3 envois attendaient depuis la dernière fois : ils partent avant les "
                          "nouveaux.")
        << QStringLiteral("KESTRO Internet s'arrête : 3 envois en attente.");
}

void TestMainWindow::dayJournalMissesTheStartOrTheStop()
{
    QFETCH(int, waiting);
    QFETCH(QString, waitingLine);
    QFETCH(QString, stopLine);
    {
        // The block ends with the window's destruction, which writes the last line of the journal;
        // the file is read after that.
        const std::unique_ptr<MainWindow> window = windowWithPostsWaiting(waiting);
        QVERIFY(window);
        QTRY_VERIFY(
            countersText(*window).contains(QStringLiteral("en attente : %1 ").arg(waiting)));
        // The window stays open until its log shows the line, so that the journal is not read for
        // something that had no time to happen.
        QTRY_VERIFY(
            widget<QPlainTextEdit>(*window, "plainTextEdit")->toPlainText().contains(waitingLine));
    }
    const QStringList lines = journalLines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(),
             QStringLiteral("KESTRO Internet 1.5 démarre (dossier des données : %1).")
                 .arg(QDir::toNativeSeparators(TestConfig::dataFolder())));
    // Exactly once: the line must not be repeated while the posts go on waiting.
    QCOMPARE(lines.count(waitingLine), 1);
    // Nothing may be written after the stop line, and its count must agree with the posts still in
    // the outbox.
    QCOMPARE(lines.last(), stopLine);
}

void TestMainWindow::publishingSendsWhatItShouldNot_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("eventName");
    // An offset in days, not a date, so the rows keep their meaning whatever day they run on.
    QTest::addColumn<int>("daysFromToday");
    QTest::addColumn<QString>("button");
    // The question's button pressed, or none when no question may come.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("sent");
    // A regular expression matched against the whole label, as the time of the answer is not known
    // beforehand.
    QTest::addColumn<QString>("eventLine");

    const QString club = QStringLiteral("club");
    const QString cup = QStringLiteral("Coupe d'hiver");
    const QString show = QStringLiteral("displayEventButton");
    QTest::newRow("nothing filled in")
        << QString() << QString() << 0 << show << QString() << QStringList()
        << "Manque l'identifiant et le nom de l'évènement";
    QTest::newRow("no name") << club << QString() << 0 << show << QString() << QStringList()
                             << "Manque le nom de l'évènement";
    QTest::newRow("all there") << club << cup << 0 << show << QString()
                               << QStringList{QStringLiteral("/show.php")}
                               << "Publié à \\d\\d:\\d\\d";
    // A day back counts as normal, as for an event that runs past midnight; three days back, in
    // the next rows, brings the question.
    QTest::newRow("yesterday is not asked about")
        << club << cup << -1 << QStringLiteral("updateButton") << QString()
        << QStringList{QStringLiteral("/show.php")} << "Publié à \\d\\d:\\d\\d";
    QTest::newRow("past date, Annuler")
        << club << cup << -3 << show << QStringLiteral("cancelButton") << QStringList()
        << "Non publié";
    QTest::newRow("past date, Publier")
        << club << cup << -3 << show << QStringLiteral("okButton")
        << QStringList{QStringLiteral("/show.php")} << "Publié à \\d\\d:\\d\\d";
    // Withdrawing asks even for an event of today, unlike publishing.
    QTest::newRow("withdraw, Annuler")
        << club << cup << 0 << QStringLiteral("resetEventButton") << QStringLiteral("cancelButton")
        << QStringList() << "Non publié";
    QTest::newRow("withdraw, Retirer")
        << club << cup << 0 << QStringLiteral("resetEventButton") << QStringLiteral("okButton")
        << QStringList{QStringLiteral("/hide.php")} << "Retiré à \\d\\d:\\d\\d";
}

void TestMainWindow::publishingSendsWhatItShouldNot()
{
    QFETCH(QString, username);
    QFETCH(QString, eventName);
    QFETCH(int, daysFromToday);
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(QStringList, sent);
    QFETCH(QString, eventLine);

    // The window keeps its size whatever the event's line says, in a desktop's font.
    DesktopFont font;
    CannedSite site;
    // Every row gets its own site on its own port, so a late request from an earlier row cannot be
    // counted here.
    config->writeRaw("[General]\naddress=" + site.address().toUtf8() + "\n");
    MainWindow window;
    window.show();
    widget<QLineEdit>(window, "usernameEdit")->setText(username);
    typeIn(widget<QLineEdit>(window, "passwordEdit"), QStringLiteral("mot"));
    widget<QLineEdit>(window, "nameEdit")->setText(eventName);
    widget<QDateEdit>(window, "dateEdit")->setDate(QDate::currentDate().addDays(daysFromToday));
    auto *eventState = widget<QLabel>(window, "eventStateLabel");
    QCOMPARE(eventState->text(), QStringLiteral("Non publié"));

    // The row names the button by its object name, which widget() takes as plain characters; the
    // temporary lives until the click is done.
    QTest::mouseClick(widget<QPushButton>(window, button.toLatin1().constData()), Qt::LeftButton);
    // Looked at without waiting: if there is a question, it is open by the time the click returns.
    if (answer.isEmpty()) {
        QVERIFY(openPanels(window).isEmpty());
    } else {
        QCOMPARE(openPanels(window).size(), 1);
        DialogBox *question = openPanels(window).first();
        if (button == QLatin1String("resetEventButton"))
            QCOMPARE(question->findChild<QLabel *>(QStringLiteral("label"))->text(),
                     QStringLiteral("Retirer l'évènement « Coupe d'hiver » du site web ?"));
        QTest::mouseClick(question->findChild<QPushButton *>(answer), Qt::LeftButton);
        QTRY_VERIFY(openPanels(window).isEmpty());
    }
    // What was asked of the relay is known at once; what reached the site, once answered.
    QCOMPARE(window.relay()->state().eventPosts, int(sent.size()));
    QTRY_COMPARE(site.requests.size(), sent.size());
    QStringList paths;
    for (const CannedSite::Request &request : std::as_const(site.requests))
        paths.append(QString::fromLatin1(request.path));
    // Order and number count: /show.php for a publication, /hide.php for a withdrawal, and nothing
    // after a refusal or a missing field.
    QCOMPARE(paths, sent);
    QTRY_VERIFY2(QRegularExpression(QLatin1Char('^') + eventLine + QLatin1Char('$'))
                     .match(eventState->text())
                     .hasMatch(),
                 qPrintable(eventState->text()));
    // Measured again at the end, once the event's line has taken its final text.
    QCOMPARE(window.size(), QSize(681, 510));
    // The event's requests are no documents.
    QTRY_VERIFY2(countersText(window).startsWith(QStringLiteral(
                     "Documents reçus : 0 · rejetés : 0 · acceptés : 0 · en attente : 0 ")),
                 qPrintable(countersText(window)));
}

// The event's fields as the form holds them reach the relay, and are kept for the next start.
void TestMainWindow::publishClickSendsTheFormsFieldsAndKeepsThem()
{
    CannedSite site;
    config->writeRaw("[General]\naddress=" + site.address().toUtf8() + "\nusername=club\n");
    MainWindow window;
    window.show();
    typeIn(widget<QLineEdit>(window, "passwordEdit"), QStringLiteral("mot"));
    widget<QLineEdit>(window, "nameEdit")->setText(QStringLiteral("Grand Prix d'Été & Coupe"));
    // Ten days ahead, so the question about a past date cannot come between the click and the
    // request.
    const QDate date = QDate::currentDate().addDays(10);
    widget<QDateEdit>(window, "dateEdit")->setDate(date);
    widget<QComboBox>(window, "hourCombo")->setCurrentIndex(9);
    widget<QComboBox>(window, "minuteCombo")->setCurrentIndex(2);

    QTest::mouseClick(widget<QPushButton>(window, "displayEventButton"), Qt::LeftButton);
    QTRY_COMPARE(site.requests.size(), 1);
    QCOMPARE(site.requests.first().path, QByteArray("/show.php"));
    FormPost::Fields fields;
    QVERIFY(formDecode(site.requests.first().body, &fields));
    // The whole list is compared, so an extra or missing field fails too. Indexes 9 and 2 become
    // 09:30:00 in the date sent, and the ampersand and accents of the name must survive the
    // encoding.
    QCOMPARE(fields, (FormPost::Fields{
                         {QStringLiteral("username"), QStringLiteral("club")},
                         {QStringLiteral("password"), QStringLiteral("mot")},
                         {QStringLiteral("eventname"), QStringLiteral("Grand Prix d'Été & Coupe")},
                         {QStringLiteral("eventdate"), date.toString(QStringLiteral("yyyy-MM-dd")) +
                                                           QStringLiteral(" 09:30:00")}}));
    // Read while the window is still open: the click itself has stored the event, without waiting
    // for the window to close.
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("eventname")).toString(),
             QStringLiteral("Grand Prix d'Été & Coupe"));
    QCOMPARE(settings.value(QStringLiteral("minute")).toInt(), 2);
}

void TestMainWindow::siteAnswerShowsAsItsPictureAndPanel_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QStringList>("panels");

    QTest::newRow("answering") << CannedSite::ok() << true << QStringList();
    // An error 500 is the site's trouble and not a refusal of the post, so the text promises
    // another attempt.
    QTest::newRow("failing") << CannedSite::reply("500 Internal Server Error", "") << false
                             << QStringList{QStringLiteral(
                                    "Le site web KESTRO répond en erreur 500 : les envois sont "
                                    "gardés et seront refaits.")};
}

void TestMainWindow::siteAnswerShowsAsItsPictureAndPanel()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, pass);
    QFETCH(QStringList, panels);

    CannedSite site(response);
    config->writeRaw("[General]\naddress=" + site.address().toUtf8() + "\nusername=club\n");
    MainWindow window;
    window.show();
    // Gathers in "seen" the texts of the panels that open, for the comparison at the end. Declared
    // after the window it is given, it is destroyed before it.
    PanelCloser closer(&window);
    typeIn(widget<QLineEdit>(window, "passwordEdit"), QStringLiteral("mot"));
    auto *picture = widget<QLabel>(window, "LabelInternetConnect");
    // Start from the other picture, so that the answer is what sets it.
    picture->setPixmap(QPixmap(pass ? QStringLiteral(":/fail.png") : QStringLiteral(":/pass.png")));
    const QImage expected =
        QPixmap(pass ? QStringLiteral(":/pass.png") : QStringLiteral(":/fail.png")).toImage();

    QTest::mouseClick(widget<QPushButton>(window, "resetEventButton"), Qt::LeftButton);
    // The state is Unknown until the first exchange with the site has ended, so leaving it means
    // that the answer has been handled.
    QTRY_VERIFY(window.relay()->state().site != RelayState::Site::Unknown);
    // Compared as images, because pixmaps have no equality of their own.
    QTRY_COMPARE(picture->pixmap().toImage(), expected);
    QTRY_COMPARE(closer.seen, panels);
}

// What the user types counts once Enter is pressed: the refused post goes again with it, and the
// next refusal shows its panel again.
void TestMainWindow::passwordTypedAfterARefusalSendsTheRefusedPostAgain()
{
    // The site answers 401 each time, so the second request is refused like the first.
    CannedSite site(CannedSite::reply("401 Unauthorized", ""));
    config->writeRaw("[General]\naddress=" + site.address().toUtf8() + "\n");
    MainWindow window;
    window.show();
    PanelCloser closer(&window);
    // With nothing filled in, a withdrawal is still sent, which gives the test a refused post
    // without an event.
    QTest::mouseClick(widget<QPushButton>(window, "resetEventButton"), Qt::LeftButton);
    QTRY_COMPARE(closer.seen.size(), 1);

    auto *password = widget<QLineEdit>(window, "passwordEdit");
    // Real key presses, which raise the field's modified flag themselves; Return then ends the
    // edit, and that is what sends the post again.
    QTest::keyClicks(password, QStringLiteral("autre"));
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_COMPARE(site.requests.size(), 2);
    QTRY_COMPARE(closer.seen.size(), 2);
    // The second body carries the new password, so the post was not repeated as first sent. The
    // user name is empty because none was entered.
    QCOMPARE(site.requests.at(1).body, QByteArray("username=&password=autre"));
}

// Each state of the link shows as its text, its picture and the one button it allows; the buttons
// reach the relay.
void TestMainWindow::connectionControlsShowTheLinkAndReachTheRelay()
{
    // Plays the scoring server. It needs only to accept a connection and later to drop it.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    MainWindow window;
    window.show();
    PanelCloser closer(&window);
    auto *connectButton = widget<QPushButton>(window, "connectButton");
    auto *disconnectButton = widget<QPushButton>(window, "disconnectButton");
    auto *text = widget<QLabel>(window, "labelKESTRO");
    auto *picture = widget<QLabel>(window, "labelKESTROConnect");
    const QImage pass = QPixmap(QStringLiteral(":/pass.png")).toImage();
    const QImage fail = QPixmap(QStringLiteral(":/fail.png")).toImage();
    // Compares text, picture and buttons in one go. Both pictures are tested, so one that is
    // neither fails, and the buttons must be in opposite states: canConnect false means that only
    // disconnecting is allowed.
    const auto shows = [&](const QString &label, bool connected, bool canConnect) {
        return text->text() == label && (picture->pixmap().toImage() == pass) == connected &&
               (picture->pixmap().toImage() == fail) == !connected &&
               connectButton->isEnabled() == canConnect &&
               disconnectButton->isEnabled() == !canConnect;
    };
    QVERIFY(shows(QStringLiteral("Non détecté"), false, true));

    // The announcement goes to the port the worker has bound, so that port must be known first.
    QTRY_VERIFY(window.relay()->state().discoveryPort != 0);
    QUdpSocket sender;
    // Announces a server with its address, protocol and port. This changes the text to "Détecté"
    // but opens no connection: that waits for the button.
    sender.writeDatagram("KESTRO,1.0,scoring,127.0.0.1,tcp," +
                             QByteArray::number(server.serverPort()),
                         QHostAddress::LocalHost, quint16(window.relay()->state().discoveryPort));
    QTRY_VERIFY(shows(QStringLiteral("Détecté"), false, true));

    QTest::mouseClick(connectButton, Qt::LeftButton);
    // Asked for, the connection allows no second request.
    QVERIFY(!connectButton->isEnabled());
    QTRY_VERIFY(server.hasPendingConnections());
    QTRY_VERIFY(shows(address, true, false));

    // Lost, it is being reopened: the user may stop the attempts, and the status tells them.
    QTcpSocket *accepted = server.nextPendingConnection();
    // The listener closes before the accepted connection is dropped. The other way round, an early
    // attempt could succeed and the reconnecting state might be missed.
    server.close();
    delete accepted;
    QTRY_COMPARE(window.relay()->state().link, RelayState::Link::Reconnecting);
    QTRY_VERIFY(shows(QStringLiteral("Non connecté"), false, false));
    auto *status = widget<QLabel>(window, "statusLabel");
    // One line break means two lines, the site's and below it the one on reconnection; after the
    // disconnection only the first remains.
    QTRY_COMPARE(status->text().count(QLatin1Char('\n')), 1);
    QCOMPARE(status->toolTip(), status->text());

    QTest::mouseClick(disconnectButton, Qt::LeftButton);
    // Stopped by the user, the link makes no further attempts, so connecting is allowed again.
    QTRY_COMPARE(window.relay()->state().link, RelayState::Link::Stopped);
    QTRY_VERIFY(shows(QStringLiteral("Non connecté"), false, true));
    QTRY_COMPARE(status->text().count(QLatin1Char('\n')), 0);
}

// The page takes the password in its query: the browser gets a file of the user's alone that
// forwards it there, so that no command line shows the password.
void TestMainWindow::uploadPageOpensThroughAPrivateFileWithExactQueryValues()
{
    // Characters with a meaning in a query: a bare & would split the value, = and # would cut it
    // up, and + and % could be taken for encodings.
    const QString password = QStringLiteral("P&ss=+%#é à");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    config->writeRaw("[General]\naddress=http://127.0.0.1:1\nusername=tireur\n");
    auto window = std::make_unique<MainWindow>();
    // Waits until the keyring's answer has been dealt with, so that it cannot change the field
    // after the text below is set.
    QSignalSpy passwordRead(window.get(), &MainWindow::passwordLoaded);
    QVERIFY(passwordRead.wait(5000));
    widget<QLineEdit>(*window, "passwordEdit")->setText(password);
    window->show();
    // An earlier test may have left its own entry in the list.
    openedUrls.clear();
    QTest::mouseClick(widget<QPushButton>(*window, "postPDF"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(openedUrls.size(), 1);
    const QUrl opened = openedUrls.first();
    QVERIFY2(opened.isLocalFile() && !opened.hasQuery(), qPrintable(opened.toString()));
    QFile page(opened.toLocalFile());
    // The owner's rights to read and write are masked out; whatever remains, for the group, for
    // others or to execute, must be nothing.
    QCOMPARE(page.permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch href = QRegularExpression(QStringLiteral("href=\"([^\"]*)\""))
                                             .match(QString::fromUtf8(page.readAll()));
    QVERIFY(href.hasMatch());
    // Undoing &amp; is enough here: the other special characters of the password are
    // percent-encoded in the address.
    const QUrl url(href.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    QCOMPARE(url.toString(QUrl::RemoveQuery), QStringLiteral("http://127.0.0.1:1/uploadpdf.php"));
    const QUrlQuery query(url);
    // Exactly two items, so the & and = inside the password have not made others.
    QCOMPARE(query.queryItems().size(), 2);
    QCOMPARE(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded),
             QStringLiteral("tireur"));
    QCOMPARE(query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded), password);
    const QString log = widget<QPlainTextEdit>(*window, "plainTextEdit")->toPlainText();
    // The opening has neither failed nor left the password in the log, where the user might copy
    // it along with other lines.
    QVERIFY(!log.contains(QStringLiteral("La page d'envoi des feuilles de scores")));
    QVERIFY(!log.contains(password));

    // Destroyed here rather than at the end of the function, so that the removal of its file can
    // be checked.
    window.reset();
    QVERIFY(!QFile::exists(opened.toLocalFile()));
}

void TestMainWindow::eventStateIsForgottenAtTheNextStart()
{
    // Lives through both windows, so that a second publication at the restart would be counted.
    CannedSite site;
    config->writeRaw("[General]\naddress=" + site.address().toUtf8() +
                     "\nusername=club\neventname=Coupe\n");
    const QRegularExpression published(QStringLiteral("^Publié à \\d\\d:\\d\\d$"));
    QString shown;
    {
        MainWindow window;
        typeIn(widget<QLineEdit>(window, "passwordEdit"), QStringLiteral("mot"));
        QTest::mouseClick(widget<QPushButton>(window, "displayEventButton"), Qt::LeftButton);
        QTRY_VERIFY(published.match(widget<QLabel>(window, "eventStateLabel")->text()).hasMatch());
        // Kept with its time: the next window must show the time of the publication, not that of
        // its own start.
        shown = widget<QLabel>(window, "eventStateLabel")->text();
    }
    MainWindow window;
    // Compared at once, without polling: the state is restored while the window is built and does
    // not come from the site.
    QCOMPARE(widget<QLabel>(window, "eventStateLabel")->text(), shown);
    QCOMPARE(site.requests.size(), 1);
}

// The site down and the scoring server out of reach at once: both alerts show, the site's first,
// and each leaves when its own cause ends.
void TestMainWindow::alertHidesAnotherOrOutlivesItsCause()
{
    CannedSite site;
    // The port is noted and the listener closed, so connections to it are refused for now; the
    // same port is opened again later. The scoring server below is treated alike.
    const quint16 sitePort = site.serverPort();
    site.close();
    QTcpServer scoring;
    QVERIFY(scoring.listen(QHostAddress::LocalHost));
    const quint16 scoringPort = scoring.serverPort();
    scoring.close();
    config->writeRaw("[General]\naddress=http://127.0.0.1:" + QByteArray::number(sitePort) +
                     "\nusername=club\neventname=Coupe\n");
    MainWindow window;
    window.show();
    typeIn(widget<QLineEdit>(window, "passwordEdit"), QStringLiteral("mot"));
    const QString siteDown =
        QStringLiteral("Le site web KESTRO ne répond pas (connexion refusée) : "
                       "les envois attendent et seront refaits.");
    const QString linkDown =
        QStringLiteral("Impossible de se connecter au serveur 127.0.0.1:%1 (aucun serveur KESTRO "
                       "ne répond à cette adresse).")
            .arg(scoringPort);
    // Gives the text of the single open panel, or the number of panels otherwise. A failure then
    // names the count, and "0 panels" can be awaited like a text.
    const auto shown = [&window] {
        const QList<DialogBox *> open = openPanels(window);
        return open.size() == 1 ? open.first()->findChild<QLabel *>(QStringLiteral("label"))->text()
                                : QStringLiteral("%1 panels").arg(open.size());
    };

    // The server is entered by address, not discovered, which the label shows with "Saisi".
    QVERIFY(window.relay()->chooseServer(QStringLiteral("127.0.0.1:%1").arg(scoringPort)));
    QCOMPARE(widget<QLabel>(window, "labelKESTRO")->text(),
             QStringLiteral("Saisi : 127.0.0.1:%1").arg(scoringPort));
    QTest::mouseClick(widget<QPushButton>(window, "connectButton"), Qt::LeftButton);
    QTRY_COMPARE(shown(), linkDown);
    QTest::mouseClick(widget<QPushButton>(window, "displayEventButton"), Qt::LeftButton);
    // Both causes share one panel, separated by a blank line. The site comes first although the
    // link failed before it, so the order does not follow the time.
    QTRY_COMPARE(shown(), siteDown + QStringLiteral("\n\n") + linkDown);
    QCOMPARE(widget<QLabel>(window, "eventStateLabel")->text(),
             QStringLiteral("Publication en attente"));

    // Only the scoring server returns, and only its sentence may go. The longer limit leaves time
    // for the pause before the next attempt.
    QVERIFY(scoring.listen(QHostAddress::LocalHost, scoringPort));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), siteDown, 15000);
    // The site returns last; the waiting publication then goes out by itself, without another
    // click, and the label changes to "Publié à".
    QVERIFY(site.listen(QHostAddress::LocalHost, sitePort));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("0 panels"), 15000);
    QVERIFY(
        widget<QLabel>(window, "eventStateLabel")->text().startsWith(QStringLiteral("Publié à")));
}

void TestMainWindow::countersAfterARestartDoNotAddUp()
{
    CannedSite site;
    config->writeRaw("[General]\naddress=" + site.address().toUtf8() + "\nusername=club\n");
    QVERIFY(leavePostsWaiting(3));
    MainWindow window;
    QTRY_COMPARE(site.requests.size(), 3);
    // The posts left over count as received and are named as such, so the figures balance: 3
    // received make 0 rejected, 3 accepted, 0 waiting and 0 held.
    QTRY_COMPARE(countersText(window),
                 QStringLiteral("Documents reçus : 3 dont 3 de la dernière fois · rejetés : 0 · "
                                "acceptés : 3 · en attente : 0 · retenus : 0"));
    QTRY_COMPARE(widget<QLabel>(window, "statusLabel")->text(),
                 QStringLiteral("Site web : tout est remis"));
}

// The count the question gives follows the posts while it is open; once none waits, the window
// closes as it would have without posts.
void TestMainWindow::quitQuestionKeepsAStaleCount()
{
    CannedSite site;
    // The site takes requests but keeps its answers back, so the test decides when a post counts
    // as delivered.
    site.holding = true;
    config->writeRaw("[General]\naddress=" + site.address().toUtf8() + "\nusername=club\n");
    QVERIFY(leavePostsWaiting(2));
    MainWindow window;
    window.show();
    // One request although two posts wait: the next leaves after the answer to the one before.
    QTRY_COMPARE(site.requests.size(), 1);
    QVERIFY(!window.close());
    QTRY_COMPARE(openPanels(window).size(), 1);
    const auto question = [&window] {
        const QList<DialogBox *> open = openPanels(window);
        return open.isEmpty() ? QString()
                              : open.first()->findChild<QLabel *>(QStringLiteral("label"))->text();
    };
    QCOMPARE(question(), QStringLiteral("2 envois n'ont pas encore été remis au site. Ils "
                                        "partiront au prochain démarrage. Quitter quand même ?"));

    // Holding is switched on again before the event loop runs, so the second post, which leaves
    // once the first is answered, is held as well and the count stops at 1.
    site.answerHeld();
    site.holding = true;
    // The open question rewrites itself, from the plural for 2 to the singular for 1.
    QTRY_COMPARE(question(), QStringLiteral("1 envoi n'a pas encore été remis au site. Il partira "
                                            "au prochain démarrage. Quitter quand même ?"));
    // With this answer nothing waits any more: the question goes and the window closes without a
    // button being pressed.
    site.answerHeld();
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(openPanels(window).isEmpty());
}

void TestMainWindow::enterLeavesTheFocusedButtonUnpressed()
{
    MainWindow window;
    window.show();
    window.activateWindow();
    // Keys reach the focused widget of an active window only, so the activation is awaited before
    // the focus is set.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    widget<QPushButton>(window, "displayEventButton")->setFocus(Qt::TabFocusReason);
    // In a plain main window Space presses a focused button by default and Enter does not, so this
    // works only if the window provides for it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Pressed: with nothing filled in, it says what is missing.
    QTRY_VERIFY(widget<QPlainTextEdit>(window, "plainTextEdit")
                    ->toPlainText()
                    .contains(QStringLiteral("L'évènement n'est pas publié : manque")));
}

void TestMainWindow::screenReaderFindsNamelessControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spoken");

    QTest::newRow("identifier") << "usernameEdit"
                                << "Identifiant";
    QTest::newRow("password") << "passwordEdit"
                              << "Mot de passe";
    QTest::newRow("event name") << "nameEdit"
                                << "Nom";
    QTest::newRow("date") << "dateEdit"
                          << "Date";
    // The spaces that pad the button's visible text must not be part of the spoken name.
    QTest::newRow("padded button") << "displayEventButton"
                                   << "Afficher";
    // Nor may the ampersand that marks the mnemonic be heard.
    QTest::newRow("button with a mnemonic") << "connectButton"
                                            << "Connecter";
    // A picture has no text of its own, so its name has to tell the state it shows; these are the
    // states before any contact.
    QTest::newRow("server's picture") << "labelKESTROConnect"
                                      << "Serveur KESTRO non connecté";
    QTest::newRow("site's picture") << "LabelInternetConnect"
                                    << "Site web pas encore contacté";
}

void TestMainWindow::screenReaderFindsNamelessControls()
{
    QFETCH(QString, name);
    QFETCH(QString, spoken);
    MainWindow window;
    window.show();
    // Looked up as a plain widget, since the rows mix fields, buttons and labels.
    QWidget *control = window.findChild<QWidget *>(name);
    QVERIFY(control);
    // The interface belongs to Qt's accessibility cache and is not deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), spoken);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
