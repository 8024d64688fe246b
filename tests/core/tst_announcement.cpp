/*
 * Feeds text to parseAnnouncement and parseServerAddress and checks which addresses come out and
 * which are refused, with no socket involved. QtTest first runs a slot ending in _data, which
 * fills a table, then runs the slot of the same name once per row, where QFETCH reads that row by
 * column name. The tests share no state, so a row can be added or removed alone. A refused
 * announcement must also carry the right fault: Malformed for its fields or port, BadHost for its
 * host.
 */
#include "network/announcement.h"

#include <QtTest>

class tst_Announcement : public QObject
{
    Q_OBJECT

private slots:
    void readsHostAndPortOrRejects_data();
    void readsHostAndPortOrRejects();
    void acceptsOnlyHostNamesAndAddresses_data();
    void acceptsOnlyHostNamesAndAddresses();
    void addressByHandFollowsTheSameRules_data();
    void addressByHandFollowsTheSameRules();
};

namespace {

// N counts the closing zero of the literal, so N - 1 is its real length, zero bytes inside
// included. Building a QByteArray from the bare pointer would stop at the first of them, and the
// rows about zero bytes would test nothing past it.
template <int N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// A host name of exactly that many characters, in labels of 63 or fewer.
QString dottedName(int length)
{
    QString name;
    // For 253: labels of 63 bring the name to 63, 127 and 191 characters, then a dot and 61
    // letters end it at 253. A length that is a multiple of 64 would end in a dot, with no room
    // for a letter; the 253, 254 and 300 used here are not.
    while (name.size() < length) {
        if (!name.isEmpty())
            name += QLatin1Char('.');
        name += QString(qMin(63, length - name.size()), QLatin1Char('k'));
    }
    return name;
}

} // namespace

void tst_Announcement::readsHostAndPortOrRejects_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("six fields") << bytes("a,b,c,192.168.1.20,x,8093") << true << "192.168.1.20"
                                << 8093;
    QTest::newRow("extra fields ignored")
        << bytes("a,b,c,192.168.1.20,x,8093,more,fields") << true << "192.168.1.20" << 8093;
    QTest::newRow("host name") << bytes("KESTRO,1.0,scoring,stand-tir.local,tcp,8093") << true
                               << "stand-tir.local" << 8093;
    // The host is the fourth field and the port the sixth, whatever the others hold, so empty ones
    // must keep their place.
    QTest::newRow("empty fields counted") << bytes(",,,h,,1") << true << "h" << 1;
    QTest::newRow("text after zero byte ignored")
        << bytes("a,b,c,10.0.0.5,x,8093\0,junk,99") << true << "10.0.0.5" << 8093;
    QTest::newRow("zero byte inside the port") << bytes("a,b,c,10.0.0.5,x,80\0"
                                                        "93")
                                               << true << "10.0.0.5" << 80;
    QTest::newRow("highest port") << bytes("a,b,c,h,x,65535") << true << "h" << 65535;

    QTest::newRow("empty datagram") << QByteArray() << false << QString() << 0;
    QTest::newRow("five fields") << bytes("a,b,c,192.168.1.20,8093") << false << QString() << 0;
    // Counted up to the zero byte there are five fields; counted over the whole datagram there
    // would be six and a good port.
    QTest::newRow("zero byte leaves five fields")
        << bytes("a,b,c,10.0.0.5,x\0,8093") << false << QString() << 0;
    QTest::newRow("port not a number")
        << bytes("a,b,c,192.168.1.20,x,80a") << false << QString() << 0;
    QTest::newRow("port empty") << bytes(",,,h,,") << false << QString() << 0;
    QTest::newRow("port in hexadecimal") << bytes("a,b,c,h,x,0x1F") << false << QString() << 0;
    // Larger than an int can hold: it must be refused, not wrapped round into some port.
    QTest::newRow("port beyond int") << bytes("a,b,c,h,x,99999999999") << false << QString() << 0;
    QTest::newRow("port 0") << bytes("a,b,c,h,x,0") << false << QString() << 0;
    QTest::newRow("port 65536") << bytes("a,b,c,h,x,65536") << false << QString() << 0;
    QTest::newRow("port -1") << bytes("a,b,c,h,x,-1") << false << QString() << 0;
}

void tst_Announcement::readsHostAndPortOrRejects()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);

    // Starts as the other fault, so that the comparison below passes when the parser has written
    // Malformed itself and not because of a value left in place.
    AnnouncementFault fault = AnnouncementFault::BadHost;
    const std::optional<Announcement> announcement = parseAnnouncement(payload, &fault);
    QCOMPARE(announcement.has_value(), valid);
    if (valid) {
        QCOMPARE(announcement->host, host);
        QCOMPARE(announcement->port, port);
    } else {
        QCOMPARE(fault, AnnouncementFault::Malformed);
    }
}

