#include "headlessoptions.h"

#include "buildconfig.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString serverName = QStringLiteral("server");
const QString siteName = QStringLiteral("site");
const QString identifierName = QStringLiteral("identifier");
const QString passwordFileName = QStringLiteral("password-file");
const QString forgetServerName = QStringLiteral("forget-server");

// "host:port", or "[address]:port" for an IPv6 address.
bool readServer(const QString &value, QString *host, int *port)
{
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]\\s]+)):(\\d{1,5})$"));
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch())
        return false;
    const int number = match.captured(3).toInt();
    if (number < 1 || number > 65535)
        return false;
    *host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    *port = number;
    return true;
}

} // namespace

HeadlessOptions::Outcome HeadlessOptions::parse(const QStringList &arguments, QString *text)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Relaie les documents du serveur de tir KESTRO au site web des résultats, sans fenêtre.\n"
        "Le mot de passe vient du trousseau quand un service de secrets répond, sinon du fichier\n"
        "$CREDENTIALS_DIRECTORY/kestro-password ou de --password-file : jamais de la ligne de\n"
        "commande ni de l'environnement."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Affiche cette aide."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Affiche la version."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOptions({
        {serverName,
         QStringLiteral("Serveur de tir à utiliser, sans attendre qu'il s'annonce (hôte:port)."),
         QStringLiteral("hôte:port")},
        {siteName,
         QStringLiteral("Adresse du site web des résultats (par défaut, celle des réglages)."),
         QStringLiteral("adresse")},
        {identifierName,
         QStringLiteral("Identifiant sur le site web (par défaut, celui des réglages)."),
         QStringLiteral("identifiant")},
        {passwordFileName,
         QStringLiteral("Fichier du mot de passe, lisible par son seul propriétaire."),
         QStringLiteral("fichier")},
        {forgetServerName,
         QStringLiteral("Oublie le serveur de tir de la dernière connexion, puis se termine.")},
    });

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        *text = unknown.isEmpty() ? QStringLiteral("Option mal formée (%0)").arg(parser.errorText())
                                  : QStringLiteral("Option inconnue : %0").arg(unknown.first());
        return Outcome::Refused;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *text = QStringLiteral("Argument inattendu : %0").arg(parser.positionalArguments().first());
        return Outcome::Refused;
    }
    if (parser.isSet(help)) {
        *text = parser.helpText();
        return Outcome::Printed;
    }
    if (parser.isSet(version)) {
        *text = QStringLiteral("kestro-relay %0\n").arg(QStringLiteral(KESTRO_VERSION));
        return Outcome::Printed;
    }

    if (parser.isSet(serverName) &&
        !readServer(parser.value(serverName), &serverHost, &serverPort)) {
        *text = QStringLiteral("Adresse de serveur non valide : %0 (attendu : hôte:port, port de "
                               "1 à 65535)")
                    .arg(parser.value(serverName));
        return Outcome::Refused;
    }
    if (parser.isSet(siteName)) {
        siteAddress = parser.value(siteName);
        const QUrl url(siteAddress, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
            *text = QStringLiteral("Adresse de site non valide : %0 (attendu : https://...)")
                        .arg(siteAddress);
            return Outcome::Refused;
        }
    }
    if (parser.isSet(identifierName)) {
        identifier = parser.value(identifierName);
        if (identifier.isEmpty()) {
            *text = QStringLiteral("L'identifiant donné par --identifier est vide.");
            return Outcome::Refused;
        }
    }
    passwordFile = parser.value(passwordFileName);
    forgetServer = parser.isSet(forgetServerName);
    return Outcome::Run;
}
