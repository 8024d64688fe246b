/*
 * Sends real datagrams over the loopback to a UDPListener and compares the signals and log lines
 * that come of them. Before each row a new listener is made and a message handler starts recording
 * the log; after it both are undone, which leaves the port free for the next row. A test opens the
 * socket, attaches its spies, sends, and then lets the event loop run, since the listener reads
 * its datagrams there. Several tests end with a marker datagram, whose signal shows that all sent
 * before it has been dealt with. The tests need UDP ports 5433 and 5434 to be free on the machine.
 */
#include "network/udplistener.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

class tst_UDPListener : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each data row, not just once for each test function.
    void init();
    void cleanup();
    void passesOnNewAddressesOnceAndAnnouncementsTwiceInARow_data();
    void passesOnNewAddressesOnceAndAnnouncementsTwiceInARow();
    void addressIsShownAgainOnceItsIntervalHasPassed();
    void floodCostsBoundedSignalsAndLogLines_data();
    void floodCostsBoundedSignalsAndLogLines();
    void dropsBadHostAndNamesTheSender_data();
    void dropsBadHostAndNamesTheSender();
    void fallsBackToPort5434_data();
    void fallsBackToPort5434();

private:
    std::unique_ptr<UDPListener> listener;
    // The handler that was installed before init, put back by cleanup.
    QtMessageHandler previousHandler = nullptr;
};

namespace {

// Global because a Qt message handler is a plain function and cannot carry an object with it.
QStringList logLines;

// Records messages of every type, Qt's own warnings included, so a test that compares the whole
// log also fails on a line nobody expected.
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logLines.append(message);
}

// Keeps zeros inside the literal and leaves out the one that closes it.
template <int N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// Writes each recorded signal as "host|port". Both serverAddressChanged and serverAnnounced carry
// the host first and the port second, so it serves for either.
QStringList addresses(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &arguments : spy)
        result.append(arguments.at(0).toString() + '|' + QString::number(arguments.at(1).toInt()));
    return result;
}

// A well-formed announcement: the fourth field is the host and the sixth the port. No row uses
// this host, so its signal cannot be held back as a repeat.
const QByteArray marker = "m,m,m,marker,m,1";

} // namespace

void tst_UDPListener::init()
{
    logLines.clear();
    // Installed before the listener is made, so that whatever it logs from its construction on is
    // recorded.
    previousHandler = qInstallMessageHandler(recordMessage);
    listener = std::make_unique<UDPListener>();
}

void tst_UDPListener::cleanup()
{
    // The listener goes first, while messages are still recorded, and its socket with it: the next
    // row must find port 5433 free.
    listener.reset();
    qInstallMessageHandler(previousHandler);
}

// A restarted server announces the address it had: the address is passed on when it is new, and
// two announcements in a row for the reconnection. Each row takes well under a second.
void tst_UDPListener::passesOnNewAddressesOnceAndAnnouncementsTwiceInARow_data()
{
    QTest::addColumn<QByteArrayList>("datagrams");
    // Expected from serverAddressChanged, which leaves out an address already shown.
    QTest::addColumn<QStringList>("signalled");
    // Expected from serverAnnounced, which also reports a first repeat.
    QTest::addColumn<QStringList>("announced");

    // The port is part of what makes an address new: 8094 is signalled although the host is known.
    QTest::newRow("repeat silent, port change passed on")
        << QByteArrayList{"a,b,c,192.168.1.20,x,8093", "a,b,c,192.168.1.20,x,8093",
                          "a,b,c,192.168.1.20,x,8094"}
        << QStringList{"192.168.1.20|8093", "192.168.1.20|8094"}
        << QStringList{"192.168.1.20|8093", "192.168.1.20|8093", "192.168.1.20|8094"};
    // The third announcement brings neither signal, so a server that keeps repeating itself costs
    // no more than two.
    QTest::newRow("third repeat within the second")
        << QByteArrayList{"a,b,c,10.0.0.5,x,8093", "a,b,c,10.0.0.5,x,8093", "a,b,c,10.0.0.5,x,8093"}
        << QStringList{"10.0.0.5|8093"} << QStringList{"10.0.0.5|8093", "10.0.0.5|8093"};
    QTest::newRow("two servers alternating: each shown once")
        << QByteArrayList{"a,b,c,10.0.0.5,x,8093", "a,b,c,10.0.0.6,x,8093", "a,b,c,10.0.0.5,x,8093"}
        << QStringList{"10.0.0.5|8093", "10.0.0.6|8093"}
        << QStringList{"10.0.0.5|8093", "10.0.0.6|8093", "10.0.0.5|8093"};
    // Fields after the sixth are ignored, and a zero byte behind the port does not spoil the
    // number.
    QTest::newRow("extra fields and zero byte")
        << QByteArrayList{"a,b,c,10.0.0.5,x,8093,more,fields", bytes("a,b,c,10.0.0.5,x,8093\0,9")}
        << QStringList{"10.0.0.5|8093"} << QStringList{"10.0.0.5|8093", "10.0.0.5|8093"};

    // All datagrams are queued before the listener reads; a malformed one ends a reading pass
    // and the rest must still be read.
    QTest::newRow("five fields between two")
        << QByteArrayList{"a,b,c,10.0.0.5,x,8093", "a,b,c,10.0.0.6,8093", "a,b,c,10.0.0.7,x,8093"}
        << QStringList{"10.0.0.5|8093", "10.0.0.7|8093"}
        << QStringList{"10.0.0.5|8093", "10.0.0.7|8093"};
    QTest::newRow("port not a number between two")
        << QByteArrayList{"a,b,c,10.0.0.5,x,8093", "a,b,c,10.0.0.6,x,80a", "a,b,c,10.0.0.7,x,8093"}
        << QStringList{"10.0.0.5|8093", "10.0.0.7|8093"}
        << QStringList{"10.0.0.5|8093", "10.0.0.7|8093"};
    // 65536 is one above the highest port and 0 one below the lowest allowed. The marker's port 1
    // shows that the lower end is accepted.
    QTest::newRow("port out of range between two")
        << QByteArrayList{"a,b,c,10.0.0.5,x,8093", "a,b,c,10.0.0.6,x,65536", "a,b,c,10.0.0.5,x,0",
                          "a,b,c,10.0.0.7,x,8093"}
        << QStringList{"10.0.0.5|8093", "10.0.0.7|8093"}
        << QStringList{"10.0.0.5|8093", "10.0.0.7|8093"};
    QTest::newRow("empty datagram first")
        << QByteArrayList{"", "a,b,c,10.0.0.5,x,8093"} << QStringList{"10.0.0.5|8093"}
        << QStringList{"10.0.0.5|8093"};
}

