#pragma once

#include "loopbackpeers.h"
#include "messagecapture.h"
#include "relay/statusline.h"
#include "relayrig.h"
#include "testconfig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What the fault tests share: the relay without a window, the results-site double, a scoring
// server played by the test, and the check that the relay works again after a fault.

namespace FaultRigTexts {

const QString identifier = QStringLiteral("club");
const QString password = QStringLiteral("Tir & co = 1+1 %");
// The site's port closed: the network works, the site does not answer.
const QString siteDownLine = QStringLiteral(
    "Les données n'ont pas été postées : le site web KESTRO ne répond pas (connexion refusée).");
const QString siteDownAlert =
    QStringLiteral("Le site web KESTRO ne répond pas (connexion refusée) : "
                   "les envois attendent et seront refaits.");
// A reply that broke off.
const QString cutLine = QStringLiteral(
    "Les données n'ont pas été postées : le site web KESTRO ne répond pas (réponse interrompue).");
const QString cutAlert = QStringLiteral("Le site web KESTRO ne répond pas (réponse interrompue) : "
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
        files = std::make_unique<QTemporaryDir>();
        QFile accounts(files->filePath(QStringLiteral("accounts.json")));
        QVERIFY(accounts.open(QIODevice::WriteOnly));
        accounts.write(
            QJsonDocument(QJsonObject{{FaultRigTexts::identifier, FaultRigTexts::password}})
                .toJson());
    }

    void tearDownTest()
    {
        rig.reset();
        site.reset();
        capture.reset();
    }

    void startSite(const QStringList &options = {})
    {
        site.reset();
        site = std::make_unique<SiteProcess>(files->path(), options);
        QVERIFY2(!site->address.isEmpty(), "the results-site double did not start");
    }

    void startRelay(const QString &address)
    {
        capture = std::make_unique<MessageCapture>();
        rig = std::make_unique<RelayRig>(*config);
        rig->start(address, FaultRigTexts::identifier, FaultRigTexts::password,
                   "username=" + FaultRigTexts::identifier.toUtf8() + '\n');
    }

    // A relay again on the settings and the outbox the last one left, as at a restart.
    void restartRelay(const QString &address)
    {
        if (!capture)
            capture = std::make_unique<MessageCapture>();
        if (!rig)
            rig = std::make_unique<RelayRig>(*config);
        rig->startAgain(address, FaultRigTexts::identifier, FaultRigTexts::password);
    }

    Relay *relay() const { return rig->relay.get(); }
    const RelayState &state() const { return rig->state(); }

    void sendAnnouncement(quint16 port) { rig->sendAnnouncement(port); }

    void announce(quint16 port)
    {
        rig->announce(port);
        QTRY_COMPARE(linkText(), QStringLiteral("Détecté"));
    }

    void connectTo(ScoringPeer &server)
    {
        const QTcpSocket *before = server.client;
        relay()->connectToServer();
        QTRY_VERIFY(server.client && server.client != before);
        QTRY_COMPARE(linkText(), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    }

    // The user may disconnect: the link is open or being reopened.
    bool disconnectable() const
    {
        return state().link == RelayState::Link::Connected ||
               state().link == RelayState::Link::Reconnecting;
    }

    // After a fault, a document sent on a new connection reaches the site.
    void relaysOnANewConnection()
    {
        if (disconnectable()) {
            relay()->disconnectFromServer();
            // Until the request is done, an announcement is kept for later instead of shown.
            QTRY_VERIFY(!disconnectable());
            QCOMPARE(linkText(), QStringLiteral("Non connecté"));
        }
        ScoringPeer server;
        announce(server.serverPort());
        connectTo(server);
        const QJsonObject document{{QStringLiteral("dataType"), QStringLiteral("matches")},
                                   {QStringLiteral("check"), QStringLiteral("après la panne")}};
        const int before = site->documents().size();
        server.client->write(framed(document));
        QTRY_COMPARE(site->documents().size(), before + 1);
        QCOMPARE(site->documents().last(), QJsonDocument(document));
    }

    const QStringList &log() const { return rig->log; }
    int lines(const QString &prefix) const { return rig->lines(prefix); }
    const QStringList &alerts() const { return rig->raised; }

    int messages(const QString &prefix) const
    {
        int count = 0;
        for (const QString &line : capture->lines())
            count += line.startsWith(prefix) ? 1 : 0;
        return count;
    }

    // The link as the status line names it.
    QString linkText() const { return StatusLine::link(state()); }

    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<SiteProcess> site;
    std::unique_ptr<MessageCapture> capture;
    std::unique_ptr<RelayRig> rig;
};
