/*
 * Runs the whole path of a result: documents sent by the simulator reach a real MainWindow, which
 * posts them to the results-site double, and the double's request log is read back. A test calls
 * startSite(), then openWindow() with the address found there, then either relay() or clicks in
 * the window. Outcomes are checked from two sides, through siteRequests() for what the site
 * received and through log(), showsPass() and the recorded panels for what the user sees. Both
 * programs work on files in a temporary directory made anew for each test.
 */
#include "mainwindow/mainwindow.h"
#include "messagecapture.h"
#include "panelcloser.h"
#include "settings/passwordstore.h"
#include "storedpassword.h"
#include "testconfig.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

// The relay end to end: the scoring-server simulator, the application's real window and the
// results-site double, all on loopback.
namespace {

// The account written for the site double and typed into the window. The password holds characters
// that have a meaning in form data and URLs (&, =, +, %, #), a space and accented letters, so a
// missing or doubled encoding changes it.
const QString identifier = QStringLiteral("tireur");
const QString password = QStringLiteral("P&ss=+%#é à");

// A peer program of the tests, stopped with the test.
class Peer
{
public:
    ~Peer()
    {
        // A polite stop gets five seconds before the process is killed. The last wait lets a
        // killed process be collected before the QProcess member is destroyed.
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    // Starts the program and returns the first line of its standard output.
    QString start(const QString &program, const QStringList &arguments)
    {
        // Error output passes through to the test's own, which leaves standard output to the line
        // that start() returns.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(KESTRO_TOOLS_DIR "/") + program, arguments);
        if (!process.waitForStarted(5000))
            return QString();
        // Waits until a full line has arrived. It gives up when ten seconds pass without new
        // output or when the process ends, and then returns what there is, possibly an empty
        // string.
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }

private:
    QProcess process;
};

// Listening without a port number lets the system choose a free one. The probe closes on return,
// which releases the port for the program that is given the number.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

struct Request
{
    QString path;
    // Field names in the order received, repeats included. The map below sorts by name and keeps
    // the last value of a repeated one, so order and duplicates can be checked only here.
    QStringList names;
    QMap<QString, QString> fields;
};

} // namespace

class TestRelay : public QObject
{
    Q_OBJECT
public slots:
    // QDesktopServices calls this by its name through the meta-object system, so it has to remain
    // a slot with a QUrl argument.
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void documentsOfKnownKindsReachTheirEndpointsOnceInOrder();
    void numberAndKeyTextsArriveByteForByte_data();
    void numberAndKeyTextsArriveByteForByte();
    void repliesAreReportedByStatus_data();
    void repliesAreReportedByStatus();
    void publishAndWithdrawSendTheEventFields();
    void uploadPageOpensThroughAPrivateFileWithExactQueryValues();

private:
    // Starts the results-site double with extra options and points the window at it.
    void startSite(const QStringList &options = {});
    void openWindow(const QString &address);
    // Has the scoring-server simulator send these documents, as written, to the window.
    void relay(const QByteArrayList &documents, const QStringList &options);
    // Reads the site's log file again at each call, so it can be polled while requests are still
    // coming in.
    QList<Request> siteRequests() const;
    QStringList log() const;
    bool showsPass() const;

    // Members are destroyed in reverse order, which matches cleanup(): the simulator goes first,
    // the window before the site, and the directory after the programs that use it.
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<Peer> site;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<PanelCloser> panels;
    std::unique_ptr<Peer> simulator;
    QString siteAddress;
    // Collects across tests, so a test that counts entries clears it first.
    QList<QUrl> openedUrls;
};

void TestRelay::initTestCase()
{
    config = std::make_unique<TestConfig>();
    forgetStoredPassword();
    // From here on, opening a file URL lands in openUrl() and no browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
}

void TestRelay::init()
{
    config->reset();
    // The previous directory is deleted by this assignment, after cleanup() has stopped the
    // programs that used it.
    files = std::make_unique<QTemporaryDir>();
    QFile accounts(files->filePath(QStringLiteral("accounts.json")));
    QVERIFY(accounts.open(QIODevice::WriteOnly));
    // One account in the form identifier to password. The file is closed at the end of init(),
    // before startSite() passes its path on.
    accounts.write(QJsonDocument(QJsonObject{{identifier, password}}).toJson());
}

void TestRelay::cleanup()
{
    // The sender stops first, so no new documents arrive while the window is taken down. The site
    // outlives the window that may still be talking to it.
    simulator.reset();
    panels.reset();
    window.reset();
    site.reset();
}

void TestRelay::startSite(const QStringList &options)
{
    site = std::make_unique<Peer>();
    const QString banner = site->start(
        QStringLiteral("kestro-results-site"),
        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--accounts"),
                    files->filePath(QStringLiteral("accounts.json")), QStringLiteral("--log"),
                    files->filePath(QStringLiteral("site.jsonl"))} +
            options);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)")).match(banner);
    QVERIFY2(match.hasMatch(), qPrintable(banner));
    // The address has no trailing slash, so a test can append a path such as /hide.php directly.
    siteAddress = match.captured(1);
}

