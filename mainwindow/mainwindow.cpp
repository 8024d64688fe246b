#include "mainwindow.h"

#include "buildconfig.h"
#include "desktopnotices.h"
#include "dialogs/datepicker.h"
#include "dialogs/msgbox.h"
#include "forwardingpage.h"
#include "relay/statusline.h"
#include "resultslink.h"
#include "settings/formsettings.h"
#include "settings/settingskeys.h"
#include "statuslog.h"
#include "text/hostport.h"
#include "text/oneline.h"
#include "text/plural.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QInputDialog>
#include <QKeyEvent>
#include <QSettings>
#include <QTimer>
#include <QtDebug>

namespace {

const QString okText = QStringLiteral("     OK     ");
// The quit question is asked once, its count kept up to date while it is open.
const int quitQuestionId = 1;
const int pastDateQuestionId = 2;
const int withdrawQuestionId = 3;

int alertId(Relay::Alert alert)
{
    return withdrawQuestionId + 1 + int(alert);
}

// Most urgent first: posts held until the user acts, then what the disk refuses, then the site,
// then the scoring server's link, whose documents the server keeps.
int alertRank(Relay::Alert alert, const RelayState &state)
{
    switch (alert) {
    case Relay::Alert::Site:
        return state.site == RelayState::Site::Refusing || state.site == RelayState::Site::Moved
                   ? 0
                   : 2;
    case Relay::Alert::Outbox:
        return 1;
    case Relay::Alert::ServerLink:
        break;
    }
    return 3;
}

// A control's words as a screen reader should say them: no mnemonic, no padding, no colon.
QString spokenName(QString text)
{
    // No text of the window holds an ampersand of its own.
    text.remove(QLatin1Char('&'));
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text.trimmed();
}

QString quitQuestion(int waiting)
{
    return plural(waiting,
                  QStringLiteral("%0 envoi n'a pas encore été remis au site. Il partira au "
                                 "prochain démarrage. Quitter quand même ?"),
                  QStringLiteral("%0 envois n'ont pas encore été remis au site. Ils partiront "
                                 "au prochain démarrage. Quitter quand même ?"))
        .arg(waiting);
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

    // Labels name their fields, for a screen reader as for the mnemonics; buttons are named by
    // their words, and Enter presses the focused one.
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label->buddy())
            label->buddy()->setAccessibleName(spokenName(label->text()));
    }
    for (QAbstractButton *button : findChildren<QAbstractButton *>()) {
        if (!button->text().isEmpty())
            button->setAccessibleName(spokenName(button->text()));
        button->installEventFilter(this);
    }
    for (QLineEdit *field : {ui->nameEdit, ui->usernameEdit, ui->passwordEdit})
        connect(field, &QLineEdit::textEdited, this, [this] {
            // Once complete, the fields are no longer said to lack anything.
            publishTried = publishTried && !missingText().isEmpty();
            render();
        });
    ui->statusLabel->setWordWrap(true);
    // The log gives up its height to the lines under it, down to one line, so that the window
    // never grows by itself as they wrap; a scroll bar's own minimum would not leave that room.
    ui->plainTextEdit->setMinimumHeight(ui->plainTextEdit->fontMetrics().lineSpacing() +
                                        2 * ui->plainTextEdit->frameWidth() + 8);
    // What publishing lacks may take two lines, never more of the window's width.
    ui->eventStateLabel->setWordWrap(true);
    ui->eventStateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->horizontalLayout_13->setStretchFactor(ui->eventStateLabel, 1);
    renderTimer->setSingleShot(true);
    renderTimer->setInterval(100);
    connect(renderTimer, &QTimer::timeout, this, &MainWindow::render);
    // What changes the pictures and the buttons shows at once; counters wait for the next redraw.
    connect(relay_, &Relay::stateChanged, this, [this](const RelayState &state) {
        if (state.waiting != shown.waiting)
            waitingChanged(state.waiting);
        if (state.link != shown.link || state.site != shown.site || state.host != shown.host ||
            state.port != shown.port || state.event != shown.event)
            render();
        else if (!renderTimer->isActive() || renderTimer->remainingTime() > 100)
            renderTimer->start(100);
    });
    render();

    MsgBox::init(this);
    new DesktopNotices(relay_, this);
    connect(relay_, &Relay::alertRaised, this, [this](Relay::Alert alert, const QString &text) {
        MsgBox::popup(MsgBox::Critical, text, QString(), okText, alertId(alert),
                      alertRank(alert, relay_->state()));
        // The taskbar's entry asks for a look when another window covers this one.
        QApplication::alert(this);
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
    ui->labelKESTROConnect->setAccessibleName(state.link == Link::Connected
                                                  ? QStringLiteral("Serveur KESTRO connecté")
                                                  : QStringLiteral("Serveur KESTRO non connecté"));
    ui->connectButton->setEnabled(state.link == Link::NotDetected || state.link == Link::Detected ||
                                  state.link == Link::Stopped || state.link == Link::Chosen);
    ui->disconnectButton->setEnabled(state.link == Link::Connected ||
                                     state.link == Link::Reconnecting);
    ui->LabelInternetConnect->setPixmap(state.site == Site::Answering ? passPixmap : failPixmap);
    ui->LabelInternetConnect->setAccessibleName(
        state.site == Site::Answering ? QStringLiteral("Site web joignable")
        : state.site == Site::Unknown ? QStringLiteral("Site web pas encore contacté")
                                      : QStringLiteral("Site web en erreur"));
    ui->countersLabel->setText(StatusLine::counters(state));
    ui->eventStateLabel->setText(missingText().isEmpty() || !publishTried ? StatusLine::event(state)
                                                                          : missingText());
    // The lines wrap within the window's width rather than being cut.
    QStringList lines{StatusLine::site(state, now)};
    const QString reconnection = StatusLine::reconnection(state, now);
    if (!reconnection.isEmpty())
        lines.append(reconnection);
    ui->statusLabel->setToolTip(lines.join(QLatin1Char('\n')));
    ui->statusLabel->setText(lines.join(QLatin1Char('\n')));
    const bool countdown = (state.link == Link::Reconnecting && state.linkRetryAt.isValid()) ||
                           state.siteRetryAt.isValid();
    if (countdown)
        renderTimer->start(1000 - int(now.time().msec()) % 1000);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Enter presses the focused button, as Space does.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled() &&
            !qobject_cast<QCheckBox *>(button)) {
            button->animateClick();
            return true;
        }
    }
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
    quitAsked = true;
    MsgBox::ask(MsgBox::Question, quitQuestion(waiting), QStringLiteral("Annuler"),
                QStringLiteral("Quitter"), quitQuestionId, [this] {
                    quitConfirmed = true;
                    close();
                });
}

