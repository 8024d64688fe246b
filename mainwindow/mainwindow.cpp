#include "mainwindow.h"

#include "buildconfig.h"
#include "dialogs/datepicker.h"
#include "dialogs/msgbox.h"
#include "delivery/endpoints.h"
#include "network/socketadapter.h"
#include "network/udplistener.h"
#include "settingskeys.h"
#include "sitetimeout.h"
#include "ui_mainwindow.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QThread>
#include <QTime>
#include <QtDebug>

namespace {

const QString okText = QStringLiteral("     OK     ");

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
{
    ui->setupUi(this);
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

    networkManager = new QNetworkAccessManager(this);
    connect(networkManager, &QNetworkAccessManager::finished, this, &MainWindow::replyFinished);
    siteTimeout = new SiteTimeout(this);

    {
        QSettings settings;
        ui->usernameEdit->setText(settings.value(SettingsKeys::username).toString());
        ui->nameEdit->setText(settings.value(SettingsKeys::eventName).toString());
        ui->dateEdit->setDate(
            settings.value(SettingsKeys::date, SettingsKeys::defaultDate).toDate());
        ui->hourCombo->setCurrentIndex(indexOr(
            ui->hourCombo, settings.value(SettingsKeys::hour, SettingsKeys::defaultHour).toInt(),
            SettingsKeys::defaultHour));
        ui->minuteCombo->setCurrentIndex(
            indexOr(ui->minuteCombo,
                    settings.value(SettingsKeys::minute, SettingsKeys::defaultMinute).toInt(),
                    SettingsKeys::defaultMinute));
        ui->addressEdit->setText(
            settings.value(SettingsKeys::address, SettingsKeys::defaultAddress).toString());
    }
    // The keyring answers asynchronously, so the window never waits on it.
    connect(passwordStore, &PasswordStore::readFinished, this, &MainWindow::passwordRead);
    connect(passwordStore, &PasswordStore::writeFinished, this, &MainWindow::passwordWritten);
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
    connect(socketAdapter, &SocketAdapter::jsonDocUpdate, this, &MainWindow::processJsonDoc);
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
    connect(discoveryThread, &QThread::finished, udpListener, &QObject::deleteLater);
    discoveryThread->start(QThread::InheritPriority);

    QMetaObject::invokeMethod(udpListener, "initSocket", Qt::AutoConnection);
}

MainWindow::~MainWindow()
{
    // Each worker is deleted in its own thread as that thread finishes.
    for (QThread *thread : {connectionThread, discoveryThread}) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    delete ui;
}

void MainWindow::print(const QString &text)
{
    ui->plainTextEdit->appendPlainText(
        QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') + text);
}

void MainWindow::saveSettings()
{
    QSettings settings;
    settings.setValue(SettingsKeys::username, ui->usernameEdit->text());
    passwordStore->write(ui->passwordEdit->text());
    settings.remove(SettingsKeys::legacyPassword);
    settings.setValue(SettingsKeys::eventName, ui->nameEdit->text());
    settings.setValue(SettingsKeys::date, ui->dateEdit->date());
    settings.setValue(SettingsKeys::hour, ui->hourCombo->currentIndex());
    settings.setValue(SettingsKeys::minute, ui->minuteCombo->currentIndex());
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
    // What the user typed meanwhile wins over what the keyring says.
    if (ui->passwordEdit->isModified())
        return;
    if (result == PasswordStore::Found) {
        ui->passwordEdit->setText(password);
        return;
    }
    if (result == PasswordStore::Failed) {
        qWarning().noquote() << "Cannot read the password from the keyring:" << error;
        print(QStringLiteral("Le trousseau du bureau ne répond pas : le mot de passe enregistré "
                             "n'a pas pu être lu."));
    }
    ui->passwordEdit->setText(QSettings().value(SettingsKeys::legacyPassword).toString());
}

void MainWindow::passwordWritten(bool ok, const QString &error)
{
    if (ok)
        return;
    qWarning().noquote() << "Cannot store the password in the keyring:" << error;
    print(QStringLiteral("Le mot de passe n'a pas pu être conservé : aucun trousseau du bureau ne "
                         "répond. Il faudra le saisir à nouveau au prochain démarrage."));
}

void MainWindow::processServerAddressChanged(const QString &host, int port)
{
    qDebug() << "KESTRO server address: " << host;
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
    print(QStringLiteral("Connexion à %0:%1...").arg(serverHost, QString::number(serverPort)));
    emit connectToServer(serverHost, serverPort);
}

void MainWindow::connectedToServer()
{
    qDebug("Connected to server");
    ui->connectButton->setEnabled(false);
    ui->disconnectButton->setEnabled(true);
    {
        QSettings settings;
        settings.setValue(SettingsKeys::host, serverHost);
        settings.setValue(SettingsKeys::port, serverPort);
    }
    print(QStringLiteral("Connecté à %0:%1").arg(serverHost, QString::number(serverPort)));
    ui->labelKESTROConnect->setPixmap(passPixmap);
    ui->labelKESTRO->setText(QStringLiteral("%0:%1").arg(serverHost, QString::number(serverPort)));
}

void MainWindow::processDisconnectButton()
{
    qDebug("Disconnect button pressed");
    emit disconnectFromServer(false);
}

void MainWindow::disconnectedFromServer(bool error)
{
    qDebug("Disconnected from server");
    if (error) {
        MsgBox::popup(MsgBox::Critical,
                      QStringLiteral("La connexion au serveur %0:%1 a été interrompue.")
                          .arg(serverHost, QString::number(serverPort)),
                      QString(), okText, 0);
    }
    ui->connectButton->setEnabled(true);
    ui->disconnectButton->setEnabled(false);
    print(QStringLiteral("Déconnecté de %0:%1...").arg(serverHost, QString::number(serverPort)));
    ui->labelKESTROConnect->setPixmap(failPixmap);
    ui->labelKESTRO->setText(QStringLiteral("Non connecté"));
}

void MainWindow::post(const QString &path, const QByteArray &body)
{
    siteTimeout->watch(
        networkManager->post(FormPost::request(ui->addressEdit->text(), path), body));
}

void MainWindow::processJsonDoc(QJsonDocument jsonDoc)
{
    // Serialised once: the debug line and the posted field share it.
    const QByteArray data = jsonDoc.toJson(QJsonDocument::Compact);
    qDebug() << QString::fromUtf8(data);
    const QString path = Endpoints::pathFor(jsonDoc);
    if (path.isEmpty()) {
        qDebug("Unknown document type");
        return;
    }
    post(path, FormPost::encode(FormPost::Utf8Fields{
                   {QStringLiteral("username"), ui->usernameEdit->text().toUtf8()},
                   {QStringLiteral("password"), ui->passwordEdit->text().toUtf8()},
                   {QStringLiteral("data"), data}}));
    print(QStringLiteral("Envoi des données sur internet..."));
}

void MainWindow::replyFinished(QNetworkReply *reply)
{
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply given up by the site time-out is already closed.
    const QByteArray raw = reply->isOpen() ? reply->readAll() : QByteArray();
    const int nul = raw.indexOf('\0');
    const QString body = QString::fromUtf8(nul < 0 ? raw : raw.left(nul));
    qDebug() << body;
    if (!body.isEmpty())
        print(body);
    qDebug() << "Return code: " << code;

    if (code == 404) {
        print(QStringLiteral("Impossible de trouver l'URL %0").arg(reply->url().toString()));
        ui->LabelInternetConnect->setPixmap(failPixmap);
        MsgBox::popup(MsgBox::Critical,
                      QStringLiteral("Le serveur web ne connait pas l'identifiant %0")
                          .arg(ui->usernameEdit->text()),
                      QString(), okText, -1);
    } else if (code == 401) {
        print(QStringLiteral("Mauvais mot de passe !"));
        ui->LabelInternetConnect->setPixmap(failPixmap);
        MsgBox::popup(
            MsgBox::Critical,
            QStringLiteral("Vous n'êtes pas autorisés à poster sous cet identifiant ou le "
                           "mot de passe n'est pas valide."),
            QString(), okText, -1);
    } else if (code != 0) {
        print(code == 200 ? QStringLiteral("Réponse du site web KESTRO: OK")
                          : QStringLiteral("Réponse du site web KESTRO: %0").arg(code));
        ui->LabelInternetConnect->setPixmap(passPixmap);
    } else {
        print(QStringLiteral(
            "Les données n'ont pas été postées. Impossible de sortir sur internet."));
        ui->LabelInternetConnect->setPixmap(failPixmap);
        MsgBox::popup(MsgBox::Critical,
                      QStringLiteral("Impossible de sortir sur internet. Vérifiez que cet "
                                     "ordinateur est connecté à internet."),
                      QString(), okText, -1);
    }
    reply->deleteLater();
}

void MainWindow::onDisplayEventButton()
{
    saveSettings();
    const QString eventDate = FormPost::eventDateValue(
        ui->dateEdit->date(), ui->hourCombo->currentIndex(), ui->minuteCombo->currentIndex());
    qDebug() << "Posting event info with date=" << QStringLiteral("&eventdate=") + eventDate;
    post(QStringLiteral("/show.php"),
         FormPost::encode(FormPost::Fields{{QStringLiteral("username"), ui->usernameEdit->text()},
                                           {QStringLiteral("password"), ui->passwordEdit->text()},
                                           {QStringLiteral("eventname"), ui->nameEdit->text()},
                                           {QStringLiteral("eventdate"), eventDate}}));
    print(QStringLiteral("Demande au site web KESTRO: Afficher évènement..."));
}

void MainWindow::onResetEventButton()
{
    saveSettings();
    post(QStringLiteral("/hide.php"), FormPost::encode(FormPost::Fields{
                                          {QStringLiteral("username"), ui->usernameEdit->text()},
                                          {QStringLiteral("password"), ui->passwordEdit->text()}}));
    print(QStringLiteral("Demande au site web KESTRO: Effacer évènement..."));
}

void MainWindow::onPostPDF()
{
    // The web site expects the password in the page's query; it goes to the browser, not a log.
    QDesktopServices::openUrl(
        FormPost::uploadPageUrl(ui->usernameEdit->text(), ui->passwordEdit->text()));
}
