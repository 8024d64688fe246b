#include "mainwindow.h"

#include "buildconfig.h"
#include "dialogs/datepicker.h"
#include "dialogs/msgbox.h"
#include "forwardingpage.h"
#include "relay/statusline.h"
#include "resultslink.h"
#include "settings/formsettings.h"
#include "settings/settingskeys.h"
#include "statuslog.h"
#include "text/oneline.h"
#include "text/plural.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QInputDialog>
#include <QSettings>
#include <QTimer>
#include <QtDebug>

namespace {

const QString okText = QStringLiteral("     OK     ");
// The quit question is asked once, whatever the count it shows.
const int quitQuestionId = 1;

int alertId(Relay::Alert alert)
{
    return quitQuestionId + 1 + int(alert);
}

// A damaged settings file must not leave a combo box without a current item.
int indexOr(const QComboBox *combo, int index, int fallback)
{
    return index >= 0 && index < combo->count() ? index : fallback;
}

} // namespace

MainWindow::MainWindow(Relay *relay)
    : QMainWindow(nullptr)
    , ui(new Ui_MainWindow)
    , relay_(relay ? relay : new Relay)
    , ownsRelay(!relay)
    , passwordStore(new PasswordStore(this))
    , renderTimer(new QTimer(this))
{
    ui->setupUi(this);
    statusLog = new StatusLog(ui->plainTextEdit, this);
    connect(relay_, &Relay::logged, this, &MainWindow::print);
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
    connect(ui->serverAddressButton, &QToolButton::clicked, this, &MainWindow::chooseServer);
    connect(ui->resetEventButton, &QPushButton::clicked, this, &MainWindow::onResetEventButton);
    connect(ui->displayEventButton, &QPushButton::clicked, this, &MainWindow::onDisplayEventButton);
    connect(ui->updateButton, &QPushButton::clicked, this, &MainWindow::onDisplayEventButton);

    ui->statusLabel->installEventFilter(this);
    renderTimer->setSingleShot(true);
    renderTimer->setInterval(100);
    connect(renderTimer, &QTimer::timeout, this, &MainWindow::render);
    // What changes the pictures and the buttons shows at once; counters wait for the next redraw.
    connect(relay_, &Relay::stateChanged, this, [this](const RelayState &state) {
        if (state.link != shown.link || state.site != shown.site || state.host != shown.host ||
            state.port != shown.port)
            render();
        else if (!renderTimer->isActive() || renderTimer->remainingTime() > 100)
            renderTimer->start(100);
    });
    render();

    MsgBox::init(this);
    connect(relay_, &Relay::alertRaised, this, [](Relay::Alert alert, const QString &text) {
        MsgBox::popup(MsgBox::Critical, text, QString(), okText, alertId(alert));
    });
    connect(relay_, &Relay::alertCleared, this,
            [](Relay::Alert alert) { MsgBox::close(alertId(alert)); });

    // Requests are sent with the fields as they read when they leave.
    const auto credentials = [this] {
        relay_->setCredentials(ui->usernameEdit->text(), ui->passwordEdit->text());
    };
    connect(ui->usernameEdit, &QLineEdit::textChanged, this, credentials);
    connect(ui->passwordEdit, &QLineEdit::textChanged, this, credentials);
    // A refused identifier or password holds its posts until the user has changed it; what is
    // typed counts once the field is left or Enter pressed.
    for (QLineEdit *field : {ui->usernameEdit, ui->passwordEdit})
        connect(field, &QLineEdit::editingFinished, this, &MainWindow::credentialsEdited);
    connect(ui->addressEdit, &QLineEdit::textChanged, relay_, &Relay::setSiteAddress);
    connect(ui->addressEdit, &QLineEdit::textChanged, ui->textBrowser,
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
    relay_->setSiteAddress(ui->addressEdit->text());
    credentials();
    // The keyring answers asynchronously, so the window never waits on it.
    connect(passwordStore, &PasswordStore::readFinished, this, &MainWindow::passwordRead);
    connect(passwordStore, &PasswordStore::writeFinished, this, &MainWindow::passwordWritten);
    connect(passwordStore, &PasswordStore::readSlow, this, &MainWindow::passwordSlow);
    passwordStore->read();

    ui->postAddressWidget->setVisible(false);

    if (ownsRelay) {
        relay_->start();
        // The event loop ends on a closed window, SIGTERM, SIGINT or SIGHUP alike; the end of the
        // desktop session ends it too, once what was read is safe, since the session may not
        // wait for more.
        connect(qApp, &QCoreApplication::aboutToQuit, relay_, &Relay::stop);
    }
#if QT_CONFIG(sessionmanager)
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
        relay_->stop();
        QCoreApplication::quit();
    });
