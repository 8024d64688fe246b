#pragma once

#include "app/identity.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtGlobal>

// Settings of a test live in a temporary XDG_CONFIG_HOME, set before the first QSettings use.
class TestConfig
{
public:
    TestConfig()
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        applyApplicationIdentity();
    }

    QString settingsFile() const
    {
        return dir.filePath(QStringLiteral("KESTRO/KESTRO Internet.conf"));
    }

    void reset() const { QFile::remove(settingsFile()); }

    void writeRaw(const QByteArray &content) const
    {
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
