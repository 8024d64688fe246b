/*
 * Feeds SiteEpisodes sequences of delivery outcomes and checks the episode stamped on each, the
 * lines left failing and the mark kept for the backlog. Table rows write outcomes as short texts,
 * which outcomeOf turns into a DeliveryOutcome and the Sending it went with. stamp fills in the
 * outcome it is given, and nameOf turns the episode into a word to compare. One SiteEpisodes lives
 * through a whole row, so each outcome is judged against those before it.
 */
#include "delivery/siteepisodes.h"

#include <QtTest>

namespace {

// One outcome as "path status", then optionally "with X" for the credentials a refusal was sent
// with, or "changed" for a refusal of what has changed since, which goes again at once.
DeliveryOutcome outcomeOf(const QString &text, Sending *sent)
{
    const QStringList words = text.split(QLatin1Char(' '));
    DeliveryOutcome outcome;
    outcome.path = words.at(0);
    outcome.status = words.at(1).toInt();
    outcome.answer = SiteProtocol::answerOf(outcome.status);
    // The disposition comes from the same protocol functions as the answer, so a row need only
    // give the status. isFinal is asked first and wins over stopsLine.
    outcome.disposition = SiteProtocol::isFinal(outcome.answer)     ? DeliveryOutcome::Done
                          : SiteProtocol::stopsLine(outcome.answer) ? DeliveryOutcome::Held
                                                                    : DeliveryOutcome::WillResend;
    *sent = {QStringLiteral("https://site.test"), "username=a&password=1"};
    // Overrides only the disposition: "/show.php 403 changed" keeps status 403 and its answer but
    // is marked WillResend.
    if (words.size() > 2 && words.at(2) == QLatin1String("changed"))
        outcome.disposition = DeliveryOutcome::WillResend;
    // The text was split at spaces, so the credentials must hold none: "/show.php 401 with
    // username=b&password=2" gives exactly four words.
    if (words.size() > 3 && words.at(2) == QLatin1String("with"))
        sent->credentials = words.at(3).toUtf8();
    return outcome;
}

QString nameOf(DeliveryOutcome::Episode episode)
{
    switch (episode) {
    case DeliveryOutcome::Episode::None:
        return QStringLiteral("none");
    case DeliveryOutcome::Episode::Begins:
        return QStringLiteral("begins");
    case DeliveryOutcome::Episode::GoesOn:
        return QStringLiteral("goes on");
    case DeliveryOutcome::Episode::Ends:
        return QStringLiteral("ends");
    }
    // Reached only by a value outside the enumeration; the empty name equals no expected word, so
    // the comparison fails.
    return QString();
}

} // namespace

class TestSiteEpisodes : public QObject
{
    Q_OBJECT

private slots:
    void episodeBeginsOnceAndEndsWithTheLastFailingLine_data();
    void episodeBeginsOnceAndEndsWithTheLastFailingLine();
    void backlogCountsTheAcceptedPostsThatWaited();
};

