#pragma once

#include "delivery/deliveryoutcome.h"
#include "delivery/post.h"
#include "network/rejecteddocument.h"
#include "settings/passwordstore.h"

#include <QMainWindow>
#include <QPixmap>
#include <QString>

class DeliveryEngine;
class QThread;
class QTimer;
class SocketAdapter;
class StatusLog;
class UDPListener;
class Ui_MainWindow;

// The single window: owns the form, the network workers and the delivery engine in their threads,
// the address of the local scoring server and the status log.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void print(const QString &text);
    void saveSettings();

public slots:
    // The end of the application, however it comes (the window closed, a signal, the end of the
    // desktop session): stops reading the scoring server and has every document already read
    // committed to the outbox. Once is enough; the window then relays nothing.
    void stop();

signals:
    void connectToServer(const QString &host, int port);
    void disconnectFromServer(bool error);
    void submitPost(const Post &post);
    void credentialsChanged(const QString &username, const QString &password);
    void credentialsConfirmed();
    void siteAddressChanged(const QString &baseUrl);
    void retryHeldPosts();

protected:
    // The user's close asks first while posts wait for the site; a stop by a signal or the end
    // of the session never comes here.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void passwordShowChecked(bool value);
    void dateButtonPressed();
    void processServerAddressChanged(const QString &host, int port);
    void processConnectButton();
    void processDisconnectButton();
    void connectedToServer(const QString &host, int port, bool reconnection);
    void disconnectedFromServer(const QString &host, int port, bool error);
    void processJsonDoc(int waiting);
    void replyFinished(const DeliveryOutcome &outcome);
    void onDisplayEventButton();
    void onResetEventButton();
    void onPostPDF();
    void passwordRead(PasswordStore::ReadResult result, const QString &password,
                      const QString &error);
    void passwordWritten(bool ok, const QString &error);
    void passwordSlow();
    void credentialsEdited();
    void outboxOpened(int waiting, const QString &movedAside, const QString &error);
    void outboxFull(bool full);
    void outboxWriteFailed(const QString &error);
    void backlogDelivered(int count);
    void documentRejected(const RejectedDocument &rejected);
    void postUnreadable(const QString &error);
    void postMissing(int waiting);

private:
    // What the line under the status log counts.
    struct Counters
    {
        int received = 0;
        int rejected = 0;
        int sent = 0;
        int accepted = 0;
        int waiting = 0;
        int refused = 0;
    };

    void post(const QString &path, const FormPost::Fields &fields);
    void countersChanged();
    void releasePosts();

    Ui_MainWindow *ui;
    StatusLog *statusLog;
    SocketAdapter *socketAdapter;
    UDPListener *udpListener;
    // The address the next connection will use.
    int serverPort;
    QString serverHost;
    // From "Connecter" to "Déconnecter": connecting, connected, or reconnecting after a loss.
    bool linkRequested = false;
    bool reconnecting = false;
    bool stopped = false;
    // The user has answered "Quitter": the next close goes through.
    bool quitConfirmed = false;
    DeliveryEngine *deliveryEngine;
    QPixmap passPixmap;
    QPixmap failPixmap;
    QThread *connectionThread;
    QThread *discoveryThread;
    QThread *deliveryThread;
    PasswordStore *passwordStore;
    Counters counters;
    QTimer *countersTimer;
    // The keyring's answer is known: the field holds the stored password, or none was stored.
    bool passwordKnown = false;
    bool sendingAllowed = false;
    // One panel per outage, until the site answers again.
    bool outageReported = false;
    // The outbox's file could not be opened; the engine tries it again.
    bool outboxUnavailable = false;
};
