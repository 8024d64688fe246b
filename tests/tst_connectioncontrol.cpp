#include "dialogs/dialogbox.h"
#include "mainwindow/mainwindow.h"
#include "messagecapture.h"
#include "panelcloser.h"
#include "testconfig.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// The window's side of the scoring server link, against a real listener on loopback and real
// announcements on the discovery port.
class TestConnectionControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectBeforeAnyAnnouncementUsesTheDefaultAddress();
    void announcementShowsTheServerAndEnablesConnect();
    void userDisconnectShowsNoPanel();
    void serverCloseGivesOnePanelAndOneLine();
    void refusedConnectionGivesOnePanelAndOneLine();
    void announcementWhileConnectedKeepsTheConnection();

private:
    void announce(quint16 port);
    void connectThroughTheButton();
    QStringList log() const;
    int lines(const QString &prefix) const;
    // Waits until every notice the connection worker had queued has been handled.
    void settle();
    bool showsPass(QLabel *label) const;

    std::unique_ptr<TestConfig> config;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QTcpServer> server;
    std::unique_ptr<MessageCapture> capture;
    QTcpSocket *accepted = nullptr;
    QPushButton *connectButton = nullptr;
    QPushButton *disconnectButton = nullptr;
    QLabel *labelKESTRO = nullptr;
    QLabel *labelKESTROConnect = nullptr;
    QString address;
    std::unique_ptr<PanelCloser> panels;
};

void TestConnectionControl::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

void TestConnectionControl::init()
{
    capture = std::make_unique<MessageCapture>();
    window = std::make_unique<MainWindow>();
    window->show();
    connectButton = window->findChild<QPushButton *>(QStringLiteral("connectButton"));
    disconnectButton = window->findChild<QPushButton *>(QStringLiteral("disconnectButton"));
    labelKESTRO = window->findChild<QLabel *>(QStringLiteral("labelKESTRO"));
    labelKESTROConnect = window->findChild<QLabel *>(QStringLiteral("labelKESTROConnect"));
    QTRY_VERIFY(capture->lines().contains(QStringLiteral("DEBUG UDP listener started")));

    server = std::make_unique<QTcpServer>();
    QVERIFY(server->listen(QHostAddress::LocalHost));
    accepted = nullptr;
    connect(server.get(), &QTcpServer::newConnection, this,
            [this] { accepted = server->nextPendingConnection(); });
    address = QStringLiteral("127.0.0.1:%1").arg(server->serverPort());
    panels = std::make_unique<PanelCloser>(window.get());
}

void TestConnectionControl::cleanup()
{
    panels.reset();
    window.reset();
    server.reset();
    capture.reset();
}

void TestConnectionControl::announce(quint16 port)
{
    QUdpSocket sender;
    const QByteArray datagram = "KESTRO,1.0,scoring,127.0.0.1,tcp," + QByteArray::number(port);
    sender.writeDatagram(datagram, QHostAddress::LocalHost, 5433);
    QTRY_COMPARE(labelKESTRO->text(), QStringLiteral("Détecté"));
}

void TestConnectionControl::connectThroughTheButton()
{
    announce(server->serverPort());
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_VERIFY(accepted);
    QTRY_COMPARE(labelKESTRO->text(), address);
}

QStringList TestConnectionControl::log() const
{
    QStringList lines;
    const QString text =
        window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))->toPlainText();
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append(line.mid(13));
    return lines;
}