void TestSiteEpisodes::episodeBeginsOnceAndEndsWithTheLastFailingLine_data()
{
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QStringList>("episodes");
    // Compared with the last outcome of the row only, not with each one.
    QTest::addColumn<QStringList>("failingLines");

    const QStringList none;
    QTest::newRow("answered, nothing under way")
        << QStringList{"/a 200", "/a 422"} << QStringList{"none", "none"} << none;
    QTest::newRow("no answer, again, then answered")
        << QStringList{"/a 0", "/a 0", "/a 200"} << QStringList{"begins", "goes on", "ends"}
        << none;
    // 500 and 503 are both Answer::Failing, so it is the status, not the answer, that makes an
    // episode new.
    QTest::newRow("another status is told anew")
        << QStringList{"/a 500", "/a 503", "/a 0"} << QStringList{"begins", "begins", "begins"}
        << none;
    QTest::newRow("a refusal for good ends it")
        << QStringList{"/a 503", "/a 422"} << QStringList{"begins", "ends"} << none;
    // /show.php is still failing here, yet no line is listed: in these rows the list is filled
    // only when another line was answered meanwhile.
    QTest::newRow("the same refusal is told once") << QStringList{"/show.php 401", "/show.php 401"}
                                                   << QStringList{"begins", "goes on"} << none;
    QTest::newRow("a refusal of other credentials is new")
        << QStringList{"/show.php 401", "/show.php 401 with username=b&password=2"}
        << QStringList{"begins", "begins"} << none;
    // The 403 neither ends the episode nor starts one, so the second "/a 0" still goes on from the
    // first.
    QTest::newRow("a refusal of what changed is no part of it")
        << QStringList{"/a 0", "/show.php 403 changed", "/a 0"}
        << QStringList{"begins", "none", "goes on"} << QStringList{"/a"};
    // An accepted post on /b is stamped "goes on" too, because /a has not been answered yet.
    QTest::newRow("one line failing alone keeps it going")
        << QStringList{"/a 0", "/b 200", "/a 0", "/b 200"}
        << QStringList{"begins", "goes on", "goes on", "goes on"} << QStringList{"/a"};
    QTest::newRow("its last failing line answers")
        << QStringList{"/a 0", "/b 200", "/a 0", "/a 200"}
        << QStringList{"begins", "goes on", "goes on", "ends"} << none;
    // The failure of /hide.php adds no second entry: both paths are listed as /show.php.
    QTest::newRow("publishing and withdrawing are one line")
        << QStringList{"/show.php 500", "/a 200", "/hide.php 500"}
        << QStringList{"begins", "goes on", "goes on"} << QStringList{"/show.php"};
}

void TestSiteEpisodes::episodeBeginsOnceAndEndsWithTheLastFailingLine()
{
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, episodes);
    QFETCH(QStringList, failingLines);

    SiteEpisodes site;
    QStringList stamped;
    // Declared outside the loop so that the failing lines of the last outcome can be read after
    // it.
    DeliveryOutcome outcome;
    qint64 id = 0;
    for (const QString &text : std::as_const(outcomes)) {
        Sending sent;
        outcome = outcomeOf(text, &sent);
        ++id;
        site.stamp(outcome, id, sent, id);
        stamped.append(nameOf(outcome.episode));
    }
    QCOMPARE(stamped, episodes);
    QCOMPARE(outcome.failingLines, failingLines);
}

// The posts that waited through an outage are followed from the site's first final answer: those
// accepted among them are counted, the later ones are not, and renumbered posts stay followed.
void TestSiteEpisodes::backlogCountsTheAcceptedPostsThatWaited()
{
    SiteEpisodes site;
    Sending sent;
    DeliveryOutcome failed = outcomeOf(QStringLiteral("/a 0"), &sent);
    site.stamp(failed, 1, sent, 3);
    QCOMPARE(site.backlogMark(), std::nullopt);

    DeliveryOutcome accepted = outcomeOf(QStringLiteral("/a 200"), &sent);
    site.stamp(accepted, 1, sent, 3);
    // The first final answer sets the mark to 3, the last argument of stamp, so posts 1 to 3 are
    // followed.
    QCOMPARE(site.backlogMark(), std::optional<qint64>(3));
    DeliveryOutcome refused = outcomeOf(QStringLiteral("/b 422"), &sent);
    site.stamp(refused, 2, sent, 3);
    site.renumbered(7);
    QCOMPARE(site.backlogMark(), std::optional<qint64>(7));
    DeliveryOutcome later = outcomeOf(QStringLiteral("/a 200"), &sent);
    // Post 8 lies beyond the mark of 7, so its acceptance is not counted.
    site.stamp(later, 8, sent, 8);
    DeliveryOutcome renumbered = outcomeOf(QStringLiteral("/b 200"), &sent);
    site.stamp(renumbered, 6, sent, 8);
    // Posts 1 and 6 make the two: post 2 was refused and post 8 came later. Ending the backlog
    // also clears the mark.
    QCOMPARE(site.endBacklog(), 2);
    QCOMPARE(site.backlogMark(), std::nullopt);

    // A failure while they are followed puts the end off until the next final answer.
    site.stamp(failed, 9, sent, 9);
    site.stamp(accepted, 9, sent, 9);
    site.stamp(failed, 10, sent, 10);
    QCOMPARE(site.backlogMark(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestSiteEpisodes)
#include "tst_siteepisodes.moc"
