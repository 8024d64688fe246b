/*
 * Builds the French sentences that the relay writes in its log and raises as alerts. The functions
 * keep no state: each turns its arguments into a text, and the caller decides when and where it is
 * told. Counts pass through plural(), which is given a singular and a plural form with the same
 * markers, so a change to one form has to be made in the other. Several texts come in pairs, a
 * line for the log and a longer one for the alert, and siteFailure() returns such a pair for each
 * way the site can fail.
 */
#include "narration.h"

#include "delivery/siteprotocol.h"
#include "statusline.h"
#include "text/frenchnumber.h"
#include "text/oneline.h"
#include "text/plural.h"

namespace Narration {

QString starting(const QString &version, const QString &dataFolder)
{
    // Both values go in with one arg() call, which fills the markers in a single pass: a percent
    // sign in the folder's name is not taken for a marker.
    return QStringLiteral("KESTRO Internet %0 démarre (dossier des données : %1).")
        .arg(version, dataFolder);
}

QString stopping(int waiting)
{
    // The count is used twice, to pick the form and then to fill its marker.
    return plural(waiting, QStringLiteral("KESTRO Internet s'arrête : %0 envoi en attente."),
                  QStringLiteral("KESTRO Internet s'arrête : %0 envois en attente."))
        .arg(waiting);
}

QString resuming(const QString &server)
{
    return QStringLiteral("La connexion à %0 était ouverte à la fermeture : elle est rouverte.")
        .arg(server);
}

// Joins two independent choices: why the port is not available, and whether the next port could be
// opened instead. With port 4000 taken and the fallback bound, the text says that 4000 is in use
// by another program and that the announcements are listened to on 4001.
QString discoveryPortUnavailable(int port, bool taken, bool fallbackBound, const QString &error)
{
    // The system's error is shown only when the port is not simply taken. The number is turned
    // into a string there because the arg() that takes several values accepts strings only.
    const QString cause =
        taken ? QStringLiteral("Le port %0 est déjà pris par un autre programme").arg(port)
              : QStringLiteral("Le port %0 ne peut pas être ouvert (%1)")
                    .arg(QString::number(port), error);
    // The fallback is told as port + 1 in both forms, so this sum has to agree with the port that
    // the listener tries.
    return fallbackBound
               ? QStringLiteral("%0 : les annonces du serveur KESTRO sont écoutées sur le port %1, "
                                "où seul un serveur réglé pour lui est entendu. Fermez l'autre "
                                "programme, ou donnez l'adresse du serveur à la main.")
                     .arg(cause, QString::number(port + 1))
               : QStringLiteral("%0, le port %1 aussi : le serveur KESTRO ne peut pas être "
                                "détecté. Fermez l'autre programme, ou donnez l'adresse du serveur "
                                "à la main.")
                     .arg(cause, QString::number(port + 1));
}

// Tells a change that takes effect later: Relay::useServer() picks this text while a link is in
// use, and serverInUse() otherwise.
QString serverForNextConnection(const QString &server, bool announced)
{
    return (announced ? QStringLiteral("Serveur KESTRO détecté à l'adresse: %0 : il sera utilisé "
                                       "à la prochaine connexion.")
                      : QStringLiteral("Le serveur KESTRO %0 sera utilisé à la prochaine "
                                       "connexion."))
        .arg(server);
}

QString serverInUse(const QString &server, bool announced)
{
    return (announced ? QStringLiteral("Serveur KESTRO détecté à l'adresse: %0...")
                      : QStringLiteral("Serveur KESTRO choisi : %0."))
        .arg(server);
}

QString connecting(const QString &server)
{
    return QStringLiteral("Connexion à %0...").arg(server);
}

QString connected(const QString &server, bool reconnection)
{
    return (reconnection ? QStringLiteral("Reconnecté à %0") : QStringLiteral("Connecté à %0"))
        .arg(server);
}

// The alert for a link found dead; linkLost() is the log line for the same event.
QString linkLostAlert(const QString &server)
{
    return QStringLiteral("La liaison avec le serveur %0 est perdue : il ne répond plus. La "
                          "connexion est refaite dès qu'il répond à nouveau.")
        .arg(server);
}

// silenceSeconds is the delay that Relay::disconnected() works out from the keep-alive settings,
// not a time measured on this link.
QString linkLost(const QString &server, int silenceSeconds)
{
    return QStringLiteral("Liaison perdue avec %0 : plus aucune réponse depuis %1 s. "
                          "Reconnexion...")
        .arg(server)
        .arg(silenceSeconds);
}

// The alert when an open connection is cut; the log then gets the shorter disconnected().
QString interrupted(const QString &server)
{
    return QStringLiteral("La connexion au serveur %0 a été interrompue.").arg(server);
}

// Serves as both alert and log line. The reason in brackets is a fixed text, whatever error the
// socket met.
QString cannotConnect(const QString &server)
{
    return QStringLiteral("Impossible de se connecter au serveur %0 (%1).")
        .arg(server, QStringLiteral("aucun serveur KESTRO ne répond à cette adresse"));
}

// Used for a stop by the user and also for the log line of an interrupted connection, so the
// wording has to suit both.
QString disconnected(const QString &server)
{
    return QStringLiteral("Déconnecté de %0...").arg(server);
}

// Takes the place of disconnected() when the user stops the relay while it is trying to reconnect,
// since no connection was open then.
QString reconnectionStopped(const QString &server)
{
    return QStringLiteral("Tentatives de reconnexion à %0 arrêtées.").arg(server);
}

QString forwarding()
{
    return QStringLiteral("Envoi des données sur internet...");
}

// Told instead of forwarding() while the site is failing or refusing, when a new document joins
// those that wait.
QString queued(int waiting)
{
    return QStringLiteral("Document mis en attente (%0 en attente).").arg(frenchNumber(waiting));
}

QString rejected(const RejectedDocument &rejected)
{
    // The kind comes from the network: only its beginning is shown.
    const QString kind = oneLine(rejected.kind.left(60));
    // Built once for the three sentences below. For TooLarge the sentence presents this size as
    // the bound that was exceeded, not as the document's own length.
    const QString bytes =
        plural(rejected.size, QStringLiteral("%0 octet"), QStringLiteral("%0 octets"))
            .arg(rejected.size);
    // A reason outside these cases falls through to the empty text at the end.
    switch (rejected.reason) {
    case RejectedDocument::NotJson:
        return QStringLiteral("Document rejeté : ce n'est pas du JSON valide (%0). Il n'est pas "
                              "envoyé sur internet.")
            .arg(bytes);
    // A document without a kind gets its own sentence, as empty quotation marks would tell the
    // user nothing. In the other one, kind and size are filled in a single pass, so a kind such as
    // "%1" sent over the network is shown as it is.
    case RejectedDocument::UnknownKind:
        return kind.isEmpty()
                   ? QStringLiteral("Document rejeté : il n'a pas de type (%0). Il n'est pas "
                                    "envoyé sur internet.")
                         .arg(bytes)
                   : QStringLiteral("Document rejeté : type « %0 » inconnu (%1). Il n'est pas "
                                    "envoyé sur internet.")
                         .arg(kind, bytes);
    case RejectedDocument::TooLarge:
        return QStringLiteral("Document rejeté : il dépasse %0. Il n'est pas envoyé sur internet.")
            .arg(bytes);
    }
    return QString();
}

// Only 200 is told as OK. Another status is shown as its number, 503 for instance, also when it is
// the line of a failure in siteFailure().
QString reply(int status)
{
    return status == 200 ? QStringLiteral("Réponse du site web KESTRO: OK")
                         : QStringLiteral("Réponse du site web KESTRO: %0").arg(status);
}

QString truncatedReply(const QString &shown, qint64 moreBytes)
{
    // The form depends on the bytes left out, not on the length of the part shown. That part is
    // the site's own text, so it goes in by the same single pass as the count.
    return plural(moreBytes, QStringLiteral("%0… (%1 octet de plus)"),
                  QStringLiteral("%0… (%1 octets de plus)"))
        .arg(shown, frenchNumber(moreBytes));
}

QString refused(const DeliveryOutcome &outcome)
{
    // Agreement is needed for both "octet" and "envoyé", hence two whole sentences instead of one
    // word chosen apart. The markers are the request's name, its size and the status, in that
    // order.
    return plural(outcome.size,
                  QStringLiteral("Le site web KESTRO a refusé %0 (%1 octet envoyé) : réponse %2. "
                                 "Cet envoi est abandonné."),
                  QStringLiteral("Le site web KESTRO a refusé %0 (%1 octets envoyés) : réponse "
                                 "%2. Cet envoi est abandonné."))
        .arg(SiteProtocol::requestName(outcome.path), frenchNumber(outcome.size),
             QString::number(outcome.status));
}

// Picks the log line and the alert from the kind of failure, then from the details of the outcome.
// Relay::siteFailed() asks for it only when an episode begins and keeps the alert, to show it
// again later.
SiteFailure siteFailure(RelayState::Site site, const DeliveryOutcome &outcome)
{
    const QString code = QString::number(outcome.status);
    switch (site) {
    case RelayState::Site::Unreachable:
        // Tested before the causes below: the site was reached but did not finish its answer in
        // time, so a text about the internet connection would mislead.
        if (outcome.late)
            return {QStringLiteral("Le site web KESTRO n'a pas fini de répondre à temps : l'envoi "
                                   "sera refait jusqu'à ce que sa réponse arrive."),
                    QStringLiteral("Le site web KESTRO ne termine pas ses réponses. Les envois "
                                   "sont gardés et seront refaits.")};
        // A name that cannot be resolved is told as a missing internet connection, with advice the
        // user can follow; other causes are named in the text instead.
        if (outcome.cause == Unanswered::NameNotFound)
            return {QStringLiteral("Les données n'ont pas été postées. Impossible de sortir sur "
                                   "internet."),
                    QStringLiteral("Impossible de sortir sur internet. Vérifiez que cet "
                                   "ordinateur est connecté à internet.")};
        {
            // The network works: the site, or the way to it, does not answer.
            const QString cause = StatusLine::cause(outcome.cause);
            return {QStringLiteral("Les données n'ont pas été postées : le site web KESTRO ne "
                                   "répond pas (%0).")
                        .arg(cause),
                    QStringLiteral("Le site web KESTRO ne répond pas (%0) : les envois attendent "
                                   "et seront refaits.")
                        .arg(cause)};
        }
    // The line is the plain status, as for any reply; the alert adds that the posts are kept.
    case RelayState::Site::Failing:
        return {reply(outcome.status),
                QStringLiteral("Le site web KESTRO répond en erreur %0 : les envois sont gardés "
                               "et seront refaits.")
                    .arg(code)};
    // Two refusals share this state. A 404 is told as an identifier the site does not know, with
    // the URL in the log and the username in the alert; any other status is told as a wrong
    // password.
    case RelayState::Site::Refusing:
        if (outcome.status == 404)
            return {QStringLiteral("Impossible de trouver l'URL %0").arg(outcome.url),
                    QStringLiteral("Le serveur web ne connait pas l'identifiant %0")
                        .arg(outcome.username)};
        return {QStringLiteral("Mauvais mot de passe !"),
                QStringLiteral("Vous n'êtes pas autorisés à poster sous cet identifiant ou le "
                               "mot de passe n'est pas valide.")};
    case RelayState::Site::Moved: {
        // One text serves as line and alert, as both need the status and the advice to check the
        // address.
        const QString text = QStringLiteral("Le site web KESTRO a répondu %0 : les envois sont "
                                            "retenus. Vérifiez l'adresse du site.")
                                 .arg(code);
        return {text, text};
    }
    // These are not failures: they give an empty line and an empty alert.
    case RelayState::Site::Unknown:
    case RelayState::Site::Answering:
        break;
    }
    return {};
}

QString pagesFailing(const QStringList &paths, const QDateTime &since)
{
    // The start is shown as a time of day only, such as 14:05.
    return QStringLiteral("Le site web KESTRO répond, mais %0 ne passent plus depuis %1 : ces "
                          "envois sont gardés et seront refaits.")
        .arg(StatusLine::pages(paths), since.toString(QStringLiteral("HH:mm")));
}

QString backlogDelivered(int count)
{
    // The verb changes with the count as well ("a été remis", "ont été remis"), so each form is a
    // full sentence.
    return plural(count,
                  QStringLiteral("Le site web KESTRO répond à nouveau : %0 envoi en attente a été "
                                 "remis."),
                  QStringLiteral("Le site web KESTRO répond à nouveau : %0 envois en attente ont "
                                 "été remis."))
        .arg(count);
}

// Tells that the request was made, not that the site has carried it out: its reply is logged
// apart.
QString showRequested()
{
    return QStringLiteral("Demande au site web KESTRO: Afficher évènement...");
}

QString hideRequested()
{
    return QStringLiteral("Demande au site web KESTRO: Effacer évènement...");
}

QString outboxMovedAside(const QString &movedAside)
{
    return QStringLiteral("Le fichier des envois en attente était endommagé : il a été mis de "
                          "côté (%0) et la file d'attente repart vide.")
        .arg(movedAside);
}

QString outboxReopened(int waiting)
{
    // Zero has its own sentence, because the promise that the waiting posts leave before the new
    // ones has no meaning without any.
    if (waiting == 0)
        return QStringLiteral("Le fichier des envois en attente est de nouveau ouvert : aucun "
                              "envoi n'y attendait.");
    return plural(waiting,
                  QStringLiteral("Le fichier des envois en attente est de nouveau ouvert : %0 "
                                 "envoi y attendait, il part avant les nouveaux."),
                  QStringLiteral("Le fichier des envois en attente est de nouveau ouvert : %0 "
                                 "envois y attendaient, ils partent avant les nouveaux."))
        .arg(waiting);
}

QString waitingFromLastRun(int waiting)
{
    // As in outboxReopened(), zero is told apart from the two counted forms.
    if (waiting == 0)
        return QStringLiteral("Aucun envoi n'attendait depuis la dernière fois.");
    return plural(waiting,
                  QStringLiteral("%0 envoi attendait depuis la dernière fois : il part avant les "
                                 "nouveaux."),
                  QStringLiteral("%0 envois attendaient depuis la dernière fois : ils partent "
                                 "avant les nouveaux."))
        .arg(waiting);
}

QString waitingInMemory(const QString &error, int waiting)
{
    // The 4 Mio is written into both forms and not taken from the engine: if the engine's bound in
    // memory changes, the texts have to follow.
    return plural(waiting,
                  QStringLiteral("Le dossier des données ne peut pas être écrit (%0) : %1 envoi "
                                 "attend en mémoire ; au-delà de 4 Mio, le serveur KESTRO n'est "
                                 "plus lu. Nouvel essai sous peu."),
                  QStringLiteral("Le dossier des données ne peut pas être écrit (%0) : %1 envois "
                                 "attendent en mémoire ; au-delà de 4 Mio, le serveur KESTRO "
                                 "n'est plus lu. Nouvel essai sous peu."))
        .arg(error, frenchNumber(waiting));
}

QString outboxFull(bool full)
{
    // One function for both ends of the same condition: true tells that the reading stops, false
    // that it resumes.
    return full ? QStringLiteral("La file des envois en attente est pleine : le serveur KESTRO "
                                 "n'est plus lu tant que le site web n'a pas reçu les envois.")
                : QStringLiteral("La file des envois en attente a de nouveau de la place : la "
                                 "lecture du serveur KESTRO reprend.");
}

QString outboxWriteFailed(const QString &error)
{
    // The retry each second is part of the text, so it has to be kept in step with the engine's
    // delay. The relay uses this sentence as log line and as alert.
    return QStringLiteral("Les envois ne peuvent pas être enregistrés sur le disque (%0) : le "
                          "serveur KESTRO n'est plus lu ; nouvel essai chaque seconde.")
        .arg(error);
}

QString outboxWritable()
{
    return QStringLiteral("Les envois sont de nouveau enregistrés sur le disque : la lecture du "
                          "serveur KESTRO reprend.");
}

QString postUnreadable(const QString &error)
{
    // The post stays in the queue in this case, unlike in postMissing(), where it is passed over.
    return QStringLiteral("Un envoi en attente n'a pas pu être relu sur le disque (%0) : il reste "
                          "en attente et sera relu dans un moment.")
        .arg(error);
}

QString postMissing()
{
    return QStringLiteral("Un envoi en attente n'était plus dans le fichier des envois : il est "
                          "passé.");
}

} // namespace Narration
