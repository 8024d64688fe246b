/*
 * Ties the worker's deletion to the end of its thread, so that waiting for the thread also waits
 * for the deletion.
 */
#include "workerthread.h"

#include <QObject>

WorkerThread::WorkerThread(QObject *worker, const QString &name)
    : worker(worker)
{
    thread.setObjectName(name);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
}

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::start()
{
    thread.start();
}

void WorkerThread::stop()
{
    thread.quit();
    thread.wait();
}

void WorkerThread::finish()
{
    QThread *own = &thread;
    // Posted, so it runs behind calls queued earlier.
    QMetaObject::invokeMethod(worker, [own] { own->quit(); });
    thread.wait();
}
