/*
 * Plays a faulty results site against a real relay and compares what the relay tells with the
 * texts expected. The tests are data-driven: a row gives the site's replies and the state, status
 * line and alert they should lead to. The relay runs on its own through the rig, so the tests wait
 * for its state to change before they read the counters, alerts and log that follow from it. Once
 * the failure has been told, the test mends the site or the credentials, or just waits, and
 * everything must return to normal.
 */
#include "cannedsite.h"
#include "delivery/siteprotocol.h"
#include "loopbackpeers.h"
#include "relay/statusline.h"
#include "relayrig.h"
#include "testconfig.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

#include <memory>

// What ends the episode: the site started again, nothing (it mends by itself), or the user.
enum class Mend { SiteBack, Nothing, Password, Identifier };
// Test columns keep their values in the meta-type system, so an enum used as a column type is
// declared to it.
Q_DECLARE_METATYPE(Mend)
Q_DECLARE_METATYPE(RelayState::Site)

// An episode of the results site, from its first failure to its end, as the relay tells it: its
// state, the status line, one alert that is cleared by itself, the counters and the log.
class TestEpisodes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void episodeIsToldOnceAndEndsByItself_data();
    void episodeIsToldOnceAndEndsByItself();
    void onlyTheFailingPageIsBlamedWhileTheOthersAnswer_data();
    void onlyTheFailingPageIsBlamedWhileTheOthersAnswer();

private:
    // The alerts open, by their texts.
    QStringList openAlerts() const;
    QString siteLine() const;

    // Built once for the whole run and lent to each rig. It is declared before the rig so that it
    // is destroyed after it.
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<RelayRig> rig;
};

void TestEpisodes::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

// Qt Test calls this before each data row, so the log, the counters and the alerts raised start
// from nothing. The exact counts in the tests depend on it.
void TestEpisodes::init()
{
    rig = std::make_unique<RelayRig>(*config);
}

void TestEpisodes::cleanup()
{
    rig.reset();
}

QStringList TestEpisodes::openAlerts() const
{
    // Only alerts still open are listed here. Those already cleared still count in rig->raised,
    // which is why the tests read both.
    QStringList texts;
    for (const auto &alert : rig->open)
        texts.append(alert.second);
    return texts;
}

// The line is worked out for the present moment, so its countdown can differ from one call to the
// next. The tests match it with \d+ rather than with a fixed number of seconds.
QString TestEpisodes::siteLine() const
{
    return StatusLine::site(rig->state(), QDateTime::currentDateTime());
}

void TestEpisodes::episodeIsToldOnceAndEndsByItself_data()
{
    // These replies are used up one by one, after which the site answers normally. Rows with
    // Mend::Nothing rely on that to recover.
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<bool>("down");
    QTest::addColumn<Mend>("mend");
    QTest::addColumn<RelayState::Site>("site");
    // A regular expression, matched against the whole line: literal parentheses have to be
    // escaped.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("alert");

    using Site = RelayState::Site;
    const QString noAnswer = QStringLiteral(
        "Le site web KESTRO ne répond pas (%0) : les envois attendent et seront refaits.");
    const QString failing = QStringLiteral(
        "Le site web KESTRO répond en erreur %0 : les envois sont gardés et seront refaits.");
    QTest::newRow("no answer")
        << QByteArrayList() << true << Mend::SiteBack << Site::Unreachable
        << "Site web injoignable depuis .* \\(connexion refusée\\) : 1 envoi en attente, nouvel "
           "essai dans \\d+ s"
        << noAnswer.arg(QStringLiteral("connexion refusée"));
    // The header promises 100 bytes and only 3 come. In spite of its 200 status, such a reply
    // counts as no answer.
    QTest::newRow("reply cut short")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"} << false
        << Mend::Nothing << Site::Unreachable
        << "Site web injoignable depuis .* \\(réponse interrompue\\) : 1 envoi en attente, "
           "nouvel essai dans \\d+ s"
        << noAnswer.arg(QStringLiteral("réponse interrompue"));
    // The body has two lines so that the test can check that the second, "suite", stays out of the
    // log.
    QTest::newRow("500")
        << QByteArrayList{CannedSite::reply("500 Internal Server Error", "<p>Erreur</p>\nsuite")}
        << false << Mend::Nothing << Site::Failing
        << "Site web en erreur 500 depuis .* : 1 envoi en attente, nouvel essai dans \\d+ s"
        << failing.arg(500);
    // Two failures in a row make one episode: the second must add neither an alert nor a log line.
    QTest::newRow("503 twice then 200")
        << QByteArrayList{CannedSite::reply("503 Service Unavailable", ""),
                          CannedSite::reply("503 Service Unavailable", "")}
        << false << Mend::Nothing << Site::Failing
        << "Site web en erreur 503 depuis .* : 1 envoi en attente, nouvel essai dans \\d+ s"
        << failing.arg(503);
    QTest::newRow("401 then the right password")
        << QByteArrayList{CannedSite::reply("401 Unauthorized", "Refus")} << false << Mend::Password
        << Site::Refusing << "Le site web refuse l'identifiant ou le mot de passe : 1 envoi retenu"
        << QStringLiteral("Vous n'êtes pas autorisés à poster sous cet identifiant ou le mot "
                          "de passe n'est pas valide.");
    // The alert ends with the identifier given to start(), so "club" must be the same in both
    // places.
    QTest::newRow("404 then the right identifier")
        << QByteArrayList{CannedSite::reply("404 Not Found", "")} << false << Mend::Identifier
        << Site::Refusing << "Le site web refuse l'identifiant ou le mot de passe : 1 envoi retenu"
        << QStringLiteral("Le serveur web ne connait pas l'identifiant club");
}

