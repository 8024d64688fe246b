#include "buildconfig.h"
#include "delivery/formpost.h"
#include "mainwindow/forwardingpage.h"
#include "standinopener.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString identifier = QStringLiteral("club d'Été");
// Holds what could break the page: a quote and a bracket that would end the attribute, a script
// element, an ampersand, %1 that QString::arg would replace, a second "; url=" for the refresh,
// and a letter of two bytes in UTF-8.
const QString password = QStringLiteral("\"><script>x</script> & %1 ' ; url=é");

// The text of an attribute as the browser reads it, or a null string if it holds an ampersand
// that starts no character reference of the escaping: the browser might read one there.
QString attributeValue(const QByteArray &html, const QString &pattern)
{
    const QRegularExpressionMatch match =
        QRegularExpression(pattern).match(QString::fromUtf8(html));
    if (!match.hasMatch())
        return QString();
    const QString raw = match.captured(1);
    const QList<QPair<QString, QString>> references{
        {QStringLiteral("&amp;"), QStringLiteral("&")},
        {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},
        {QStringLiteral("&#39;"), QStringLiteral("'")}};
    QString value;
    // One pass from left to right, in which decoded text is not read again: "&amp;lt;" gives
    // "&lt;", not "<". An escaping done twice therefore shows as a difference.
    for (int i = 0; i < raw.size();) {
        if (raw.at(i) != QLatin1Char('&')) {
            value += raw.at(i++);
            continue;
        }
        bool known = false;
        for (const auto &reference : references) {
            if (raw.mid(i, reference.first.size()) == reference.first) {
                value += reference.second;
                i += reference.first.size();
                known = true;
                break;
            }
        }
        // A bare "&lt=2" ends here, since the table knows "&lt;" with its semicolon and nothing
        // shorter.
        if (!known)
            return QString();
    }
    return value;
}

} // namespace

class TestForwardingPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void addressSurvivesTheHtmlEscaping_data();
    void addressSurvivesTheHtmlEscaping();
    void passwordReachesTheOpenerOnlyInAPrivateFileThatGoes_data();
    void passwordReachesTheOpenerOnlyInAPrivateFileThatGoes();
    void pageNotOpenedWithoutSayingWhy_data();
    void pageNotOpenedWithoutSayingWhy();

private:
    QTemporaryDir runtime;
    std::unique_ptr<StandInOpener> opener;
};

void TestForwardingPage::initTestCase()
{
    QVERIFY(runtime.isValid());
    // QStandardPaths takes its runtime location from this variable, so it has to be set before a
    // page is opened. The real runtime directory of the user stays untouched.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    opener = std::make_unique<StandInOpener>();
}

void TestForwardingPage::addressSurvivesTheHtmlEscaping_data()
{
    QTest::addColumn<QUrl>("target");

    QTest::newRow("upload page, markup and quotes in the password")
        << FormPost::uploadPageUrl(KESTRO_RESULTS_URL, identifier, password);
    QTest::newRow("query names that are character references")
        << QUrl(QStringLiteral("https://resultats.example/p?a=1&lt=2&copy=3&quot=4&amp"));
    // Full encoding leaves apostrophes as they are and turns the double quotes into %22, so the
    // attribute must stand between double quotes.
    QTest::newRow("apostrophes kept by the encoding")
        << QUrl::fromEncoded("https://resultats.example/p?q='x'&r=%22y%22");
}

void TestForwardingPage::addressSurvivesTheHtmlEscaping()
{
    QFETCH(QUrl, target);
    const QString address = target.toString(QUrl::FullyEncoded);
    const QByteArray html = ForwardingPage::html(target);

    QCOMPARE(attributeValue(html, QStringLiteral("<a id=\"target\" href=\"([^\"]*)\"")), address);
    QCOMPARE(attributeValue(html, QStringLiteral("http-equiv=\"refresh\" content=\"([^\"]*)\"")),
             QStringLiteral("0; url=") + address);
    // The page has one script of its own; a second would have come from the password.
    QCOMPARE(html.count("<script"), 1);
    QCOMPARE(html.count("</script>"), 1);
}

