#pragma once

#include "relay/relay.h"
#include "settings/passwordstore.h"

#include <QMainWindow>
#include <QPixmap>
#include <QString>

class QTimer;
class StatusLog;
class Ui_MainWindow;

// The single window: shows the relay's state, its log and its alerts, and passes the user's
// clicks and fields on to it. It keeps the form's settings and the password in the keyring.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Without a relay, the window makes one of its own, stopped as the window goes.
    explicit MainWindow(Relay *relay = nullptr);
    ~MainWindow() override;

    Relay *relay() const { return relay_; }
    void print(const QString &text);
    void saveSettings();

signals:
    // The keyring has answered the read at start: the password field holds what it will hold.
    void passwordLoaded();
    // The keyring has answered a write of saveSettings().
    void passwordSaved(bool ok);

protected:
    // The user's close asks first while posts wait for the site; a stop by a signal or the end
    // of the session never comes here.
    void closeEvent(QCloseEvent *event) override;
    // Enter presses the window's focused button.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void passwordShowChecked(bool value);
    void dateButtonPressed();
    void processConnectButton();
    void processDisconnectButton();
    // The user picks one of the servers heard lately, or types an address.
    void chooseServer();
    void onDisplayEventButton();
    void onResetEventButton();
    void onPostPDF();
    void passwordRead(PasswordStore::ReadResult result, const QString &password,
                      const QString &error);
    void passwordWritten(bool ok, const QString &error);
    void passwordSlow();
    void credentialsEdited();

private:
    void render();
    void releasePosts();
    void waitingChanged(int waiting);
    // What publishing still needs, in the window's words, or nothing.
    QString missingText() const;
    void publish();

    Ui_MainWindow *ui;
    StatusLog *statusLog;
    Relay *relay_;
    bool ownsRelay;
    QPixmap passPixmap;
    QPixmap failPixmap;
    PasswordStore *passwordStore;
    // A burst of changes redraws a few times a second; a countdown shown is redrawn each second.
    QTimer *renderTimer;
    RelayState shown;
    // The user has answered "Quitter": the next close goes through.
    bool quitConfirmed = false;
    // The keyring's answer is known: the field holds the stored password, or none was stored.
    bool passwordKnown = false;
    bool sendingAllowed = false;
    // The question of posts waiting is open, or waits to be.
    bool quitAsked = false;
    // The user pressed to publish with fields missing: the event's line names them until filled.
    bool publishTried = false;
    // The past date the user chose to publish anyway.
    QDate pastDateAccepted;
};
