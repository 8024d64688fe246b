#pragma once

#include <QString>
#include <QThread>

class QObject;

// A worker object in a thread of its own, named as it shows in the system's tools. The worker is
// moved there at once and deleted there as the thread ends; the owner reaches it by queued
// signals and QMetaObject::invokeMethod only.
class WorkerThread
{
public:
    WorkerThread(QObject *worker, const QString &name);
    // Ends the thread if the owner has not.
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    void start();
    // Ends the thread's event loop and waits until the worker is deleted; calls still queued to
    // it may be dropped. Once is enough.
    void stop();
    // The same, once the calls already queued to the worker are through.
    void finish();

private:
    QObject *worker;
    QThread thread;
};
