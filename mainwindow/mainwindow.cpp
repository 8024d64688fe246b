#include "mainwindow.h"

#include "buildconfig.h"
#include "delivery/deliveryengine.h"
#include "dialogs/datepicker.h"
#include "dialogs/msgbox.h"
#include "forwardingpage.h"
#include "network/socketadapter.h"
#include "network/udplistener.h"
#include "process/blockingcall.h"
#include "resultslink.h"
#include "settings/formsettings.h"
#include "settings/settingskeys.h"
#include "statuslog.h"
#include "text/oneline.h"
#include "text/plural.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtDebug>

namespace {

const QString okText = QStringLiteral("     OK     ");
// Characters of a reply body shown: the site may answer with a whole page, or with anything.
const int replyChars = 200;
// The quit question is asked once, whatever the count it shows.
const int quitQuestionId = 1;

// Bytes of the beginning of body that make its first `units` UTF-16 units at most, up to a NUL;
// a byte that starts no valid sequence counts as one.
int utf8Prefix(const QByteArray &body, int units)
{
    int end = 0;
    while (end < body.size() && body.at(end) != '\0') {
        const auto lead = uchar(body.at(end));
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xe  ? 3
                     : (lead >> 3) == 0x1e ? 4
                                           : 1;
        for (int i = 1; i < length; ++i) {
            if (end + i >= body.size() || (uchar(body.at(end + i)) >> 6) != 0x2) {
                length = 1;
                break;
            }
        }
        units -= length == 4 ? 2 : 1;
        if (units < 0)
            break;
        end += length;
    }
    return end;
}

// What the site was refused or answered about, as the user knows it.
QString requestName(const QString &path)
{
    if (path == QLatin1String("/updateranking.php"))
        return QStringLiteral("le classement");
    if (path == QLatin1String("/updatepositions.php"))
        return QStringLiteral("les positions");
    if (path == QLatin1String("/updatematches.php"))
        return QStringLiteral("les matchs");
    if (path == QLatin1String("/show.php"))
        return QStringLiteral("la demande d'affichage de l'évènement");
    if (path == QLatin1String("/hide.php"))
        return QStringLiteral("la demande d'effacement de l'évènement");
    return QStringLiteral("l'envoi vers %0").arg(path);
}

// A damaged settings file must not leave a combo box without a current item.
int indexOr(const QComboBox *combo, int index, int fallback)
{
    return index >= 0 && index < combo->count() ? index : fallback;
}

} // namespace

