#pragma once

#include "settings/identity.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

// Settings and data of a test live in a temporary XDG_CONFIG_HOME and XDG_DATA_HOME, set before
// the first use. reset() and writeRaw() also empty the data folder (outbox, day journal), so that
// no post left waiting by one test is sent in the next.
class TestConfig
{
public:
    TestConfig()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
        applyApplicationIdentity();
    }

    QString settingsFile() const
    {
        return dir.filePath(QStringLiteral("config/KESTRO/KESTRO Internet.conf"));
    }

    static QString dataFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    static QString outboxFile() { return dataFolder() + QStringLiteral("/outbox.sqlite"); }

    void reset() const
    {
        QFile::remove(settingsFile());
        QDir(dataFolder()).removeRecursively();
    }

    void writeRaw(const QByteArray &content) const
    {
        reset();
        QDir().mkpath(QFileInfo(settingsFile()).path());
        QFile file(settingsFile());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }

    QByteArray readRaw() const
    {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir;
};
