#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment of the real program run with its user played by the window driver, without a
// display: the tests that drive it whole start it with this.
inline QProcessEnvironment drivenApplicationEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTRO_WINDOW_DRIVER));
    // In the address checker's build, its run-time must otherwise be the first library loaded.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? asan : asan + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0"));
    return environment;
}