void TestForwardingPage::passwordReachesTheOpenerOnlyInAPrivateFileThatGoes_data()
{
    QTest::addColumn<bool>("ownerCloses");

    QTest::newRow("once its time is over") << false;
    QTest::newRow("when the window closes first") << true;
}

void TestForwardingPage::passwordReachesTheOpenerOnlyInAPrivateFileThatGoes()
{
    QFETCH(bool, ownerCloses);
    // The opener keeps the calls of earlier rows, so the new one is found at this index.
    const int callsBefore = opener->calls().size();
    const QUrl target = FormPost::uploadPageUrl(KESTRO_RESULTS_URL, identifier, password);
    auto owner = std::make_unique<QObject>();
    // The pointer turns null when the page is deleted. With an hour to live, the page can go
    // within the test's ten seconds only through its owner; with three seconds, its own timer must
    // do it while the owner still lives.
    QPointer<ForwardingPage> page =
        new ForwardingPage(target, ownerCloses ? std::chrono::milliseconds(1h) : 3s, owner.get());

    QCOMPARE(page->open(), QString());
    QTRY_COMPARE(opener->calls().size(), callsBefore + 1);
    const StandInOpener::Call call = opener->calls().at(callsBefore);
    QCOMPARE(call.arguments.size(), 1);
    const QUrl opened(call.arguments.first());
    QVERIFY(opened.isLocalFile());
    QCOMPARE(QFileInfo(opened.toLocalFile()).path(),
             QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    QVERIFY(!call.arguments.first().contains(QStringLiteral("password")));
    QCOMPARE(call.mode, QByteArray("600"));
    QCOMPARE(call.content, ForwardingPage::html(target));
    // Shows that the password really is in the file, so its absence from the argument means
    // something.
    QVERIFY(call.content.contains(QUrl::toPercentEncoding(password)));

    if (ownerCloses)
        owner.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(opened.toLocalFile()), 10000);
    QTRY_VERIFY(page.isNull());
}

void TestForwardingPage::pageNotOpenedWithoutSayingWhy_data()
{
    QTest::addColumn<QUrl>("target");
    QTest::addColumn<bool>("openerOnPath");
    QTest::addColumn<QString>("failure");

    QTest::newRow("no web address") << QUrl() << true
                                    << "La page d'envoi des feuilles de scores n'est pas ouverte : "
                                       "l'adresse du site web KESTRO n'est pas une adresse web.";
    QTest::newRow("nothing to open the browser")
        << FormPost::uploadPageUrl(KESTRO_RESULTS_URL, identifier, password) << false
        << "Aucun programme du bureau n'a pu ouvrir la page d'envoi des feuilles de scores : "
           "installez le paquet xdg-utils (sudo apt install xdg-utils).";
}

void TestForwardingPage::pageNotOpenedWithoutSayingWhy()
{
    QFETCH(QUrl, target);
    QFETCH(bool, openerOnPath);
    QFETCH(QString, failure);

    const int callsBefore = opener->calls().size();
    // Put back before the comparisons below: a failing QCOMPARE returns at once and would leave
    // the later tests without programs.
    const QByteArray path = qgetenv("PATH");
    // An empty directory as the whole PATH, so that no opener can be found.
    QTemporaryDir noOpener;
    if (!openerOnPath)
        qputenv("PATH", QFile::encodeName(noOpener.path()));
    ForwardingPage page(target, 1h, nullptr);
    const QString said = page.open();
    qputenv("PATH", path);

    QCOMPARE(said, failure);
    QCOMPARE(opener->calls().size(), callsBefore);
}

QTEST_MAIN(TestForwardingPage)
#include "tst_forwardingpage.moc"