void TestEpisodes::episodeIsToldOnceAndEndsByItself()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(bool, down);
    QFETCH(Mend, mend);
    QFETCH(RelayState::Site, site);
    QFETCH(QString, status);
    QFETCH(QString, alert);

    CannedSite canned;
    canned.responses = replies;
    // Read before close(), because a closed server no longer has a port, and the site must come
    // back on the same one.
    const quint16 port = canned.serverPort();
    if (down)
        canned.close();
    rig->start(QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("club"), QString());
    // Waits until the relay has found nothing left to send, so that the single envoi counted below
    // is the one made by withdraw().
    QTRY_VERIFY(!rig->log.filter(QStringLiteral("Aucun envoi n'attendait")).isEmpty());
    QCOMPARE(siteLine(), QStringLiteral("Site web : pas encore contacté"));

    rig->relay->withdraw();
    QTRY_COMPARE(rig->state().site, site);
    QTRY_COMPARE(openAlerts(), QStringList{alert});
    QVERIFY2(QRegularExpression(QLatin1Char('^') + status + QLatin1Char('$'))
                 .match(siteLine())
                 .hasMatch(),
             qPrintable(siteLine()));
    // A refused envoi is counted twice: it is still waiting (1) and also refused (1). After any
    // other failure it is only waiting.
    const bool held = site == RelayState::Site::Refusing;
    QCOMPARE(rig->state().waiting, 1);
    QCOMPARE(rig->state().refused, held ? 1 : 0);

    switch (mend) {
    case Mend::SiteBack:
        // The relay still holds the address given at the start, so only this port lets its next
        // try succeed.
        QVERIFY(canned.listen(QHostAddress::LocalHost, port));
        break;
    case Mend::Nothing:
        break;
    case Mend::Password:
        rig->relay->setCredentials(QStringLiteral("club"), QStringLiteral("corrigé"));
        rig->relay->confirmCredentials();
        break;
    case Mend::Identifier:
        rig->relay->setCredentials(QStringLiteral("corrigé"), QString());
        rig->relay->confirmCredentials();
        break;
    }

    // Longer than the usual wait, because the relay tries again at its own pace, and the row with
    // two 503 replies needs two more tries.
    QTRY_COMPARE_WITH_TIMEOUT(rig->state().site, RelayState::Site::Answering, 10000);
    QTRY_VERIFY(openAlerts().isEmpty());
    // Counts cleared alerts too, so 1 here proves that the repeated failures raised no second one.
    QCOMPARE(rig->raised.size(), 1);
    QCOMPARE(siteLine(), QStringLiteral("Site web : tout est remis"));
    QCOMPARE(rig->state().waiting, 0);
    QCOMPARE(rig->state().refused, 0);
    QTRY_COMPARE(rig->log
                     .filter(QStringLiteral("Le site web KESTRO répond à nouveau : 1 envoi en "
                                            "attente a été remis."))
                     .size(),
                 1);
    // The site's page is told by its first line, once, however many times it was sent again.
    QVERIFY(rig->log.filter(QStringLiteral("suite")).isEmpty());
    // The prefix "50" matches both 500 and 503. Refusals and missing answers must log no such
    // line, hence 0 for them.
    QCOMPARE(rig->log.filter(QStringLiteral("Réponse du site web KESTRO: 50")).size(),
             site == RelayState::Site::Failing ? 1 : 0);
}

void TestEpisodes::onlyTheFailingPageIsBlamedWhileTheOthersAnswer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<RelayState::Site>("site");
    // The words expected in the parentheses of the status line when one page alone is blamed.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("alert");

    QTest::newRow("503") << CannedSite::reply("503 Service Unavailable", "")
                         << RelayState::Site::Failing << QStringLiteral("erreur 503")
                         << QStringLiteral("Le site web KESTRO répond en erreur 503 : les envois "
                                           "sont gardés et seront refaits.");
    QTest::newRow("reply cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")
        << RelayState::Site::Unreachable << QStringLiteral("réponse interrompue")
        << QStringLiteral("Le site web KESTRO ne répond pas (réponse interrompue) : les envois "
                          "attendent et seront refaits.");
}