MainWindow::MainWindow()
    : QMainWindow(nullptr)
    , ui(new Ui_MainWindow)
    , passwordStore(new PasswordStore(this))
    , countersTimer(new QTimer(this))
{
    ui->setupUi(this);
    statusLog = new StatusLog(ui->plainTextEdit, this);
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    print(QStringLiteral("KESTRO Internet %0 démarre (dossier des données : %1).")
              .arg(QStringLiteral(KESTRO_VERSION), QDir::toNativeSeparators(dataFolder)));
    connect(ui->journalButton, &QPushButton::clicked, statusLog, &StatusLog::openJournal);
    connect(ui->showPasswordBox, &QCheckBox::clicked, this, &MainWindow::passwordShowChecked);
    connect(ui->dateButton, &QPushButton::clicked, this, &MainWindow::dateButtonPressed);

    setWindowTitle(QStringLiteral("KESTRO Cloud %0").arg(QStringLiteral(KESTRO_VERSION)));

    passPixmap.load(QStringLiteral(":/pass.png"));
    failPixmap.load(QStringLiteral(":/fail.png"));

    connect(ui->connectButton, &QPushButton::clicked, this, &MainWindow::processConnectButton);
    connect(ui->disconnectButton, &QPushButton::clicked, this,
            &MainWindow::processDisconnectButton);
    connect(ui->postPDF, &QPushButton::clicked, this, &MainWindow::onPostPDF);

    serverHost = QStringLiteral("127.0.0.1");
    serverPort = 8093;

    // A burst of documents redraws the counters a few times a second, not once per document.
    countersTimer->setSingleShot(true);
    countersTimer->setInterval(100);
    connect(countersTimer, &QTimer::timeout, this, [this] {
        ui->countersLabel->setText(
            QStringLiteral("Documents reçus : %1 · rejetés : %2 · envoyés : %3 · acceptés : %4 · "
                           "en attente : %5 · refusés : %6")
                .arg(counters.received)
                .arg(counters.rejected)
                .arg(counters.sent)
                .arg(counters.accepted)
                .arg(counters.waiting)
                .arg(counters.refused));
    });
    countersTimer->start();

    // The engine and its thread come first, so that the settings loaded below reach it.
    deliveryThread = new QThread;
    deliveryEngine = new DeliveryEngine;
    deliveryEngine->moveToThread(deliveryThread);
    connect(deliveryThread, &QThread::finished, deliveryEngine, &QObject::deleteLater);
    connect(this, &MainWindow::submitPost, deliveryEngine, &DeliveryEngine::submit);
    connect(this, &MainWindow::credentialsChanged, deliveryEngine, &DeliveryEngine::setCredentials);
    connect(this, &MainWindow::credentialsConfirmed, deliveryEngine,
            &DeliveryEngine::confirmCredentials);
    connect(this, &MainWindow::siteAddressChanged, deliveryEngine, &DeliveryEngine::setSiteAddress);
    connect(this, &MainWindow::retryHeldPosts, deliveryEngine, &DeliveryEngine::releaseHeld);
    connect(deliveryEngine, &DeliveryEngine::finished, this, &MainWindow::replyFinished);
    connect(deliveryEngine, &DeliveryEngine::documentForwarded, this, &MainWindow::processJsonDoc);
    connect(deliveryEngine, &DeliveryEngine::outboxOpened, this, &MainWindow::outboxOpened);
    connect(deliveryEngine, &DeliveryEngine::outboxFull, this, &MainWindow::outboxFull);
    connect(deliveryEngine, &DeliveryEngine::outboxWriteFailed, this,
            &MainWindow::outboxWriteFailed);
    connect(deliveryEngine, &DeliveryEngine::backlogDelivered, this, &MainWindow::backlogDelivered);
    connect(deliveryEngine, &DeliveryEngine::documentRejected, this, &MainWindow::documentRejected);
    connect(deliveryEngine, &DeliveryEngine::postUnreadable, this, &MainWindow::postUnreadable);
    connect(deliveryEngine, &DeliveryEngine::postMissing, this, &MainWindow::postMissing);
    deliveryThread->start(QThread::InheritPriority);
    {
        const QString outboxFile = dataFolder + QStringLiteral("/outbox.sqlite");
        const qint64 limitBytes =
            QSettings()
                .value(SettingsKeys::outboxLimitMiB, SettingsKeys::defaultOutboxLimitMiB)
                .toLongLong() *
            1024 * 1024;
        DeliveryEngine *engine = deliveryEngine;
        QMetaObject::invokeMethod(
            engine, [engine, outboxFile, limitBytes] { engine->start(outboxFile, limitBytes); });
    }
    // Requests are sent with the fields as they read when they leave.
    const auto credentials = [this] {
        emit credentialsChanged(ui->usernameEdit->text(), ui->passwordEdit->text());
    };
    connect(ui->usernameEdit, &QLineEdit::textChanged, this, credentials);
    connect(ui->passwordEdit, &QLineEdit::textChanged, this, credentials);
    // A refused identifier or password holds its posts until the user has changed it; what is
    // typed counts once the field is left or Enter pressed.
    for (QLineEdit *field : {ui->usernameEdit, ui->passwordEdit})
        connect(field, &QLineEdit::editingFinished, this, &MainWindow::credentialsEdited);
    connect(ui->addressEdit, &QLineEdit::textChanged, this, &MainWindow::siteAddressChanged);
    connect(this, &MainWindow::siteAddressChanged, ui->textBrowser,
            [line = ui->textBrowser, form = ui->textBrowser->toHtml()](const QString &baseUrl) {
                showResultsSite(line, form, baseUrl);
            });

    {
        const FormSettings saved = FormSettings::load();
        ui->usernameEdit->setText(saved.username);
        ui->nameEdit->setText(saved.eventName);
        ui->dateEdit->setDate(saved.date);
        ui->hourCombo->setCurrentIndex(
            indexOr(ui->hourCombo, saved.hour, SettingsKeys::defaultHour));
        ui->minuteCombo->setCurrentIndex(
            indexOr(ui->minuteCombo, saved.minute, SettingsKeys::defaultMinute));
        ui->addressEdit->setText(saved.address);
    }
    emit siteAddressChanged(ui->addressEdit->text());
    emit credentialsChanged(ui->usernameEdit->text(), ui->passwordEdit->text());
    // The keyring answers asynchronously, so the window never waits on it.
    connect(passwordStore, &PasswordStore::readFinished, this, &MainWindow::passwordRead);
    connect(passwordStore, &PasswordStore::writeFinished, this, &MainWindow::passwordWritten);
    connect(passwordStore, &PasswordStore::readSlow, this, &MainWindow::passwordSlow);
    passwordStore->read();

    ui->postAddressWidget->setVisible(false);

    MsgBox::init(this);

    connectionThread = new QThread;
    socketAdapter = new SocketAdapter;
    socketAdapter->moveToThread(connectionThread);
    connect(this, &MainWindow::connectToServer, socketAdapter, &SocketAdapter::connectToServer);
    connect(this, &MainWindow::disconnectFromServer, socketAdapter,
            &SocketAdapter::disconnectFromServer);
    connect(socketAdapter, &SocketAdapter::connected, this, &MainWindow::connectedToServer);
    connect(socketAdapter, &SocketAdapter::disconnected, this, &MainWindow::disconnectedFromServer);
    connect(socketAdapter, &SocketAdapter::jsonDocUpdate, deliveryEngine, &DeliveryEngine::forward);
    connect(socketAdapter, &SocketAdapter::documentRejected, this, &MainWindow::documentRejected);
    connect(deliveryEngine, &DeliveryEngine::documentTaken, socketAdapter,
            &SocketAdapter::documentTaken);
    connect(ui->resetEventButton, &QPushButton::clicked, this, &MainWindow::onResetEventButton);
    connect(ui->displayEventButton, &QPushButton::clicked, this, &MainWindow::onDisplayEventButton);
    connect(ui->updateButton, &QPushButton::clicked, this, &MainWindow::onDisplayEventButton);
    connect(connectionThread, &QThread::finished, socketAdapter, &QObject::deleteLater);
    connectionThread->start(QThread::InheritPriority);

    discoveryThread = new QThread;
    udpListener = new UDPListener;
    udpListener->moveToThread(discoveryThread);
    connect(udpListener, &UDPListener::serverAddressChanged, this,
            &MainWindow::processServerAddressChanged);
    connect(udpListener, &UDPListener::serverAnnounced, socketAdapter,
            &SocketAdapter::serverAnnounced);
    connect(discoveryThread, &QThread::finished, udpListener, &QObject::deleteLater);
    discoveryThread->start(QThread::InheritPriority);

    QMetaObject::invokeMethod(udpListener, "initSocket", Qt::AutoConnection);

    // The event loop ends on a closed window, SIGTERM or SIGINT alike; the end of the desktop
    // session ends it too, once what was read is safe, since the session may not wait for more.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::stop);
#if QT_CONFIG(sessionmanager)
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
        stop();
        QCoreApplication::quit();
    });
