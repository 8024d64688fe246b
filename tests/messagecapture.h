#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the messages written while it lives, from any thread, as "TYPE text" lines.
class MessageCapture
{
public:
    MessageCapture()
    {
        clear();
        previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }

    QStringList lines() const
    {
        QMutexLocker lock(&mutex());
        return store();
    }
    int count(const QString &line) const { return lines().count(line); }
    void clear()
    {
        QMutexLocker lock(&mutex());
        store().clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        static const char *const names[] = {"DEBUG", "WARNING", "CRITICAL", "FATAL", "INFO"};
        QMutexLocker lock(&mutex());
        store().append(QString::fromLatin1(names[type]) + QLatin1Char(' ') + msg);
    }
    static QMutex &mutex()
    {
        static QMutex instance;
        return instance;
    }
    static QStringList &store()
    {
        static QStringList instance;
        return instance;
    }

    QtMessageHandler previous;
};
