#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct SiteState;

// The HTML pages of the site, in French and UTF-8.
namespace Pages {

QString escape(const QString &text);
QByteArray home(const SiteState &state);
QByteArray uploadForm(const QString &username, const QString &password);
QByteArray uploadReceived(const QStringList &files);
QByteArray message(const QString &title, const QString &text);

} // namespace Pages
