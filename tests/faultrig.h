#pragma once

#include "loopbackpeers.h"
#include "mainwindow/mainwindow.h"
#include "messagecapture.h"
#include "panelcloser.h"
#include "storedpassword.h"
#include "testconfig.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// What the fault tests share: the real window, the results-site double, a scoring server played
// by the test, and the check that the relay works again after a fault.

namespace FaultRigTexts {

const QString identifier = QStringLiteral("club");
const QString password = QStringLiteral("Tir & co = 1+1 %");
// The site's port closed: the network works, the site does not answer.
const QString siteDownLine = QStringLiteral(
    "Les données n'ont pas été postées : le site web KESTRO ne répond pas (connexion refusée).");
const QString siteDownPanel =
    QStringLiteral("Le site web KESTRO ne répond pas (connexion refusée) : "
                   "les envois attendent et seront refaits.");
// A reply that broke off.
const QString cutLine = QStringLiteral(
    "Les données n'ont pas été postées : le site web KESTRO ne répond pas (réponse interrompue).");
const QString cutPanel = QStringLiteral("Le site web KESTRO ne répond pas (réponse interrompue) : "
                                        "les envois attendent et seront refaits.");
const QString okLine = QStringLiteral("Réponse du site web KESTRO: OK");
const QString sendingLine = QStringLiteral("Envoi des données sur internet...");

} // namespace FaultRigTexts

// The fixture: a test class derives from QObject and from this.
class FaultRig
{
protected:
    void setUpRig()
    {
        config = std::make_unique<TestConfig>();
        forgetStoredPassword();
        files = std::make_unique<QTemporaryDir>();
        QFile accounts(files->filePath(QStringLiteral("accounts.json")));
        QVERIFY(accounts.open(QIODevice::WriteOnly));
        accounts.write(
            QJsonDocument(QJsonObject{{FaultRigTexts::identifier, FaultRigTexts::password}})
                .toJson());
    }

    void tearDownTest()
    {
        panels.reset();
        window.reset();
        site.reset();
        capture.reset();
    }

    void startSite(const QStringList &options = {})
    {
        site.reset();
        site = std::make_unique<SiteProcess>(files->path(), options);
        QVERIFY2(!site->address.isEmpty(), "the results-site double did not start");
    }

    void openWindow(const QString &address)
    {
        capture = std::make_unique<MessageCapture>();
        config->writeRaw("[General]\naddress=" + address.toUtf8() +
                         "\nusername=" + FaultRigTexts::identifier.toUtf8() + "\n");
        window = std::make_unique<MainWindow>();
        // The keyring's answer would replace a password typed before it.
        QSignalSpy passwordRead(window.get(), &MainWindow::passwordLoaded);
        QVERIFY(passwordRead.wait(5000));
        window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))
            ->setText(FaultRigTexts::password);
        window->show();
        panels = std::make_unique<PanelCloser>(window.get());
    }

    void sendAnnouncement(quint16 port)
    {
        QUdpSocket sender;
        sender.writeDatagram("KESTRO,1.0,scoring,127.0.0.1,tcp," + QByteArray::number(port),
                             QHostAddress::LocalHost, 5433);
    }

    void announce(quint16 port)
    {
        QTRY_VERIFY(window->relay()->state().discoveryPort != 0);
        sendAnnouncement(port);
        QTRY_COMPARE(labelText(), QStringLiteral("Détecté"));
    }

    void click(const char *button)
    {
        QTest::mouseClick(window->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    }

    void connectThroughTheButton(ScoringPeer &server)
    {
        const QTcpSocket *before = server.client;
        click("connectButton");
        QTRY_VERIFY(server.client && server.client != before);
        QTRY_COMPARE(labelText(), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    }

    // After a fault, a document sent on a new connection reaches the site.
    void relaysOnANewConnection()
    {
        if (window->findChild<QPushButton *>(QStringLiteral("disconnectButton"))->isEnabled()) {
            click("disconnectButton");
            // Until the request is done, an announcement is kept for later instead of shown.
            QTRY_VERIFY(
                window->findChild<QPushButton *>(QStringLiteral("connectButton"))->isEnabled());
            QCOMPARE(labelText(), QStringLiteral("Non connecté"));
        }
        ScoringPeer server;
        announce(server.serverPort());
        connectThroughTheButton(server);
        const QJsonObject document{{QStringLiteral("dataType"), QStringLiteral("matches")},
                                   {QStringLiteral("check"), QStringLiteral("après la panne")}};
        const int before = site->documents().size();
        server.client->write(framed(document));
        QTRY_COMPARE(site->documents().size(), before + 1);
        QCOMPARE(site->documents().last(), QJsonDocument(document));
    }

    QStringList log() const
    {
        QStringList lines;
        const QString text =
            window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))->toPlainText();
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines.append(line.mid(13));
        return lines;
    }

    int lines(const QString &prefix) const
    {
        int count = 0;
        for (const QString &line : log())
            count += line.startsWith(prefix) ? 1 : 0;
        return count;
    }

    int messages(const QString &prefix) const
    {
        int count = 0;
        for (const QString &line : capture->lines())
            count += line.startsWith(prefix) ? 1 : 0;
        return count;
    }

    QString labelText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("labelKESTRO"))->text();
    }

    bool showsPicture(const char *objectName, const QString &picture) const
    {
        return window->findChild<QLabel *>(QLatin1String(objectName))->pixmap().toImage() ==
               QPixmap(picture).toImage();
    }

    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<SiteProcess> site;
    std::unique_ptr<MessageCapture> capture;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<PanelCloser> panels;
};