void tst_UDPListener::passesOnNewAddressesOnceAndAnnouncementsTwiceInARow()
{
    QFETCH(QByteArrayList, datagrams);
    QFETCH(QStringList, signalled);
    QFETCH(QStringList, announced);

    listener->initSocket();
    // Also makes sure that port 5433 was obtained. On the fallback port the log would have another
    // line first, and the datagrams below would go elsewhere.
    QCOMPARE(logLines, QStringList{"UDP listener started"});
    // Attaching the spies after initSocket loses nothing, as datagrams are read only once the
    // event loop runs.
    QSignalSpy spy(listener.get(), &UDPListener::serverAddressChanged);
    QSignalSpy announcements(listener.get(), &UDPListener::serverAnnounced);

    QUdpSocket sender;
    for (const QByteArray &datagram : datagrams + QByteArrayList{marker})
        QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, 5433), datagram.size());

    // The marker is always new, so its signal comes last and closes the sequence.
    QTRY_VERIFY(!spy.isEmpty() && spy.last().at(0).toString() == "marker");
    QCOMPARE(addresses(spy), signalled + QStringList{"marker|1"});
    QCOMPARE(addresses(announcements), announced + QStringList{"marker|1"});
    // Malformed announcements are dropped without a log line, unlike those with a bad host.
    QCOMPARE(logLines.size(), 1);
}

void tst_UDPListener::addressIsShownAgainOnceItsIntervalHasPassed()
{
    // Short enough for the address to be shown again within the five seconds that QTRY_VERIFY
    // waits.
    listener->setIntervals(100, 1000);
    listener->initSocket();
    QSignalSpy spy(listener.get(), &UDPListener::serverAddressChanged);

    QUdpSocket sender;
    sender.writeDatagram("a,b,c,10.0.0.5,x,8093", QHostAddress::LocalHost, 5433);
    sender.writeDatagram("a,b,c,10.0.0.6,x,8093", QHostAddress::LocalHost, 5433);
    QTRY_COMPARE(spy.size(), 2);
    // QTRY_VERIFY evaluates its condition again at each poll, so the datagram is sent anew until
    // one arrives after the interval. A single one sent too early would be ignored and the wait
    // would fail.
    QTRY_VERIFY(sender.writeDatagram("a,b,c,10.0.0.5,x,8093", QHostAddress::LocalHost, 5433) &&
                spy.size() == 3);
    QCOMPARE(addresses(spy), (QStringList{"10.0.0.5|8093", "10.0.0.6|8093", "10.0.0.5|8093"}));
}