#endif
}

MainWindow::~MainWindow()
{
    // The fields lose their focus as the widgets go, which must not reach a half-destroyed window.
    for (QLineEdit *field : {ui->usernameEdit, ui->passwordEdit, ui->addressEdit})
        field->disconnect(this);
    stop();
    for (QThread *thread : {connectionThread, discoveryThread, deliveryThread})
        delete thread;
    delete ui;
}

void MainWindow::stop()
{
    if (stopped)
        return;
    stopped = true;
    qDebug("Stopping: the documents read are committed to the outbox");
    // No announcement may open a connection while the stream is emptied.
    discoveryThread->quit();
    discoveryThread->wait();
    SocketAdapter *adapter = socketAdapter;
    blockingCall(adapter, [adapter] { adapter->stop(); });
    // The engine takes in what is on its way to it, however full the outbox, so that its last
    // commit, as it is deleted, saves every post.
    DeliveryEngine *engine = deliveryEngine;
    const int waiting = blockingCall(engine, [engine] { return engine->waiting(); });
    print(plural(waiting, QStringLiteral("KESTRO Internet s'arrête : %0 envoi en attente."),
                 QStringLiteral("KESTRO Internet s'arrête : %0 envois en attente."))
              .arg(waiting));
    // Each worker is deleted in its own thread as that thread finishes.
    for (QThread *thread : {connectionThread, deliveryThread}) {
        thread->quit();
        thread->wait();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (stopped || quitConfirmed || counters.waiting == 0 || qApp->isSavingSession()) {
        event->accept();
        return;
    }
    event->ignore();
    MsgBox::ask(MsgBox::Question,
                plural(counters.waiting,
                       QStringLiteral("%0 envoi n'a pas encore été remis au site. Il partira au "
                                      "prochain démarrage. Quitter quand même ?"),
                       QStringLiteral("%0 envois n'ont pas encore été remis au site. Ils partiront "
                                      "au prochain démarrage. Quitter quand même ?"))
                    .arg(counters.waiting),
                QStringLiteral("Annuler"), QStringLiteral("Quitter"), quitQuestionId, [this] {
                    quitConfirmed = true;
                    close();
                });
}

void MainWindow::print(const QString &text)
{
    statusLog->append(text);
}

void MainWindow::saveSettings()
{
    FormSettings fields;
    fields.username = ui->usernameEdit->text();
    fields.eventName = ui->nameEdit->text();
    fields.date = ui->dateEdit->date();
    fields.hour = ui->hourCombo->currentIndex();
    fields.minute = ui->minuteCombo->currentIndex();
    fields.save();
    // A keyring that has not answered, or failed, still holds the password: only what is known
    // to be the password goes back to it.
    if (passwordKnown || ui->passwordEdit->isModified())
        passwordStore->write(ui->passwordEdit->text());
}

void MainWindow::passwordShowChecked(bool value)
{
    ui->passwordEdit->setEchoMode(value ? QLineEdit::Normal : QLineEdit::Password);
}

void MainWindow::dateButtonPressed()
{
    DatePicker picker;
    const int result = picker.exec();
    qDebug() << picker.getSelectedDate();
    if (result == QDialog::Accepted)
        ui->dateEdit->setDate(picker.getSelectedDate());
}

void MainWindow::passwordRead(PasswordStore::ReadResult result, const QString &password,
                              const QString &error)
{
    passwordKnown = result != PasswordStore::Failed;
    if (result == PasswordStore::Failed) {
        qWarning().noquote() << "Cannot read the password from the keyring:" << error;
        print(QStringLiteral("Le trousseau du bureau ne répond pas : le mot de passe enregistré "
                             "n'a pas pu être lu."));
    }
    // What the user typed meanwhile wins over what the keyring says.
    if (!ui->passwordEdit->isModified()) {
        ui->passwordEdit->setText(
            result == PasswordStore::Found ? password : FormSettings::load().legacyPassword);
    }
    // The posts waiting from the last run go now, with the password; a password that changes a
    // refused one sends the refused posts again.
    if (sendingAllowed)
        credentialsEdited();
    else
        releasePosts();
}

void MainWindow::passwordSlow()
{
    print(QStringLiteral("Le trousseau du bureau ne répond pas encore : le mot de passe "
                         "enregistré sera lu dès qu'il répondra."));
}

void MainWindow::passwordWritten(bool ok, const QString &error)
{
    if (ok) {
        // Kept in clear by an earlier version until the keyring holds it.
        QSettings().remove(SettingsKeys::legacyPassword);
        passwordKnown = true;
        return;
    }
    qWarning().noquote() << "Cannot store the password in the keyring:" << error;
    print(QStringLiteral("Le mot de passe n'a pas pu être conservé : aucun trousseau du bureau ne "
                         "répond. Il faudra le saisir à nouveau au prochain démarrage."));
}

void MainWindow::processServerAddressChanged(const QString &host, int port)
{
    qDebug() << "KESTRO server address: " << host;
    if (linkRequested) {
        // The link in use keeps its server: the texts about it name the one it was opened with.
        if (host == serverHost && port == serverPort)
            return;
        serverHost = host;
        serverPort = port;
        print(QStringLiteral("Serveur KESTRO détecté à l'adresse: %0:%1 : il sera utilisé à la "
                             "prochaine connexion.")
                  .arg(serverHost, QString::number(serverPort)));
        return;
    }
    serverHost = host;
    serverPort = port;
    ui->connectButton->setEnabled(true);
    print(QStringLiteral("Serveur KESTRO détecté à l'adresse: %0:%1...")
              .arg(serverHost, QString::number(serverPort)));
    ui->labelKESTRO->setText(QStringLiteral("Détecté"));
}

void MainWindow::processConnectButton()
{
    qDebug("Connect button pressed");
    ui->connectButton->setEnabled(false);
    linkRequested = true;
    print(QStringLiteral("Connexion à %0:%1...").arg(serverHost, QString::number(serverPort)));
    emit connectToServer(serverHost, serverPort);
}

void MainWindow::connectedToServer(const QString &host, int port, bool reconnection)
{
    qDebug("Connected to server");
    reconnecting = false;
    ui->connectButton->setEnabled(false);
    ui->disconnectButton->setEnabled(true);
    {
        QSettings settings;
        settings.setValue(SettingsKeys::host, host);
        settings.setValue(SettingsKeys::port, port);
    }
    const QString address = QStringLiteral("%0:%1").arg(host, QString::number(port));
    print((reconnection ? QStringLiteral("Reconnecté à %0") : QStringLiteral("Connecté à %0"))
              .arg(address));
    ui->labelKESTROConnect->setPixmap(passPixmap);
    ui->labelKESTRO->setText(address);
}

void MainWindow::processDisconnectButton()
{
    qDebug("Disconnect button pressed");
    emit disconnectFromServer(false);
}

void MainWindow::disconnectedFromServer(const QString &host, int port, bool error)
{
    qDebug("Disconnected from server");
    const QString address = QStringLiteral("%0:%1").arg(host, QString::number(port));
    if (error) {
        MsgBox::popup(MsgBox::Critical,
                      QStringLiteral("La connexion au serveur %0 a été interrompue.").arg(address),
                      QString(), okText, 0);
        print(QStringLiteral("Déconnecté de %0...").arg(address));
    } else {
        print(reconnecting ? QStringLiteral("Tentatives de reconnexion à %0 arrêtées.").arg(address)
                           : QStringLiteral("Déconnecté de %0...").arg(address));
    }
    // After a loss, the connection worker tries again until "Déconnecter" stops it.
    linkRequested = error;
    reconnecting = error;
    ui->connectButton->setEnabled(!error);
    ui->disconnectButton->setEnabled(error);
    ui->labelKESTROConnect->setPixmap(failPixmap);
    ui->labelKESTRO->setText(QStringLiteral("Non connecté"));
}

void MainWindow::post(const QString &path, const FormPost::Fields &fields)
{
    emit submitPost(Post{path, FormPost::utf8(fields)});
}

void MainWindow::processJsonDoc(int waiting)
{
    print(QStringLiteral("Envoi des données sur internet..."));
    ++counters.received;
    counters.waiting = waiting;
    countersChanged();
}

void MainWindow::documentRejected(const RejectedDocument &rejected)
{
    // The kind comes from the network: only its beginning is shown.
    const QString kind = rejected.kind.left(60);
    const QString bytes =
        plural(rejected.size, QStringLiteral("%0 octet"), QStringLiteral("%0 octets"))
            .arg(rejected.size);
    switch (rejected.reason) {
    case RejectedDocument::NotJson:
        print(QStringLiteral("Document rejeté : ce n'est pas du JSON valide (%0). Il n'est pas "
                             "envoyé sur internet.")
                  .arg(bytes));
        break;
    case RejectedDocument::UnknownKind:
        print(kind.isEmpty() ? QStringLiteral("Document rejeté : il n'a pas de type (%0). Il "
                                              "n'est pas envoyé sur internet.")
                                   .arg(bytes)
                             : QStringLiteral("Document rejeté : type « %0 » inconnu (%1). Il "
                                              "n'est pas envoyé sur internet.")
                                   .arg(kind, bytes));
        break;
    case RejectedDocument::TooLarge:
        print(QStringLiteral("Document rejeté : il dépasse %0. Il n'est pas envoyé sur internet.")
                  .arg(bytes));
        break;
    }
    ++counters.received;
    ++counters.rejected;
    countersChanged();
}

void MainWindow::countersChanged()
{
    if (!countersTimer->isActive())
        countersTimer->start();
}

void MainWindow::replyFinished(const DeliveryOutcome &outcome)
{
    const int code = outcome.status;
    const int shownBytes = utf8Prefix(outcome.body, replyChars);
    const QString body = oneLine(QString::fromUtf8(outcome.body.left(shownBytes)));
    const qint64 moreBytes = outcome.replySize - shownBytes;
    if (moreBytes > 0) {
        qDebug().noquote() << "Reply body:" << body
                           << QStringLiteral("(%1 more bytes)").arg(moreBytes);
        print(plural(moreBytes, QStringLiteral("%0… (%1 octet de plus)"),
                     QStringLiteral("%0… (%1 octets de plus)"))
                  .arg(body, QLocale(QLocale::French).toString(moreBytes)));
    } else if (!body.isEmpty()) {
        qDebug().noquote() << "Reply body:" << body;
        print(body);
    }
    qDebug() << "Return code: " << code;
    counters.waiting = outcome.waiting;
    if (code != 0)
        ++counters.sent;
    if (code / 100 == 2)
        ++counters.accepted;
    else if (code != 0 && outcome.disposition != DeliveryOutcome::WillResend)
        ++counters.refused;
    countersChanged();

    const bool moved = code / 100 == 3;
    if (moved || code == 401 || code == 403 || code == 404) {
        const QString movedText =
            QStringLiteral("Le site web KESTRO a répondu %0 : les envois sont "
                           "retenus. Vérifiez l'adresse du site.")
                .arg(code);
        print(moved         ? movedText
              : code == 404 ? QStringLiteral("Impossible de trouver l'URL %0").arg(outcome.url)
                            : QStringLiteral("Mauvais mot de passe !"));
        ui->LabelInternetConnect->setPixmap(failPixmap);
        // A refusal of what has changed since is sent again at once: nothing to tell.
        if (outcome.disposition == DeliveryOutcome::Held && !outcome.repeated) {
            MsgBox::popup(
                MsgBox::Critical,
                moved ? movedText
                : code == 404
                    ? QStringLiteral("Le serveur web ne connait pas l'identifiant %0")
                          .arg(outcome.username)
                    : QStringLiteral("Vous n'êtes pas autorisés à poster sous cet identifiant ou "
                                     "le mot de passe n'est pas valide."),
                QString(), okText, -1);
        }
    } else if (code / 100 == 2 || outcome.disposition == DeliveryOutcome::WillResend) {
        if (code != 0) {
            print(code == 200 ? QStringLiteral("Réponse du site web KESTRO: OK")
                              : QStringLiteral("Réponse du site web KESTRO: %0").arg(code));
            ui->LabelInternetConnect->setPixmap(passPixmap);
        } else {
            if (!outcome.late)
                print(QStringLiteral(
                    "Les données n'ont pas été postées. Impossible de sortir sur internet."));
            else if (!outcome.repeated)
                print(
                    QStringLiteral("Le site web KESTRO n'a pas fini de répondre à temps : l'envoi "
                                   "sera refait jusqu'à ce que sa réponse arrive."));
            ui->LabelInternetConnect->setPixmap(failPixmap);
            if (!outageReported) {
                outageReported = true;
                MsgBox::popup(MsgBox::Critical,
                              outcome.late
                                  ? QStringLiteral("Le site web KESTRO ne termine pas ses "
                                                   "réponses. Les envois sont gardés et seront "
                                                   "refaits.")
                                  : QStringLiteral("Impossible de sortir sur internet. Vérifiez "
                                                   "que cet ordinateur est connecté à internet."),
                              QString(), okText, -1);
            }
        }
    } else {
        print(
            plural(outcome.size,
                   QStringLiteral("Le site web KESTRO a refusé %0 (%1 octet envoyé) : réponse %2. "
                                  "Cet envoi est abandonné."),
                   QStringLiteral("Le site web KESTRO a refusé %0 (%1 octets envoyés) : réponse "
                                  "%2. Cet envoi est abandonné."))
                .arg(requestName(outcome.path), QLocale(QLocale::French).toString(outcome.size),
                     QString::number(code)));
        ui->LabelInternetConnect->setPixmap(passPixmap);
    }
    // The site answers: a later outage is a new one.
    if (code != 0)
        outageReported = false;
}

void MainWindow::credentialsEdited()
{
    // Before the keyring has answered, a password typed by the user lets sending begin.
    if (sendingAllowed)
        emit credentialsConfirmed();
    else
        releasePosts();
}

// Sending waits for the keyring's answer, so that the posts left from the last run do not go
// without the password; a refused identifier or password holds its posts until the user acts.
void MainWindow::releasePosts()
{
    sendingAllowed = true;
    emit retryHeldPosts();
}

void MainWindow::postUnreadable(const QString &error)
{
    print(
        QStringLiteral("Un envoi en attente n'a pas pu être relu sur le disque (%0) : il reste en "
                       "attente et sera relu dans un moment.")
            .arg(error));
}

void MainWindow::postMissing(int waiting)
{
    print(QStringLiteral("Un envoi en attente n'était plus dans le fichier des envois : il est "
                         "passé."));
    counters.waiting = waiting;
    countersChanged();
}

void MainWindow::outboxOpened(int waiting, const QString &movedAside, const QString &error)
{
    if (!movedAside.isEmpty())
        print(QStringLiteral("Le fichier des envois en attente était endommagé : il a été mis de "
                             "côté (%0) et la file d'attente repart vide.")
                  .arg(movedAside));
    if (!error.isEmpty()) {
        const QString text =
            QStringLiteral("Le fichier des envois en attente ne peut pas être ouvert (%0) : il "
                           "est gardé tel quel et un nouvel essai suivra ; les nouveaux envois "
                           "attendent en mémoire.")
                .arg(error);
        print(text);
        MsgBox::popup(MsgBox::Critical, text, QString(), okText, -1);
        outboxUnavailable = true;
        return;
    }
    if (outboxUnavailable) {
        print(waiting == 0
                  ? QStringLiteral("Le fichier des envois en attente est de nouveau ouvert : "
                                   "aucun envoi n'y attendait.")
                  : plural(waiting,
                           QStringLiteral("Le fichier des envois en attente est de nouveau "
                                          "ouvert : %0 envoi y attendait, il part avant les "
                                          "nouveaux."),
                           QStringLiteral("Le fichier des envois en attente est de nouveau "
                                          "ouvert : %0 envois y attendaient, ils partent avant "
                                          "les nouveaux."))
                        .arg(waiting));
        outboxUnavailable = false;
        // The posts kept in memory meanwhile are counted already.
        counters.waiting += waiting;
    } else {
        print(waiting == 0
                  ? QStringLiteral("Aucun envoi n'attendait depuis la dernière fois.")
                  : plural(waiting,
                           QStringLiteral("%0 envoi attendait depuis la dernière fois : il part "
                                          "avant les nouveaux."),
                           QStringLiteral("%0 envois attendaient depuis la dernière fois : ils "
                                          "partent avant les nouveaux."))
                        .arg(waiting));
        counters.waiting = waiting;
    }
    countersChanged();
}

void MainWindow::outboxFull(bool full)
{
    print(full ? QStringLiteral("La file des envois en attente est pleine : le serveur KESTRO "
                                "n'est plus lu tant que le site web n'a pas reçu les envois.")
               : QStringLiteral("La file des envois en attente a de nouveau de la place : la "
                                "lecture du serveur KESTRO reprend."));
}

void MainWindow::outboxWriteFailed(const QString &error)
{
    const QString text =
        QStringLiteral("Les envois ne peuvent pas être enregistrés sur le disque (%0) : le "
                       "serveur KESTRO n'est plus lu ; nouvel essai chaque seconde.")
            .arg(error);
    print(text);
    MsgBox::popup(MsgBox::Critical, text, QString(), okText, -1);
}

void MainWindow::backlogDelivered(int count)
{
    print(plural(count,
                 QStringLiteral("Le site web KESTRO répond à nouveau : %0 envoi en attente a été "
                                "remis."),
                 QStringLiteral("Le site web KESTRO répond à nouveau : %0 envois en attente ont "
                                "été remis."))
              .arg(count));
}

void MainWindow::onDisplayEventButton()
{
    saveSettings();
    const QString eventDate = FormPost::eventDateValue(
        ui->dateEdit->date(), ui->hourCombo->currentIndex(), ui->minuteCombo->currentIndex());
    qDebug() << "Posting event info with date=" << QStringLiteral("&eventdate=") + eventDate;
    post(QStringLiteral("/show.php"), {{QStringLiteral("eventname"), ui->nameEdit->text()},
                                       {QStringLiteral("eventdate"), eventDate}});
    releasePosts();
    print(QStringLiteral("Demande au site web KESTRO: Afficher évènement..."));
}

void MainWindow::onResetEventButton()
{
    saveSettings();
    post(QStringLiteral("/hide.php"), {});
    releasePosts();
    print(QStringLiteral("Demande au site web KESTRO: Effacer évènement..."));
}

void MainWindow::onPostPDF()
{
    // The web site expects the password in the page's query: the browser gets it from a file of
    // the user's, never on a command line.
    auto *page = new ForwardingPage(FormPost::uploadPageUrl(ui->addressEdit->text(),
                                                            ui->usernameEdit->text(),
                                                            ui->passwordEdit->text()),
                                    std::chrono::minutes(1), this);
    const QString failure = page->open();
    if (!failure.isEmpty()) {
        print(failure);
        delete page;
    }
}
