#include "accounts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace Accounts {

QHash<QString, QString> builtIn()
{
    // The demo password holds every character that a form encoding can get wrong.
    return {{QStringLiteral("demo"), QStringLiteral("Tir à l'arc & co = 100% +#1")},
            {QStringLiteral("club"), QStringLiteral("secret")}};
}

namespace {

bool fromJson(const QByteArray &text, QHash<QString, QString> *accounts, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("not a JSON object: %1").arg(parseError.errorString());
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            *error = QStringLiteral("the password of \"%1\" is not a string").arg(it.key());
            return false;
        }
        accounts->insert(it.key(), it.value().toString());
    }
    return true;
}

bool fromLines(const QString &text, QHash<QString, QString> *accounts, QString *error)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first colon separates: a password may hold colons of its own.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 1) {
            *error = QStringLiteral("line %1 is not \"identifier:password\"").arg(i + 1);
            return false;
        }
        accounts->insert(line.left(colon), line.mid(colon + 1));
    }
    return true;
}

} // namespace

bool load(const QString &fileName, QHash<QString, QString> *accounts, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray text = file.readAll();
    accounts->clear();
    if (text.trimmed().startsWith('{'))
        return fromJson(text, accounts, error);
    return fromLines(QString::fromUtf8(text), accounts, error);
}

} // namespace Accounts
