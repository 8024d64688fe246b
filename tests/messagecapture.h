#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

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
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }
    int count(const QString &line) const { return lines().count(line); }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        static const char *const names[] = {"DEBUG", "WARNING", "CRITICAL", "FATAL", "INFO"};
        std::lock_guard<std::mutex> lock(mutex());
        store().append(QString::fromLatin1(names[type]) + QLatin1Char(' ') + msg);
    }
    // A standard mutex rather than QMutex, whose locking the thread sanitizer cannot see in the
    // uninstrumented Qt library.
    static std::mutex &mutex()
    {
        static std::mutex instance;
        return instance;
    }
    // Never destroyed: the worker threads, which are never stopped, may still log while the
    // program exits.
    static QStringList &store()
    {
        static auto *const instance = new QStringList;
        return *instance;
    }

    QtMessageHandler previous;
};