void TestRelay::openWindow(const QString &address)
{
    // The settings must be in place before the window is constructed, so that it starts with this
    // address and identifier.
    config->writeRaw("[General]\naddress=" + address.toUtf8() +
                     "\nusername=" + identifier.toUtf8() + "\n");
    window = std::make_unique<MainWindow>();
    // The keyring's answer would replace a password typed before it.
    QSignalSpy passwordRead(window->findChild<PasswordStore *>(), &PasswordStore::readFinished);
    // No event loop runs between the construction of the window and this wait, so an answer
    // delivered through the loop cannot slip past the spy.
    QVERIFY(passwordRead.wait(5000));
    window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
    window->show();
    panels = std::make_unique<PanelCloser>(window.get());
}

// Needs an open window. It returns after the click on connect, while documents may still be on
// their way, so callers poll for the outcome.
void TestRelay::relay(const QByteArrayList &documents, const QStringList &options)
{
    QFile sent(files->filePath(QStringLiteral("documents.jsonl")));
    QVERIFY(sent.open(QIODevice::WriteOnly));
    sent.write(documents.join('\n') + '\n');
    // Closing flushes the file, so the simulator finds all the documents when it starts.
    sent.close();

    simulator = std::make_unique<Peer>();
    const QString banner = simulator->start(
        QStringLiteral("kestro-scoring-sim"),
        QStringList{QStringLiteral("--port"), QString::number(freePort()), QStringLiteral("--file"),
                    sent.fileName(), QStringLiteral("--rate"), QStringLiteral("20"),
                    QStringLiteral("--announce-interval"), QStringLiteral("100")} +
            options);
    QVERIFY2(!banner.isEmpty(), "the simulator did not start");
    auto *label = window->findChild<QLabel *>(QStringLiteral("labelKESTRO"));
    // The button is pressed only after the window reports that it has detected the simulator, as a
    // user would do.
    QTRY_COMPARE(label->text(), QStringLiteral("Détecté"));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("connectButton")),
                      Qt::LeftButton);
}

QList<Request> TestRelay::siteRequests() const
{
    QList<Request> requests;
    QFile file(files->filePath(QStringLiteral("site.jsonl")));
    // Until the site has created its log there are simply no requests. Polling callers rely on
    // this being an empty list and not an error.
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        // Skips the empty piece after the last line feed. A line caught half written does not
        // parse either, so it is left out now and counted at a later call.
        if (entry.isEmpty())
            continue;
        Request request{entry.value(QLatin1String("path")).toString(), {}, {}};
        for (const QJsonValue &field : entry.value(QLatin1String("fields")).toArray()) {
            const QString name = field.toObject().value(QLatin1String("name")).toString();
            request.names.append(name);
            request.fields.insert(name, field.toObject().value(QLatin1String("value")).toString());
        }
        requests.append(request);
    }
    return requests;
}

QStringList TestRelay::log() const
{
    QStringList lines;
    const QString text =
        window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))->toPlainText();
    // Drops the first 13 characters of each log line, so the tests compare just the text behind
    // that prefix.
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append(line.mid(13));
    return lines;
}

bool TestRelay::showsPass() const
{
    // Compared as images, because QPixmap has no comparison by content.
    return window->findChild<QLabel *>(QStringLiteral("LabelInternetConnect"))
               ->pixmap()
               .toImage() == QPixmap(QStringLiteral(":/pass.png")).toImage();
}