int TestConnectionControl::lines(const QString &prefix) const
{
    int count = 0;
    for (const QString &line : log())
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

void TestConnectionControl::settle()
{
    const QString marker = QStringLiteral("DEBUG No connection to close");
    const int before = capture->count(marker);
    emit window->disconnectFromServer(false);
    QTRY_COMPARE(capture->count(marker), before + 1);
    QCoreApplication::processEvents();
}

bool TestConnectionControl::showsPass(QLabel *label) const
{
    return label->pixmap(Qt::ReturnByValue).toImage() ==
           QPixmap(QStringLiteral(":/pass.png")).toImage();
}

void TestConnectionControl::connectBeforeAnyAnnouncementUsesTheDefaultAddress()
{
    QTcpServer defaultServer;
    if (!defaultServer.listen(QHostAddress::LocalHost, 8093))
        QSKIP("port 8093 is in use on this machine");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QVERIFY(!connectButton->isEnabled());
    QCOMPARE(log().first(), QStringLiteral("Connexion à 127.0.0.1:8093..."));
    QTRY_COMPARE(labelKESTRO->text(), QStringLiteral("127.0.0.1:8093"));
    QCOMPARE(log().last(), QStringLiteral("Connecté à 127.0.0.1:8093"));
}

void TestConnectionControl::announcementShowsTheServerAndEnablesConnect()
{
    announce(server->serverPort());
    QCOMPARE(log(),
             QStringList{QStringLiteral("Serveur KESTRO détecté à l'adresse: %1...").arg(address)});
    QVERIFY(connectButton->isEnabled());
    QVERIFY(!disconnectButton->isEnabled());
    QVERIFY(!showsPass(labelKESTROConnect));
}

void TestConnectionControl::userDisconnectShowsNoPanel()
{
    connectThroughTheButton();
    QVERIFY(!connectButton->isEnabled());
    QVERIFY(disconnectButton->isEnabled());
    QVERIFY(showsPass(labelKESTROConnect));
    QCOMPARE(log().last(), QStringLiteral("Connecté à %1").arg(address));
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.value(QStringLiteral("port")).toInt(), int(server->serverPort()));

    QTest::mouseClick(disconnectButton, Qt::LeftButton);
    QTRY_COMPARE(labelKESTRO->text(), QStringLiteral("Non connecté"));
    settle();
    QVERIFY(panels->seen.isEmpty());
    QCOMPARE(lines(QStringLiteral("Déconnecté de ")), 1);
    QCOMPARE(log().last(), QStringLiteral("Déconnecté de %1...").arg(address));
    QVERIFY(connectButton->isEnabled());
    QVERIFY(!disconnectButton->isEnabled());
    QVERIFY(!showsPass(labelKESTROConnect));
}

void TestConnectionControl::serverCloseGivesOnePanelAndOneLine()
{
    connectThroughTheButton();
    accepted->close();
    QTRY_COMPARE(panels->seen.size(), 1);
    settle();
    QCOMPARE(
        panels->seen,
        QStringList{QStringLiteral("La connexion au serveur %1 a été interrompue.").arg(address)});
    QCOMPARE(lines(QStringLiteral("Déconnecté de ")), 1);
    QCOMPARE(labelKESTRO->text(), QStringLiteral("Non connecté"));
    QVERIFY(connectButton->isEnabled());
    QVERIFY(!disconnectButton->isEnabled());
}

void TestConnectionControl::refusedConnectionGivesOnePanelAndOneLine()
{
    const quint16 closedPort = server->serverPort();
    server->close();
    announce(closedPort);
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_COMPARE(panels->seen.size(), 1);
    settle();
    QCOMPARE(
        panels->seen,
        QStringList{QStringLiteral("La connexion au serveur %1 a été interrompue.").arg(address)});
    QCOMPARE(lines(QStringLiteral("Déconnecté de ")), 1);
    QVERIFY(connectButton->isEnabled());
}

void TestConnectionControl::announcementWhileConnectedKeepsTheConnection()
{
    connectThroughTheButton();
    QUdpSocket sender;
    sender.writeDatagram("KESTRO,1.0,scoring,127.0.0.2,tcp,9000", QHostAddress::LocalHost, 5433);
    QTRY_COMPARE(labelKESTRO->text(), QStringLiteral("Détecté"));
    QVERIFY(connectButton->isEnabled());
    QVERIFY(disconnectButton->isEnabled());
    QVERIFY(showsPass(labelKESTROConnect));
    QCOMPARE(log().last(), QStringLiteral("Serveur KESTRO détecté à l'adresse: 127.0.0.2:9000..."));
    QCOMPARE(accepted->state(), QAbstractSocket::ConnectedState);
}

QTEST_MAIN(TestConnectionControl)
#include "tst_connectioncontrol.moc"
