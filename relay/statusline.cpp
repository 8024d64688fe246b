#include "statusline.h"

#include "delivery/siteprotocol.h"
#include "delivery/unanswered.h"
#include "text/frenchnumber.h"
#include "text/hostport.h"
#include "text/plural.h"

#include <algorithm>

namespace {

// Whole seconds until then, rounded up, never below zero.
qint64 secondsUntil(const QDateTime &then, const QDateTime &now)
{
    return then.isValid() ? std::max<qint64>(0, (now.msecsTo(then) + 999) / 1000) : 0;
}

QString sinceText(const QDateTime &since, const QDateTime &now)
{
    // An episode that began on another day says so.
    return since.date() == now.date() ? since.toString(QStringLiteral("HH:mm"))
                                      : since.toString(QStringLiteral("dd/MM HH:mm"));
}

} // namespace

namespace StatusLine {

QString cause(Unanswered::Cause cause)
{
    switch (cause) {
    case Unanswered::NameNotFound:
        return QStringLiteral("nom introuvable");
    case Unanswered::ConnectionRefused:
        return QStringLiteral("connexion refusée");
    case Unanswered::BadCertificate:
        return QStringLiteral("certificat non valide");
    case Unanswered::Silent:
        return QStringLiteral("pas de réponse en %0 s").arg(Unanswered::silenceSeconds);
    case Unanswered::BadAddress:
        return QStringLiteral("adresse du site non valide");
    case Unanswered::Answered:
    case Unanswered::Cut:
        break;
    }
    return QStringLiteral("réponse interrompue");
}

QString pages(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths) {
        if (path == SiteProtocol::pathFor(QStringLiteral("ranking")))
            names.append(QStringLiteral("les classements"));
        else if (path == SiteProtocol::pathFor(QStringLiteral("position")))
            names.append(QStringLiteral("les positions"));
        else if (path == SiteProtocol::pathFor(QStringLiteral("matches")))
            names.append(QStringLiteral("les matchs"));
        else if (SiteProtocol::lineOf(path) == SiteProtocol::showPath)
            names.append(QStringLiteral("les demandes d'affichage de l'évènement"));
        else
            names.append(QStringLiteral("les envois vers %0").arg(path));
    }
    if (names.size() < 2)
        return names.value(0);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" et ") + last;
}

QString site(const RelayState &state, const QDateTime &now)
{
    const int waiting = state.waiting;
    const QString retry = QString::number(secondsUntil(state.siteRetryAt, now));
    const bool failing =
        state.site == RelayState::Site::Unreachable || state.site == RelayState::Site::Failing;
    if (failing && !state.failingLines.isEmpty()) {
        const QString why = state.failingLinesStatus != 0
                                ? QStringLiteral("erreur %0").arg(state.failingLinesStatus)
                                : cause(state.failingLinesCause);
        return plural(waiting,
                      QStringLiteral("Site web : %0 ne passent plus depuis %1 (%2) : %3 envoi en "
                                     "attente, nouvel essai dans %4 s"),
                      QStringLiteral("Site web : %0 ne passent plus depuis %1 (%2) : %3 envois en "
                                     "attente, nouvel essai dans %4 s"))
            .arg(pages(state.failingLines), sinceText(state.failingLinesSince, now), why,
                 frenchNumber(waiting), retry);
    }
    switch (state.site) {
    case RelayState::Site::Unknown:
        if (waiting == 0)
            return QStringLiteral("Site web : pas encore contacté");
        return plural(waiting,
                      QStringLiteral("Site web : pas encore contacté, %0 envoi en attente"),
                      QStringLiteral("Site web : pas encore contacté, %0 envois en attente"))
            .arg(frenchNumber(waiting));
    case RelayState::Site::Answering:
        if (waiting == 0)
            return QStringLiteral("Site web : tout est remis");
        return plural(waiting, QStringLiteral("Site web : %0 envoi en cours de remise"),
                      QStringLiteral("Site web : %0 envois en cours de remise"))
            .arg(frenchNumber(waiting));
    case RelayState::Site::Unreachable:
        return plural(waiting,
                      QStringLiteral("Site web injoignable depuis %0 (%1) : %2 envoi en attente, "
                                     "nouvel essai dans %3 s"),
                      QStringLiteral("Site web injoignable depuis %0 (%1) : %2 envois en attente, "
                                     "nouvel essai dans %3 s"))
            .arg(sinceText(state.siteSince, now), cause(state.siteCause), frenchNumber(waiting),
                 retry);
    case RelayState::Site::Failing:
        return plural(waiting,
                      QStringLiteral("Site web en erreur %1 depuis %0 : %2 envoi en attente, "
                                     "nouvel essai dans %3 s"),
                      QStringLiteral("Site web en erreur %1 depuis %0 : %2 envois en attente, "
                                     "nouvel essai dans %3 s"))
            .arg(sinceText(state.siteSince, now), QString::number(state.siteStatus),
                 frenchNumber(waiting), retry);
    case RelayState::Site::Refusing:
        return plural(state.refused,
                      QStringLiteral("Le site web refuse l'identifiant ou le mot de passe : %0 "
                                     "envoi retenu"),
                      QStringLiteral("Le site web refuse l'identifiant ou le mot de passe : %0 "
                                     "envois retenus"))
            .arg(frenchNumber(state.refused));
    case RelayState::Site::Moved:
        return plural(state.refused,
                      QStringLiteral("Le site web renvoie ailleurs (réponse %1) : %0 envoi "
                                     "retenu, vérifiez l'adresse du site"),
                      QStringLiteral("Le site web renvoie ailleurs (réponse %1) : %0 envois "
                                     "retenus, vérifiez l'adresse du site"))
            .arg(frenchNumber(state.refused), QString::number(state.siteStatus));
    }
    return QString();
}