void TestRelay::documentsOfKnownKindsReachTheirEndpointsOnceInOrder()
{
    const QByteArrayList documents = {
        R"({"dataType":"ranking","series":1,"rows":[{"rank":1,"name":"Hélène Lefèvre","club":"Tir & Co = 1+1","score":98.5}]})",
        R"({"dataType":"position","lane":3,"name":"Zoë Ça%va #2"})",
        R"({"dataType":"Ranking","series":2})",
        R"({"dataType":"matches","matches":[{"a":"Éric","b":"Noël"}]})",
        R"([{"dataType":"ranking"}])",
        R"({"series":3})",
        R"({"dataType":"positions"})",
        R"({"dataType":"ranking","series":2,"rows":[]})",
    };
    // Indexes into the list above. The others are refused: 2 has a capital in its type, 4 is an
    // array, 5 has no type and 6 says "positions" where "position" is the known word.
    const QList<int> forwarded = {0, 1, 3, 7};
    const QMap<QString, QList<int>> expectedByPath = {
        {QStringLiteral("/updateranking.php"), {0, 7}},
        {QStringLiteral("/updatepositions.php"), {1}},
        {QStringLiteral("/updatematches.php"), {3}}};

    // Created before the window, so that messages from its start-up are searched for the password
    // as well.
    MessageCapture capture;
    startSite();
    openWindow(siteAddress);
    // Small chunks split documents across reads, and the other options add line feeds and
    // malformed input between them. The window has to put the pieces together again.
    relay(documents,
          {QStringLiteral("--chunk"), QStringLiteral("7"), QStringLiteral("--line-feeds"),
           QStringLiteral("--malformed-every"), QStringLiteral("2")});
    QTRY_COMPARE_WITH_TIMEOUT(siteRequests().size(), forwarded.size(), 20000);
    // Every known document has been answered once all of them have reached the site.
    QTRY_COMPARE(log().count(QStringLiteral("Réponse du site web KESTRO: OK")), forwarded.size());

    QMap<QString, QList<int>> receivedByPath;
    for (const Request &request : siteRequests()) {
        const QByteArray data = request.fields.value(QStringLiteral("data")).toUtf8();
        // indexOf() gives -1 for a text that differs from what was sent, so the comparison with
        // the expected map also catches altered bytes. Order is checked within each path; the map
        // does not record the order between paths.
        receivedByPath[request.path].append(int(documents.indexOf(data)));
        QCOMPARE(request.names, (QStringList{QStringLiteral("username"), QStringLiteral("password"),
                                             QStringLiteral("data")}));
        QCOMPARE(request.fields.value(QStringLiteral("username")), identifier);
        QCOMPARE(request.fields.value(QStringLiteral("password")), password);
    }
    QCOMPARE(receivedByPath, expectedByPath);
    QCOMPARE(log().count(QStringLiteral("Envoi des données sur internet...")), forwarded.size());
    // One message each for documents 2, 4, 5 and 6. What the malformed option adds must not raise
    // this count.
    QCOMPARE(capture.count(QStringLiteral("DEBUG Unknown document type")), 4);
    QVERIFY(showsPass());
    QVERIFY(panels->seen.isEmpty());
    // The password must appear neither in the debug messages nor in the log that the user sees.
    for (const QString &line : capture.lines() + log())
        QVERIFY2(!line.contains(password), qPrintable(line));
}

// Texts that parsing into a JSON object and writing it out again would change. They show that the
// window forwards the original characters and removes nothing but white space between tokens.
void TestRelay::numberAndKeyTextsArriveByteForByte_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");

    const auto same = [](const char *name, const QByteArray &text) {
        QTest::newRow(name) << text << text;
    };
    // A double holds integers exactly up to 2^53, about 9.0e15, so these 20 digits would come back
    // rounded.
    same("20-digit integer", R"({"dataType":"ranking","id":12345678901234567890})");
    same("decimals keep their zeros", R"({"dataType":"ranking","score":100.0,"total":104.70})");
    // The largest double is about 1.8e308, so 1e400 has no finite value, and -0 could lose its
    // sign.
    same("number beyond a double", R"({"dataType":"ranking","x":1e400,"y":-0})");
    // QJsonObject sorts its keys, which would put "a" before "z".
    same("keys keep their order", R"({"z":1,"dataType":"position","a":2,"m":3})");
    same("repeated keys stay", R"({"dataType":"matches","a":1,"a":2})");
    same("escapes stay", R"({"dataType":"matches","name":"\u00c9ric \"le\" T\/Z"})");
    // The spaces, the tab and the carriage return between tokens disappear, while the string " a
    // b " keeps its four spaces.
    QTest::newRow("white space between tokens goes")
        << QByteArray("{ \"dataType\" :\t\"ranking\" ,\r \"rows\" : [ 1 , 2 ], \"n\": \" a  b \" }")
        << QByteArray(R"({"dataType":"ranking","rows":[1,2],"n":" a  b "})");
}