// Anyone on the network may send announcements as fast as they can: what the flood brings to the
// window, the reconnection and the log stays within a few signals and lines.
void tst_UDPListener::floodCostsBoundedSignalsAndLogLines_data()
{
    QTest::addColumn<QByteArrayList>("datagrams");
    // The exact number of addresses shown over the whole flood, however long it takes.
    QTest::addColumn<int>("shown");
    // The most announcements allowed for each second the flood lasts.
    QTest::addColumn<int>("announcedAtMost");
    // How often the real server, 192.168.1.20, reaches the reconnection.
    QTest::addColumn<int>("serverAnnounced");
    // How the lines after "UDP listener started" begin. Just the beginning is compared, since the
    // bad host line goes on with the sender's port, which differs from run to run.
    QTest::addColumn<QStringList>("logStarts");

    const int count = 4000;
    QByteArrayList one;
    QByteArrayList distinct{"a,b,c,192.168.1.20,x,8093"};
    QByteArrayList badHosts;
    for (int i = 0; i < count; ++i) {
        one.append("a,b,c,192.168.1.20,x,8093");
        distinct.append("a,b,c,10.0." + QByteArray::number(i / 250) + '.' +
                        QByteArray::number(i % 250) + ",x,8093");
        badHosts.append("a,b,c,<b>" + QByteArray::number(i) + "</b>,x,8093");
    }
    // The real server opens and closes the list, so its second announcement comes after all the
    // forged ones.
    distinct.append("a,b,c,192.168.1.20,x,8093");

    // One address is shown once and announced twice; the thousands of repeats leave no log line.
    QTest::newRow("one address") << one << 1 << 2 << 2 << QStringList();
    // The server heard first is still heard amid thousands of forged ones.
    QTest::newRow("forged addresses")
        << distinct << UDPListener::maxServers << UDPListener::maxServers + 1 << 2
        << QStringList{"Announcement of 10.0.0.31:8093 dropped: 32 servers announced within the "
                       "minute"};
    // All 4000 are refused, but only the first is logged.
    QTest::newRow("bad hosts") << badHosts << 0 << 0 << 0
                               << QStringList{"Announcement from \"127.0.0.1:"};
}

void tst_UDPListener::floodCostsBoundedSignalsAndLogLines()
{
    QFETCH(QByteArrayList, datagrams);
    QFETCH(int, shown);
    QFETCH(int, announcedAtMost);
    QFETCH(int, serverAnnounced);
    QFETCH(QStringList, logStarts);

    listener->initSocket();
    // Relies on the socket being a child object of the listener; the test watches it to know when
    // a batch has been read.
    auto *socket = listener->findChild<QUdpSocket *>();
    QVERIFY(socket);
    QSignalSpy spy(listener.get(), &UDPListener::serverAddressChanged);
    QSignalSpy announcements(listener.get(), &UDPListener::serverAnnounced);

    // In batches that the socket's buffer holds, so that the listener reads every datagram.
    QUdpSocket sender;
    QElapsedTimer flood;
    flood.start();
    for (int from = 0; from < datagrams.size(); from += 100) {
        for (const QByteArray &datagram : datagrams.mid(from, 100))
            QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, 5433),
                     datagram.size());
        // The polling runs the event loop, in which the listener empties the socket before the
        // next batch is sent.
        QTRY_VERIFY(!socket->hasPendingDatagrams());
    }

    const QStringList shownAddresses = addresses(spy);
    QCOMPARE(shownAddresses.size(), shown);
    // As a set the addresses are just as many, so none was shown twice.
    QCOMPARE(QSet<QString>(shownAddresses.begin(), shownAddresses.end()).size(), shown);
    // The bounds hold per second: a slow build may take several seconds over the flood.
    const int seconds = 1 + static_cast<int>(flood.elapsed() / 1000);
    // A flood of 2300 ms counts as 3 seconds, so the row with one address may then bring up to 6
    // announcements.
    QVERIFY2(announcements.size() <= announcedAtMost * seconds,
             qPrintable(QString::number(announcements.size())));
    const int server = addresses(announcements).count("192.168.1.20|8093");
    // Only the upper bound grows with the time: the server must be heard at least twice in any
    // case.
    QVERIFY2(server >= serverAnnounced && server <= serverAnnounced * seconds,
             qPrintable(QString::number(server)));
    // The one added is "UDP listener started".
    QCOMPARE(logLines.size(), 1 + logStarts.size());
    for (int i = 0; i < logStarts.size(); ++i)
        QVERIFY2(logLines.at(i + 1).startsWith(logStarts.at(i)), qPrintable(logLines.at(i + 1)));
}

