#include "fieldsjson.h"

#include "settings/identity.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>

// kestro-settings-probe read: prints the saved fields, as the application loads them, and the Qt
// version, as one JSON object on one line.
// kestro-settings-probe write: saves the fields of the JSON object on standard input, as the
// application saves them.
// The settings file is the application's own, under XDG_CONFIG_HOME.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    applyApplicationIdentity();
    const QStringList arguments = QCoreApplication::arguments();

    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("read")) {
        QJsonObject object = FieldsJson::toJson(FormSettings::load());
        object.insert(QStringLiteral("qt"), QString::fromLatin1(qVersion()));
        std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        return 0;
    }
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("write")) {
        QFile input;
        const QJsonDocument document = input.open(stdin, QIODevice::ReadOnly)
                                           ? QJsonDocument::fromJson(input.readAll())
                                           : QJsonDocument();
        if (!document.isObject()) {
            std::fprintf(stderr, "kestro-settings-probe: no JSON object on standard input\n");
            return 1;
        }
        FieldsJson::fromJson(document.object()).save();
        return 0;
    }
    std::fprintf(stderr, "usage: kestro-settings-probe read|write\n");
    return 2;
}