void TestRelay::numberAndKeyTextsArriveByteForByte()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);

    startSite();
    openWindow(siteAddress);
    relay({sent}, {QStringLiteral("--chunk"), QStringLiteral("5"), QStringLiteral("--line-feeds")});
    QTRY_COMPARE_WITH_TIMEOUT(siteRequests().size(), 1, 20000);
    QCOMPARE(siteRequests().first().fields.value(QStringLiteral("data")).toUtf8(), received);
}

// Each row gives the site's behaviour and the credentials typed, then the log line, the picture
// and the panel expected. An empty panel text means that no panel may appear.
void TestRelay::repliesAreReportedByStatus_data()
{
    QTest::addColumn<QStringList>("siteOptions");
    QTest::addColumn<bool>("siteRuns");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("panel");

    // What the status line knows, not a lost internet.
    const QString noAnswer = QStringLiteral(
        "Le site web KESTRO ne répond pas (%0) : les envois attendent et seront refaits.");
    const QString noAnswerLine = QStringLiteral(
        "Les données n'ont pas été postées : le site web KESTRO ne répond pas (%0).");

    QTest::newRow("200") << QStringList() << true << identifier << password
                         << "Réponse du site web KESTRO: OK" << true << QString();
    QTest::newRow("401 wrong password")
        << QStringList() << true << identifier << "faux"
        << "Mauvais mot de passe !" << false
        << "Vous n'êtes pas autorisés à poster sous cet identifiant ou le mot de passe n'est pas "
           "valide.";
    // %1 stays in the expected line as a marker, because the site's port is known only once the
    // test has started it.
    QTest::newRow("404 unknown identifier")
        << QStringList() << true << "inconnu" << password
        << "Impossible de trouver l'URL %1/hide.php" << false
        << "Le serveur web ne connait pas l'identifiant inconnu";
    QTest::newRow("500 is a failing site")
        << QStringList{QStringLiteral("--mode"), QStringLiteral("error500")} << true << identifier
        << password << "Réponse du site web KESTRO: 500" << false
        << "Le site web KESTRO répond en erreur 500 : les envois sont gardés et seront refaits.";
    const QString refused = QStringLiteral("connexion refusée");
    QTest::newRow("no server") << QStringList() << false << identifier << password
                               << noAnswerLine.arg(refused) << false << noAnswer.arg(refused);
    const QString silent = QStringLiteral("pas de réponse en 30 s");
    // This row takes about 30 seconds, since it waits for the time-out named in the message.
    QTest::newRow("no answer ends at the time-out")
        << QStringList{QStringLiteral("--mode"), QStringLiteral("silent")} << true << identifier
        << password << noAnswerLine.arg(silent) << false << noAnswer.arg(silent);
}

void TestRelay::repliesAreReportedByStatus()
{
    QFETCH(QStringList, siteOptions);
    QFETCH(bool, siteRuns);
    QFETCH(QString, user);
    QFETCH(QString, secret);
    QFETCH(QString, line);
    QFETCH(bool, pass);
    QFETCH(QString, panel);

    startSite(siteOptions);
    // The site is started even for the row without a server, because that yields an address.
    // Stopping it leaves a port where nothing listens, so the connection is refused.
    if (!siteRuns)
        site.reset();
    openWindow(siteAddress);
    window->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(user);
    window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(secret);
    // Start from the other picture, so that the reply is what sets it.
    window->findChild<QLabel *>(QStringLiteral("LabelInternetConnect"))
        ->setPixmap(QPixmap(pass ? QStringLiteral(":/fail.png") : QStringLiteral(":/pass.png")));

    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("resetEventButton")),
                      Qt::LeftButton);
    // arg() is called only where there is a marker, as Qt prints a warning for an argument without
    // one.
    const QString expected = line.contains(QLatin1String("%1")) ? line.arg(siteAddress) : line;
    // Forty seconds leave a margin over the 30-second time-out of the silent site.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(expected), 40000);
    QCOMPARE(showsPass(), pass);
    if (panel.isEmpty()) {
        QVERIFY(panels->seen.isEmpty());
    } else {
        // The panel may come after the log line, hence the polling. The comparison is with the
        // whole list, so a second panel fails as well.
        QTRY_COMPARE(panels->seen, QStringList{panel});
    }
}

