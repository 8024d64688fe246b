#pragma once

#include "loopbackpeers.h"
#include "relay/relay.h"
#include "testconfig.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// The relay without a window, on loopback between a scoring server played by the test and a
// results site: what it logs, the alerts it raises and clears, as they come, and its state. The
// relay is given the site's address and the credentials as the window gives them, and may send
// at once, as once the keyring has answered.
class RelayRig
{
public:
    explicit RelayRig(const TestConfig &config)
        : config(config)
    {}

    // The relay's last lines come as it stops, while what records them is still there.
    ~RelayRig() { stop(); }

    RelayRig(const RelayRig &) = delete;
    RelayRig &operator=(const RelayRig &) = delete;

    // The settings file holds `settings` (lines of its [General] group) and nothing of an earlier
    // run is left in the data folder.
    void start(const QString &siteAddress, const QString &username, const QString &password,
               const QByteArray &settings = QByteArray())
    {
        config.writeRaw("[General]\n" + settings);
        startAgain(siteAddress, username, password);
    }

    // A new relay on what the last one left: its settings and its outbox.
    void startAgain(const QString &siteAddress, const QString &username, const QString &password)
    {
        stop();
        relay = std::make_unique<Relay>();
        QObject::connect(relay.get(), &Relay::logged, relay.get(),
                         [this](const QString &line) { log.append(line); });
        QObject::connect(relay.get(), &Relay::alertRaised, relay.get(),
                         [this](Relay::Alert alert, const QString &text) {
                             raised.append(text);
                             open.append({alert, text});
                         });
        QObject::connect(relay.get(), &Relay::alertCleared, relay.get(),
                         [this](Relay::Alert alert) {
                             for (int i = open.size() - 1; i >= 0; --i) {
                                 if (open.at(i).first == alert)
                                     open.removeAt(i);
                             }
                         });
        relay->setSiteAddress(siteAddress);
        relay->setCredentials(username, password);
        relay->start();
        relay->releasePosts();
    }

    void stop()
    {
        if (relay)
            relay->stop();
        relay.reset();
        log.clear();
        raised.clear();
        open.clear();
    }

    const RelayState &state() const { return relay->state(); }

    // Announces a scoring server at this port of loopback once announcements are heard.
    // A scoring server's announcement, sent to the port the relay listens on.
    void sendAnnouncement(quint16 port)
    {
        QUdpSocket sender;
        sender.writeDatagram("KESTRO,1.0,scoring,127.0.0.1,tcp," + QByteArray::number(port),
                             QHostAddress::LocalHost, quint16(state().discoveryPort));
    }

    void announce(quint16 port)
    {
        QTRY_VERIFY(state().discoveryPort != 0);
        sendAnnouncement(port);
        QTRY_COMPARE(state().port, int(port));
    }

    // Announces the server, connects to it and waits until it has accepted the connection.
    void connectTo(ScoringPeer &server)
    {
        announce(server.serverPort());
        const QTcpSocket *before = server.client;
        relay->connectToServer();
        QTRY_VERIFY(server.client && server.client != before);
        QTRY_COMPARE(state().link, RelayState::Link::Connected);
    }

    // Log lines starting with `prefix`.
    int lines(const QString &prefix) const
    {
        int count = 0;
        for (const QString &line : log)
            count += line.startsWith(prefix) ? 1 : 0;
        return count;
    }

    std::unique_ptr<Relay> relay;
    QStringList log;
    // The text of each alert raised, in order, and the alerts still open.
    QStringList raised;
    QList<QPair<Relay::Alert, QString>> open;

private:
    const TestConfig &config;
};