#endif
}

MainWindow::~MainWindow()
{
    // The fields lose their focus as the widgets go, which must not reach a half-destroyed window.
    for (QLineEdit *field : {ui->usernameEdit, ui->passwordEdit, ui->addressEdit})
        field->disconnect(this);
    if (ownsRelay) {
        // Its last lines still reach the log.
        relay_->stop();
        delete relay_;
    } else {
        relay_->disconnect(this);
    }
    delete ui;
}

void MainWindow::render()
{
    using Link = RelayState::Link;
    using Site = RelayState::Site;
    const RelayState &state = relay_->state();
    shown = state;
    const QDateTime now = QDateTime::currentDateTime();
    ui->labelKESTRO->setText(StatusLine::link(state));
    ui->labelKESTROConnect->setPixmap(state.link == Link::Connected ? passPixmap : failPixmap);
    ui->connectButton->setEnabled(state.link == Link::NotDetected || state.link == Link::Detected ||
                                  state.link == Link::Stopped);
    ui->disconnectButton->setEnabled(state.link == Link::Connected ||
                                     state.link == Link::Reconnecting);
    ui->LabelInternetConnect->setPixmap(state.site == Site::Answering ? passPixmap : failPixmap);
    ui->countersLabel->setText(StatusLine::counters(state));
    // Each line elided to the window's width, whole in the tool tip.
    QStringList lines{StatusLine::site(state, now)};
    const QString reconnection = StatusLine::reconnection(state, now);
    if (!reconnection.isEmpty())
        lines.append(reconnection);
    ui->statusLabel->setToolTip(lines.join(QLatin1Char('\n')));
    const QFontMetrics metrics = ui->statusLabel->fontMetrics();
    for (QString &line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, ui->statusLabel->width());
    ui->statusLabel->setText(lines.join(QLatin1Char('\n')));
    const bool countdown = (state.link == Link::Reconnecting && state.linkRetryAt.isValid()) ||
                           state.siteRetryAt.isValid();
    if (countdown)
        renderTimer->start(1000 - int(now.time().msec()) % 1000);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->statusLabel && event->type() == QEvent::Resize)
        render();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    const int waiting = relay_->state().waiting;
    if (quitConfirmed || waiting == 0 || relay_->hasStopped() || qApp->isSavingSession()) {
        event->accept();
        return;
    }
    event->ignore();
    MsgBox::ask(MsgBox::Question,
                plural(waiting,
                       QStringLiteral("%0 envoi n'a pas encore été remis au site. Il partira au "
                                      "prochain démarrage. Quitter quand même ?"),
                       QStringLiteral("%0 envois n'ont pas encore été remis au site. Ils partiront "
                                      "au prochain démarrage. Quitter quand même ?"))
                    .arg(waiting),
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

void MainWindow::processConnectButton()
{
    qDebug("Connect button pressed");
    relay_->connectToServer();
}

void MainWindow::chooseServer()
{
    // The servers heard lately, the latest first; else the one the next connection would use.
    QStringList servers = relay_->recentServers();
    if (servers.isEmpty()) {
        const RelayState &state = relay_->state();
        servers.append(QStringLiteral("%0:%1").arg(state.host, QString::number(state.port)));
    }
    bool ok = false;
    const QString text = QInputDialog::getItem(
        this, QStringLiteral("Serveur KESTRO"),
        QStringLiteral("Adresse du serveur KESTRO (hôte:port) :"), servers, 0, true, &ok);
    if (ok && !relay_->chooseServer(text))
        print(
            QStringLiteral("« %0 » n'est pas une adresse de serveur KESTRO : saisissez hôte:port, "
                           "le port de 1 à 65535.")
                .arg(oneLine(text.left(80))));
}

void MainWindow::processDisconnectButton()
{
    qDebug("Disconnect button pressed");
    relay_->disconnectFromServer();
}

void MainWindow::credentialsEdited()
{
    // Before the keyring has answered, a password typed by the user lets sending begin.
    if (sendingAllowed)
        relay_->confirmCredentials();
    else
        releasePosts();
}

// Sending waits for the keyring's answer, so that the posts left from the last run do not go
// without the password; a refused identifier or password holds its posts until the user acts.
void MainWindow::releasePosts()
{
    sendingAllowed = true;
    relay_->releasePosts();
}

void MainWindow::onDisplayEventButton()
{
    saveSettings();
    sendingAllowed = true;
    relay_->publish(ui->nameEdit->text(), ui->dateEdit->date(), ui->hourCombo->currentIndex(),
                    ui->minuteCombo->currentIndex());
}

void MainWindow::onResetEventButton()
{
    saveSettings();
    sendingAllowed = true;
    relay_->withdraw();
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