QString link(const RelayState &state)
{
    const QString address = hostPort(state.host, state.port);
    switch (state.link) {
    case RelayState::Link::NotDetected:
        return QStringLiteral("Non détecté");
    case RelayState::Link::Detected:
        return QStringLiteral("Détecté");
    case RelayState::Link::Connecting:
        return QStringLiteral("Connexion…");
    case RelayState::Link::Connected:
        return address;
    case RelayState::Link::Chosen:
        return QStringLiteral("Saisi : %0").arg(address);
    case RelayState::Link::Reconnecting:
        if (state.linkDied)
            return QStringLiteral("Liaison perdue");
        break;
    case RelayState::Link::Stopped:
        break;
    }
    return QStringLiteral("Non connecté");
}

QString reconnection(const RelayState &state, const QDateTime &now)
{
    if (state.link != RelayState::Link::Reconnecting || !state.linkRetryAt.isValid())
        return QString();
    if (state.linkDied)
        return QStringLiteral("Liaison perdue avec le serveur KESTRO %0 depuis %1 (plus de "
                              "réponse) : nouvel essai dans %2 s")
            .arg(hostPort(state.host, state.port), sinceText(state.linkLostAt, now),
                 QString::number(secondsUntil(state.linkRetryAt, now)));
    return QStringLiteral("Serveur KESTRO %0 injoignable : nouvel essai dans %1 s")
        .arg(hostPort(state.host, state.port),
             QString::number(secondsUntil(state.linkRetryAt, now)));
}

QString counters(const RelayState &state)
{
    // The event's posts are no documents; a held one is among them while the event waits.
    const int eventPosts = std::max(0, state.eventPosts);
    const int waiting = std::max(0, state.waiting - eventPosts);
    const bool eventHeld =
        state.site == RelayState::Site::Refusing || state.site == RelayState::Site::Moved;
    const int held = std::max(0, state.refused - (eventHeld ? eventPosts : 0));
    const QString received = state.fromLastRun > 0
                                 ? QStringLiteral("%1 dont %2 de la dernière fois")
                                       .arg(state.received + state.fromLastRun)
                                       .arg(state.fromLastRun)
                                 : QString::number(state.received);
    // Digits without separators: the line keeps to one line in the window however large.
    return QStringLiteral("Documents reçus : %1 · rejetés : %2 · acceptés : %3 · en attente : %4 "
                          "· retenus : %5")
        .arg(received)
        .arg(state.rejected)
        .arg(state.accepted)
        .arg(waiting)
        .arg(std::min(held, waiting));
}

QString event(const RelayState &state)
{
    // Another day's says which.
    const QString at =
        state.eventAt.date() == QDate::currentDate()
            ? QStringLiteral("à %0").arg(state.eventAt.toString(QStringLiteral("HH:mm")))
            : QStringLiteral("le %0").arg(state.eventAt.toString(QStringLiteral("dd/MM à HH:mm")));
    switch (state.event) {
    case RelayState::Event::NotPublished:
        break;
    case RelayState::Event::Publishing:
        return QStringLiteral("Publication en attente");
    case RelayState::Event::Published:
        return QStringLiteral("Publié %0").arg(at);
    case RelayState::Event::Withdrawing:
        return QStringLiteral("Retrait en attente");
    case RelayState::Event::Withdrawn:
        return QStringLiteral("Retiré %0").arg(at);
    }
    return QStringLiteral("Non publié");
}

} // namespace StatusLine
