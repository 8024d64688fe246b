#include "servicenotifier.h"

// Windows starts no such relay with a manager to tell: there is nothing to send.
ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{}

void ServiceNotifier::ready() {}

void ServiceNotifier::status(const QString &) {}

void ServiceNotifier::stopping() {}

void ServiceNotifier::send(const QString &) {}