// The rankings' page fails while the positions' answers: the status line, the log and the alert
// name the rankings alone, until they pass again.
void TestEpisodes::onlyTheFailingPageIsBlamedWhileTheOthersAnswer()
{
    QFETCH(QByteArray, reply);
    QFETCH(RelayState::Site, site);
    QFETCH(QString, cause);
    QFETCH(QString, alert);

    const QByteArray rankings = SiteProtocol::pathFor(QStringLiteral("ranking")).toUtf8();
    CannedSite canned;
    // Unlike the list of replies in the other test, a reply set for a path is served until it is
    // removed, so each new try of the rankings fails too. The positions have no entry and are
    // accepted.
    canned.responseOf.insert(rankings, reply);
    rig->start(canned.address(), QStringLiteral("club"), QString());
    QCOMPARE(siteLine(), QStringLiteral("Site web : pas encore contacté"));
    ScoringPeer server;
    rig->relay->setServerAddress(QStringLiteral("127.0.0.1"), server.serverPort());
    rig->relay->connectToServer();
    // The client pointer is set only once the relay has connected, and the documents are written
    // through it.
    QTRY_VERIFY(server.client);

    // Nothing else has answered yet: the site as a whole is blamed.
    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("ranking")}}));
    QTRY_COMPARE(rig->state().site, site);
    QVERIFY(rig->state().failingLines.isEmpty());
    QVERIFY(!siteLine().contains(QStringLiteral("ne passent plus")));
    QTRY_COMPARE(openAlerts(), QStringList{alert});

    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("position")}}));
    // One accepted document is enough to narrow the blame to the rankings' path. The site's state
    // stays as it was, since the rankings still fail.
    QTRY_COMPARE(rig->state().failingLines, QStringList{QString::fromUtf8(rankings)});
    QCOMPARE(rig->state().site, site);
    QCOMPARE(rig->state().accepted, 1);
    // Taken from the state and not from the clock, so a change of minute during the test cannot
    // break the comparison.
    const QString since = rig->state().failingLinesSince.toString(QStringLiteral("HH:mm"));
    QVERIFY2(QRegularExpression(QStringLiteral("^Site web : les classements ne passent plus "
                                               "depuis %1 \\(%2\\) : 1 envoi en attente, "
                                               "nouvel essai dans \\d+ s$")
                                    .arg(since, QRegularExpression::escape(cause)))
                 .match(siteLine())
                 .hasMatch(),
             qPrintable(siteLine()));
    const QString blamed = QStringLiteral("Le site web KESTRO répond, mais les classements ne "
                                          "passent plus depuis %1 : ces envois sont gardés et "
                                          "seront refaits.")
                               .arg(since);
    // The list must hold this alert alone: the one blaming the whole site has been replaced, not
    // kept beside it.
    QTRY_COMPARE(openAlerts(), QStringList{blamed});
    QTRY_COMPARE(rig->log.filter(blamed).size(), 1);

    // Other answers of the positions change nothing of it.
    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("position")}}));
    // Reaching 2 shows that the second positions document has been dealt with. Without this wait,
    // the checks below could pass before it had any effect.
    QTRY_COMPARE(rig->state().accepted, 2);
    QCOMPARE(rig->state().failingLines, QStringList{QString::fromUtf8(rankings)});
    QCOMPARE(openAlerts(), QStringList{blamed});

    // The positions fail as well: the site as a whole is blamed again.
    const QByteArray positions = SiteProtocol::pathFor(QStringLiteral("position")).toUtf8();
    canned.responseOf.insert(positions, reply);
    server.client->write(framed({{QStringLiteral("dataType"), QStringLiteral("position")}}));
    // With both pages failing, no single one is to blame: the list empties and the first alert's
    // text comes back.
    QTRY_VERIFY(rig->state().failingLines.isEmpty());
    QCOMPARE(rig->state().site, site);
    QTRY_COMPARE(openAlerts(), QStringList{alert});
    QVERIFY(!siteLine().contains(QStringLiteral("ne passent plus")));

    // Both paths answer normally from here on, but the two documents kept wait for their next try,
    // hence the long limit.
    canned.responseOf.clear();
    QTRY_COMPARE_WITH_TIMEOUT(rig->state().site, RelayState::Site::Answering, 30000);
    QVERIFY(rig->state().failingLines.isEmpty());
    QCOMPARE(siteLine(), QStringLiteral("Site web : tout est remis"));
    QTRY_VERIFY(openAlerts().isEmpty());
    // Two positions were accepted during the episode, then the ranking and the third positions
    // document after it: 2 + 2 = 4. Each counts once, however many times it was sent.
    QCOMPARE(rig->state().accepted, 4);
}

// Supplies a main() with an event loop but no GUI, which the sockets and the waiting checks need.
// The .moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEpisodes)
#include "tst_episodes.moc"
