#include "network/announcement.h"

#include <QtTest>

class tst_Announcement : public QObject
{
    Q_OBJECT

private slots:
    void readsHostAndPortOrRejects_data();
    void readsHostAndPortOrRejects();
};

namespace {

template <int N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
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
    QTest::newRow("host decoded as UTF-8")
        << QByteArray("a,b,c,salle-d\xc3\xa9partement,x,8093") << true
        << QString::fromUtf8("salle-d\xc3\xa9partement") << 8093;
    QTest::newRow("leading space of host kept")
        << bytes("a,b,c, 10.0.0.5,x,8093") << true << " 10.0.0.5" << 8093;
    QTest::newRow("empty fields counted") << bytes(",,,h,,1") << true << "h" << 1;
    QTest::newRow("empty host") << bytes(",,,,,8093") << true << "" << 8093;
    QTest::newRow("text after zero byte ignored")
        << bytes("a,b,c,10.0.0.5,x,8093\0,junk,99") << true << "10.0.0.5" << 8093;
    QTest::newRow("zero byte inside the port") << bytes("a,b,c,10.0.0.5,x,80\0"
                                                        "93")
                                               << true << "10.0.0.5" << 80;
    QTest::newRow("highest port") << bytes("a,b,c,h,x,65535") << true << "h" << 65535;

    QTest::newRow("empty datagram") << QByteArray() << false << QString() << 0;
    QTest::newRow("five fields") << bytes("a,b,c,192.168.1.20,8093") << false << QString() << 0;
    QTest::newRow("zero byte leaves five fields")
        << bytes("a,b,c,10.0.0.5,x\0,8093") << false << QString() << 0;
    QTest::newRow("port not a number")
        << bytes("a,b,c,192.168.1.20,x,80a") << false << QString() << 0;
    QTest::newRow("port empty") << bytes(",,,h,,") << false << QString() << 0;
    QTest::newRow("port in hexadecimal") << bytes("a,b,c,h,x,0x1F") << false << QString() << 0;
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

    const std::optional<Announcement> announcement = parseAnnouncement(payload);
    QCOMPARE(announcement.has_value(), valid);
    if (valid) {
        QCOMPARE(announcement->host, host);
        QCOMPARE(announcement->port, port);
    }
}

QTEST_GUILESS_MAIN(tst_Announcement)
#include "tst_announcement.moc"
