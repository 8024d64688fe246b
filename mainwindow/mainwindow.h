#pragma once

#include "delivery/formpost.h"
#include "passwordstore.h"

#include <QJsonDocument>
#include <QMainWindow>
#include <QPixmap>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class SiteTimeout;
class SocketAdapter;
class UDPListener;
class Ui_MainWindow;

// The single window: owns the form, the two network workers in their threads, the address of the
// local scoring server and the status log.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void print(const QString &text);
    void saveSettings();

signals:
    void connectToServer(const QString &host, int port);
    void disconnectFromServer(bool error);

private slots:
    void passwordShowChecked(bool value);
    void dateButtonPressed();
    void processServerAddressChanged(const QString &host, int port);
    void processConnectButton();
    void processDisconnectButton();
    void connectedToServer();
    void disconnectedFromServer(bool error);
    void processJsonDoc(QJsonDocument jsonDoc);
    void replyFinished(QNetworkReply *reply);
    void onDisplayEventButton();
    void onResetEventButton();
    void onPostPDF();
    void passwordRead(PasswordStore::ReadResult result, const QString &password,
                      const QString &error);
    void passwordWritten(bool ok, const QString &error);

private:
    void post(const QString &path, const QByteArray &body);

    Ui_MainWindow *ui;
    SocketAdapter *socketAdapter;
    UDPListener *udpListener;
    int serverPort;
    QString serverHost;
    QNetworkAccessManager *networkManager;
    SiteTimeout *siteTimeout;
    QPixmap passPixmap;
    QPixmap failPixmap;
    QThread *connectionThread;
    QThread *discoveryThread;
    PasswordStore *passwordStore;
};