void tst_UDPListener::dropsBadHostAndNamesTheSender_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("from");
    // How the log writes the sender. An IPv6 address stands in brackets, which keeps its colons
    // apart from the one before the port.
    QTest::addColumn<QString>("shownSender");

    const QString v4 = QStringLiteral("127.0.0.1");
    const QString v6 = QStringLiteral("::1");
    QTest::newRow("empty") << QByteArray() << v4 << "127.0.0.1";
    QTest::newRow("leading space") << QByteArray(" 10.0.0.5") << v4 << "127.0.0.1";
    // Copied into the log, this host would add a line that looks like the program's own.
    QTest::newRow("line feed") << QByteArray("10.0.0.5\nForged line") << v4 << "127.0.0.1";
    QTest::newRow("image markup") << QByteArray("<img src=\"/dev/zero\">") << v4 << "127.0.0.1";
    QTest::newRow("markup from IPv6") << QByteArray("<b>x</b>") << v6 << "[::1]";
}

void tst_UDPListener::dropsBadHostAndNamesTheSender()
{
    QFETCH(QByteArray, host);
    QFETCH(QString, from);
    QFETCH(QString, shownSender);
    const QHostAddress address(from);

    listener->initSocket();
    QSignalSpy spy(listener.get(), &UDPListener::serverAddressChanged);

    QUdpSocket sender;
    // Port 0 lets the system choose one, and binding fixes the address that the listener sees as
    // the sender. A machine without IPv6 fails here, and the row is skipped.
    if (!sender.bind(address, 0))
        QSKIP("no loopback address of this protocol here");
    const QByteArray bad = "KESTRO,1.0,scoring," + host + ",tcp,8093";
    QCOMPARE(sender.writeDatagram(bad, address, 5433), bad.size());
    // Sent from the same socket after the bad one: if that had been accepted, its signal would
    // come before the marker's.
    QCOMPARE(sender.writeDatagram(marker, address, 5433), marker.size());

    QVERIFY(spy.wait());
    QCOMPARE(addresses(spy), QStringList{"marker|1"});
    // The whole log is compared: the line names the sender but repeats nothing of the refused
    // host.
    QCOMPARE(logLines,
             (QStringList{"UDP listener started",
                          QStringLiteral("Announcement from \"%1:%2\" dropped: not a host name or "
                                         "address")
                              .arg(shownSender)
                              .arg(sender.localPort())}));
}

void tst_UDPListener::fallsBackToPort5434_data()
{
    QTest::addColumn<QList<int>>("takenPorts");
    QTest::addColumn<QStringList>("log");
    // 0 stands for no port at all: then no signal and no "started" line are expected.
    QTest::addColumn<int>("listeningPort");

    QTest::newRow("5433 free") << QList<int>{} << QStringList{"UDP listener started"} << 5433;
    QTest::newRow("5433 taken") << QList<int>{5433}
                                << QStringList{"Cannot init udp socket on port 5433",
                                               "UDP listener started"}
                                << 5434;
    QTest::newRow("both taken") << QList<int>{5433, 5434}
                                << QStringList{"Cannot init udp socket on port 5433",
                                               "Cannot init udp socket on port 5434"}
                                << 0;
}

void tst_UDPListener::fallsBackToPort5434()
{
    QFETCH(QList<int>, takenPorts);
    QFETCH(QStringList, log);
    QFETCH(int, listeningPort);

    // Keeps the sockets bound until the test ends. They are held by pointer because a QObject can
    // be neither copied nor moved.
    std::vector<std::unique_ptr<QUdpSocket>> holders;
    for (const int port : takenPorts) {
        holders.push_back(std::make_unique<QUdpSocket>());
        // DontShareAddress makes the listener's own bind to this port fail, which is what sends it
        // on to the next one.
        QVERIFY2(holders.back()->bind(QHostAddress::Any, static_cast<quint16>(port),
                                      QAbstractSocket::DontShareAddress),
                 "the port is held by another program");
    }

    // Attached before initSocket, which emits the signal during the call: the count is checked
    // right after it, with no event loop run in between.
    QSignalSpy listening(listener.get(), &UDPListener::listening);
    listener->initSocket();
    QCOMPARE(logLines, log);
    QCOMPARE(listening.size(), listeningPort != 0 ? 1 : 0);
    if (listeningPort != 0)
        QCOMPARE(listening.first().first().toInt(), listeningPort);

    // The signal alone could name a wrong port, so a datagram sent there must really arrive.
    if (listeningPort != 0) {
        QSignalSpy spy(listener.get(), &UDPListener::serverAddressChanged);
        QUdpSocket sender;
        sender.writeDatagram("a,b,c,127.0.0.1,x,8093", QHostAddress::LocalHost,
                             static_cast<quint16>(listeningPort));
        QVERIFY(spy.wait());
        QCOMPARE(addresses(spy), QStringList{"127.0.0.1|8093"});
    }
}

// Runs the tests under a QCoreApplication, whose event loop the sockets need; no display is
// required.
QTEST_GUILESS_MAIN(tst_UDPListener)
#include "tst_udplistener.moc"
