#pragma once

#include "qtkeychain.h"
#include "settings/identity.h"
#include "settings/settingskeys.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

// The session's keyring outlives each test program: a test that opens windows starts by making
// sure that it holds no password of an earlier one. The entry is looked up by the application's
// name, which a test program called first has not taken yet.
inline void forgetStoredPassword()
{
    applyApplicationIdentity();
    auto *job = new QKeychain::DeletePasswordJob(QCoreApplication::applicationName());
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->setKey(SettingsKeys::passwordEntry);
    job->start();
    QVERIFY(finished.wait(10000));
}