void TestRelay::publishAndWithdrawSendTheEventFields()
{
    startSite();
    openWindow(siteAddress);
    window->findChild<QLineEdit *>(QStringLiteral("nameEdit"))
        ->setText(QStringLiteral("Grand Prix d'Été & Coupe"));
    // A date to come: one past would be asked about first.
    const QDate date = QDate::currentDate().addDays(10);
    window->findChild<QDateEdit *>(QStringLiteral("dateEdit"))->setDate(date);
    // These are indexes, not times: entry 9 is hour 09 and entry 2 is minute 30, as the 09:30:00
    // expected below shows.
    window->findChild<QComboBox *>(QStringLiteral("hourCombo"))->setCurrentIndex(9);
    window->findChild<QComboBox *>(QStringLiteral("minuteCombo"))->setCurrentIndex(2);

    // Pressed in a row, the requests reach the site in the order of the presses.
    for (const char *button : {"displayEventButton", "updateButton", "resetEventButton"})
        QTest::mouseClick(window->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    // Three positive replies mean that the site has handled the requests, so its log can be read
    // without more polling.
    QTRY_COMPARE(log().count(QStringLiteral("Réponse du site web KESTRO: OK")), 3);
    QCOMPARE(siteRequests().size(), 3);

    const QList<Request> requests = siteRequests();
    // The first two presses, display and update, send the same request, so both are checked
    // against the same fields.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(requests.at(i).path, QStringLiteral("/show.php"));
        QCOMPARE(requests.at(i).names,
                 (QStringList{QStringLiteral("username"), QStringLiteral("password"),
                              QStringLiteral("eventname"), QStringLiteral("eventdate")}));
        QCOMPARE(requests.at(i).fields.value(QStringLiteral("password")), password);
        QCOMPARE(requests.at(i).fields.value(QStringLiteral("eventname")),
                 QStringLiteral("Grand Prix d'Été & Coupe"));
        QCOMPARE(requests.at(i).fields.value(QStringLiteral("eventdate")),
                 date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 09:30:00"));
    }
    QCOMPARE(requests.at(2).path, QStringLiteral("/hide.php"));
    // A withdrawal carries the credentials alone, without event name or date.
    QCOMPARE(requests.at(2).names,
             (QStringList{QStringLiteral("username"), QStringLiteral("password")}));
    QCOMPARE(log().count(QStringLiteral("Demande au site web KESTRO: Afficher évènement...")), 2);
    QCOMPARE(log().count(QStringLiteral("Demande au site web KESTRO: Effacer évènement...")), 1);

    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("eventname")).toString(),
             QStringLiteral("Grand Prix d'Été & Coupe"));
    // The stored value is the index of the combo box entry, 2, and not the minute 30.
    QCOMPARE(settings.value(QStringLiteral("minute")).toInt(), 2);
}

// The page takes the password in its query: the browser gets a file of the user's alone that
// forwards it there, so that no command line shows the password.
void TestRelay::uploadPageOpensThroughAPrivateFileWithExactQueryValues()
{
    // No site is started, as this test looks at the opened file and sends no request.
    openWindow(QStringLiteral("http://127.0.0.1:1"));
    openedUrls.clear();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("postPDF")), Qt::LeftButton);
    QCOMPARE(openedUrls.size(), 1);
    const QUrl opened = openedUrls.first();
    QVERIFY2(opened.isLocalFile() && !opened.hasQuery(), qPrintable(opened.toString()));
    QFile page(opened.toLocalFile());
    // Masks out reading and writing by the owner and the current user. Any bit left over, such as
    // read access for the group or others, fails the test.
    QCOMPARE(page.permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch href = QRegularExpression(QStringLiteral("href=\"([^\"]*)\""))
                                             .match(QString::fromUtf8(page.readAll()));
    QVERIFY(href.hasMatch());
    // The link stands in an HTML attribute, where & is written as &amp;. It has to be turned back
    // before the text can be parsed as a URL.
    const QUrl url(href.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    QCOMPARE(url.toString(QUrl::RemoveQuery), QStringLiteral("http://127.0.0.1:1/uploadpdf.php"));
    const QUrlQuery query(url);
    // An unescaped & in the password would split it after "P" and make a third item of the rest.
    QCOMPARE(query.queryItems().size(), 2);
    QCOMPARE(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), identifier);
    QCOMPARE(query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded), password);
    // An empty result means that no log line mentions the upload page, and the next check does the
    // same for the password.
    QCOMPARE(log().filter(QStringLiteral("La page d'envoi des feuilles de scores")), QStringList());
    QCOMPARE(log().filter(password), QStringList());

    // The file holds the password, so it must disappear along with the window that wrote it.
    window.reset();
    QVERIFY(!QFile::exists(opened.toLocalFile()));
}

QTEST_MAIN(TestRelay)
#include "tst_relay.moc"
