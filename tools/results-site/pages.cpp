#include "pages.h"

#include "sitestate.h"

namespace Pages {

namespace {

QByteArray page(const QString &title, const QString &body, bool refreshing = false)
{
    const QString refresh =
        refreshing ? QStringLiteral("<meta http-equiv=\"refresh\" content=\"2\">") : QString();
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">%1"
                          "<title>%2</title><style>body{font-family:sans-serif;margin:2em}"
                          "pre{background:#f2f2f2;padding:1em;overflow:auto}"
                          "th,td{text-align:left;padding:0.2em 1em}</style></head>\n"
                          "<body><h1>%2</h1>\n%3</body></html>\n")
        .arg(refresh, escape(title), body)
        .toUtf8();
}

QString moment(const QString &username, const QDateTime &time)
{
    return QStringLiteral("par %1 à %2")
        .arg(escape(username), time.toString(QStringLiteral("HH:mm:ss")));
}

QString eventSection(const SiteState &state)
{
    switch (state.eventStatus) {
    case SiteState::EventStatus::Published:
        return QStringLiteral("<p><strong>%1</strong>, %2</p><p>Publié %3</p>\n")
            .arg(escape(state.eventName), escape(state.eventDate),
                 moment(state.eventUsername, state.eventChanged));
    case SiteState::EventStatus::Withdrawn:
        return QStringLiteral("<p>Évènement retiré %1</p>\n")
            .arg(moment(state.eventUsername, state.eventChanged));
    case SiteState::EventStatus::None:
        break;
    }
    return QStringLiteral("<p>Aucun évènement publié</p>\n");
}

QString documentSection(const SiteState &state, const QString &path, const QString &title)
{
    const auto found = state.documents.constFind(path);
    const QString content =
        found == state.documents.constEnd()
            ? QStringLiteral("<p>Aucun document reçu</p>")
            : QStringLiteral("<p>Reçu %1</p><pre>%2</pre>")
                  .arg(moment(found->username, found->received), escape(found->json));
    return QStringLiteral("<h2>%1</h2>\n%2\n").arg(title, content);
}

} // namespace

QString escape(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

QByteArray home(const SiteState &state)
{
    QString body = QStringLiteral("<h2>Évènement</h2>\n") + eventSection(state);
    body +=
        documentSection(state, QStringLiteral("/updateranking.php"), QStringLiteral("Classement"));
    body +=
        documentSection(state, QStringLiteral("/updatepositions.php"), QStringLiteral("Positions"));
    body += documentSection(state, QStringLiteral("/updatematches.php"), QStringLiteral("Matchs"));
    body +=
        QStringLiteral("<h2>Requêtes reçues</h2>\n<table><tr><th>Adresse</th><th>Nombre</th></tr>");
    for (auto it = state.counts.constBegin(); it != state.counts.constEnd(); ++it)
        body += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
                    .arg(escape(it.key()), QString::number(it.value()));
    body += QStringLiteral("</table>\n");
    return page(QStringLiteral("Résultats KESTRO"), body, true);
}

QByteArray uploadForm(const QString &username, const QString &password)
{
    return page(QStringLiteral("Envoi des feuilles de scores"),
                QStringLiteral("<p>Identifiant : %1</p>\n"
                               "<form method=\"post\" action=\"/uploadpdf.php\" "
                               "enctype=\"multipart/form-data\">"
                               "<input type=\"hidden\" name=\"username\" value=\"%1\">"
                               "<input type=\"hidden\" name=\"password\" value=\"%2\">"
                               "<input type=\"file\" name=\"pdf\" accept=\"application/pdf\" "
                               "multiple> <button type=\"submit\">Envoyer</button></form>\n")
                    .arg(escape(username), escape(password)));
}

QByteArray uploadReceived(const QStringList &files)
{
    if (files.isEmpty())
        return message(QStringLiteral("Feuilles de scores"), QStringLiteral("Aucun fichier reçu."));
    QString list = QStringLiteral("<ul>");
    for (const QString &file : files)
        list += QStringLiteral("<li>%1</li>").arg(escape(file));
    list += QStringLiteral("</ul>\n");
    return page(QStringLiteral("Feuilles de scores reçues"), list);
}

QByteArray message(const QString &title, const QString &text)
{
    return page(title, QStringLiteral("<p>%1</p>\n").arg(escape(text)));
}

} // namespace Pages