void tst_Announcement::acceptsOnlyHostNamesAndAddresses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("IPv4") << "192.168.1.20" << true;
    QTest::newRow("IPv6") << "2001:db8::8a2e:370:7334" << true;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv4 mapped in IPv6") << "::ffff:10.0.0.5" << true;
    QTest::newRow("IPv6 with interface") << "fe80::1%eth0" << true;
    QTest::newRow("host name") << "stand-tir.local" << true;
    QTest::newRow("single label") << "h" << true;
    QTest::newRow("capitals and digits") << "Stand-2.LOCAL" << true;
    QTest::newRow("label of 63") << QString(63, QLatin1Char('k')) + ".local" << true;
    QTest::newRow("name of 253") << dottedName(253) << true;

    QTest::newRow("name of 254") << dottedName(254) << false;
    QTest::newRow("name of 300") << dottedName(300) << false;
    QTest::newRow("label of 64") << QString(64, QLatin1Char('k')) + ".local" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("IPv6 in brackets") << "[::1]" << false;
    QTest::newRow("trailing dot") << "stand-tir.local." << false;
    QTest::newRow("leading dot") << ".local" << false;
    QTest::newRow("empty label") << "stand..local" << false;
    QTest::newRow("label starts with hyphen") << "-stand.local" << false;
    QTest::newRow("label ends with hyphen") << "stand-.local" << false;
    QTest::newRow("underscore") << "stand_tir.local" << false;
    QTest::newRow("bold markup") << "<b>x</b>" << false;
    QTest::newRow("image markup") << "<img src=\"/dev/zero\">" << false;
    // What follows the % is checked as well; the address before it is good.
    QTest::newRow("markup in IPv6 interface") << "fe80::1%<b>x</b>" << false;
    QTest::newRow("space in interface") << "fe80::1%eth 0" << false;
    QTest::newRow("leading space") << " 10.0.0.5" << false;
    QTest::newRow("trailing space") << "10.0.0.5 " << false;
    QTest::newRow("inner space") << "stand tir" << false;
    QTest::newRow("line feed inside") << "stand\ntir" << false;
    QTest::newRow("line feed after address") << "10.0.0.5\n" << false;
    QTest::newRow("carriage return after address") << "10.0.0.5\r" << false;
    QTest::newRow("tab before address") << "\t10.0.0.5" << false;
    QTest::newRow("escape") << "stand\x1b[2Jtir" << false;
    QTest::newRow("line separator") << QString::fromUtf8("stand\u2028tir") << false;
    QTest::newRow("accented letter") << QString::fromUtf8("salle-d\u00e9partement") << false;
    // Unicode counts these as digits, and so does QChar::isDigit: a check built on it would let
    // them through as 10.0.0.5.
    QTest::newRow("fullwidth digits")
        << QString::fromUtf8("\uff11\uff10.\uff10.\uff10.\uff15") << false;
}

void tst_Announcement::acceptsOnlyHostNamesAndAddresses()
{
    QFETCH(QString, host);
    QFETCH(bool, accepted);

    // Starts as Malformed, so BadHost below has to come from the parser.
    AnnouncementFault fault = AnnouncementFault::Malformed;
    // The other five fields are good and no host in the table has a comma, so the host alone
    // decides the result.
    const std::optional<Announcement> announcement =
        parseAnnouncement("KESTRO,1.0,scoring," + host.toUtf8() + ",tcp,8093", &fault);
    QCOMPARE(announcement.has_value(), accepted);
    if (accepted) {
        QCOMPARE(announcement->host, host);
        QCOMPARE(announcement->port, 8093);
    } else {
        QCOMPARE(fault, AnnouncementFault::BadHost);
    }
}

// What the user types for the scoring server is shown and used like an announced address.
void tst_Announcement::addressByHandFollowsTheSameRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    // A port of 0 marks a row whose text must be refused; 0 is itself refused as a port, so the
    // mark cannot hide a good address.
    QTest::addColumn<int>("port");

    QTest::newRow("address and port") << "192.168.1.20:8093"
                                      << "192.168.1.20" << 8093;
    // Spaces around typed text are dropped, though the same spaces in an announced host refuse it.
    QTest::newRow("host name, spaces around") << "  stand-tir.local:8093 "
                                              << "stand-tir.local" << 8093;
    QTest::newRow("IPv6 in brackets") << "[fe80::1]:1"
                                      << "fe80::1" << 1;
    QTest::newRow("highest port") << "h:65535"
                                  << "h" << 65535;

    QTest::newRow("no port") << "192.168.1.20"
                             << "" << 0;
    QTest::newRow("empty port") << "192.168.1.20:"
                                << "" << 0;
    QTest::newRow("port 0") << "h:0"
                            << "" << 0;
    QTest::newRow("port 65536") << "h:65536"
                                << "" << 0;
    QTest::newRow("signed port") << "h:+80"
                                 << "" << 0;
    // fe80::1:8093 is an IPv6 address in itself, so where the port starts cannot be told without
    // brackets.
    QTest::newRow("IPv6 without brackets") << "fe80::1:8093"
                                           << "" << 0;
    QTest::newRow("markup") << "<b>x</b>:8093"
                            << "" << 0;
    QTest::newRow("space inside") << "stand tir:8093"
                                  << "" << 0;
    QTest::newRow("empty host") << ":8093"
                                << "" << 0;
}

void tst_Announcement::addressByHandFollowsTheSameRules()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);

    const std::optional<Announcement> address = parseServerAddress(text);
    QCOMPARE(address.has_value(), port != 0);
    if (address) {
        QCOMPARE(address->host, host);
        QCOMPARE(address->port, port);
    }
}

QTEST_GUILESS_MAIN(tst_Announcement)
#include "tst_announcement.moc"