// The quit question's count follows the posts; once none waits it has no more reason to be.
void MainWindow::waitingChanged(int waiting)
{
    // Answered "Annuler", the question is over.
    if (!quitAsked || !MsgBox::has(quitQuestionId)) {
        quitAsked = false;
        return;
    }
    if (waiting > 0) {
        MsgBox::retext(quitQuestionId, quitQuestion(waiting));
        return;
    }
    quitAsked = false;
    MsgBox::close(quitQuestionId);
    quitConfirmed = true;
    close();
}

void MainWindow::print(const QString &text)
{
    statusLog->append(text);
    // Nothing follows the stop's lines to batch them with, and the process may end before the
    // batch would be written (the end of a Windows session).
    if (relay_->hasStopped())
        statusLog->flush();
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
    picker.setSelectedDate(ui->dateEdit->date());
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
    emit passwordLoaded();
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
    } else {
        qWarning().noquote() << "Cannot store the password in the keyring:" << error;
        print(QStringLiteral("Le mot de passe n'a pas pu être conservé : aucun trousseau du bureau "
                             "ne répond. Il faudra le saisir à nouveau au prochain démarrage."));
    }
    emit passwordSaved(ok);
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
        servers.append(hostPort(state.host, state.port));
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

QString MainWindow::missingText() const
{
    QStringList missing;
    if (ui->usernameEdit->text().trimmed().isEmpty())
        missing.append(QStringLiteral("l'identifiant"));
    if (ui->passwordEdit->text().isEmpty())
        missing.append(QStringLiteral("le mot de passe"));
    if (ui->nameEdit->text().trimmed().isEmpty())
        missing.append(QStringLiteral("le nom de l'évènement"));
    if (missing.isEmpty())
        return QString();
    const QString last = missing.takeLast();
    return QStringLiteral("Manque %0")
        .arg(missing.isEmpty()
                 ? last
                 : missing.join(QStringLiteral(", ")) + QStringLiteral(" et ") + last);
}

void MainWindow::onDisplayEventButton()
{
    saveSettings();
    publishTried = true;
    const QString missing = missingText();
    if (!missing.isEmpty()) {
        render();
        print(QStringLiteral("L'évènement n'est pas publié : %0.").arg(missing.toLower()));
        return;
    }
    publishTried = false;
    const QDate date = ui->dateEdit->date();
    if (date.addDays(1) < QDate::currentDate() && date != pastDateAccepted) {
        MsgBox::ask(
            MsgBox::Question,
            QStringLiteral("La date de l'évènement, le %0, est passée. Publier quand même ?")
                .arg(date.toString(QStringLiteral("dd/MM/yyyy"))),
            QStringLiteral("Annuler"), QStringLiteral("Publier"), pastDateQuestionId, [this, date] {
                pastDateAccepted = date;
                publish();
            });
        return;
    }
    publish();
}

void MainWindow::publish()
{
    sendingAllowed = true;
    relay_->publish(ui->nameEdit->text(), ui->dateEdit->date(), ui->hourCombo->currentIndex(),
                    ui->minuteCombo->currentIndex());
    render();
}

void MainWindow::onResetEventButton()
{
    saveSettings();
    MsgBox::ask(MsgBox::Question,
                QStringLiteral("Retirer l'évènement « %0 » du site web ?")
                    .arg(oneLine(ui->nameEdit->text().trimmed())),
                QStringLiteral("Annuler"), QStringLiteral("Retirer"), withdrawQuestionId, [this] {
                    sendingAllowed = true;
                    relay_->withdraw();
                });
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
