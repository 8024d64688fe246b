#pragma once

#include "qtkeychain.h"
#include "settings/settingskeys.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

// The session's keyring outlives each test program: a test that opens windows starts by making
// sure that it holds no password of an earlier one.
inline void forgetStoredPassword()
{
    auto *job = new QKeychain::DeletePasswordJob(QCoreApplication::applicationName());
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->setKey(SettingsKeys::passwordEntry);
    job->start();
    QVERIFY(finished.wait(10000));
}
