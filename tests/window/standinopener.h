#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

// Takes the place of the desktop's opener (xdg-open), found first on PATH. Each call is recorded
// with its arguments and, for a local file, the file's mode and content as the opener found them.
// Set up before the first link is opened: Qt looks for the opener once.
class StandInOpener
{
public:
    struct Call
    {
        QStringList arguments;
        QByteArray mode;
        QByteArray content;
    };

    StandInOpener()
        : savedPath(qgetenv("PATH"))
    {
        QFile script(dir.filePath(QStringLiteral("xdg-open")));
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\n"
                         "record=$(mktemp -d \"$(dirname \"$0\")/call.XXXXXX.part\")\n"
                         "printf '%s\\n' \"$@\" >\"$record/arguments\"\n"
                         "path=${1#file://}\n"
                         "stat -c %a \"$path\" >\"$record/mode\" 2>/dev/null\n"
                         "cat \"$path\" >\"$record/content\" 2>/dev/null\n"
                         "mv \"$record\" \"${record%.part}\"\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(dir.path()) + ':' + savedPath);
    }

    ~StandInOpener() { qputenv("PATH", savedPath); }

    QList<Call> calls() const
    {
        QList<Call> calls;
        const QDir folder(dir.path());
        for (const QString &name : folder.entryList({QStringLiteral("call.*")}, QDir::Dirs)) {
            if (name.endsWith(QStringLiteral(".part")))
                continue;
            const QString record = dir.filePath(name);
            Call call;
            QByteArray arguments = read(record + QStringLiteral("/arguments"));
            if (arguments.endsWith('\n'))
                arguments.chop(1);
            call.arguments = QString::fromLocal8Bit(arguments).split(QLatin1Char('\n'));
            call.mode = read(record + QStringLiteral("/mode")).trimmed();
            call.content = read(record + QStringLiteral("/content"));
            calls.append(call);
        }
        return calls;
    }

private:
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QByteArray savedPath;
};
