#include "soakwindow.h"

#include "mainwindow/mainwindow.h"

#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

SoakWindow::SoakWindow()
    : window(std::make_unique<MainWindow>())
    , answerer(std::make_unique<PanelAnswerer>())
{
    window->show();
    connect(&connectTimer, &QTimer::timeout, this, &SoakWindow::pressConnectWhenOffered);
    connectTimer.start(100);
}

SoakWindow::~SoakWindow()
{
    close();
}

// Read by name, "Documents reçus : 12 · envoyés : 10 · ...", so that the order does not matter.
SoakWindow::Counters SoakWindow::counters() const
{
    Counters counters;
    if (!window)
        return counters;
    QHash<QString, int> values;
    const QString text = window->findChild<QLabel *>(QStringLiteral("countersLabel"))->text();
    for (const QString &part : text.split(QStringLiteral(" · "))) {
        const QString name = part.section(QStringLiteral(" : "), 0, 0);
        bool ok = false;
        const int value = part.section(QStringLiteral(" : "), 1).toInt(&ok);
        if (ok)
            values.insert(name, value);
    }
    const QString received = QStringLiteral("Documents reçus");
    counters.valid = values.contains(received) && values.contains(QStringLiteral("en attente"));
    counters.received = values.value(received);
    counters.rejected = values.value(QStringLiteral("rejetés"));
    counters.sent = values.value(QStringLiteral("envoyés"));
    counters.accepted = values.value(QStringLiteral("acceptés"));
    counters.waiting = values.value(QStringLiteral("en attente"));
    counters.refused = values.value(QStringLiteral("refusés"));
    return counters;
}

int SoakWindow::statusViewLines() const
{
    return window ? window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))
                        ->document()
                        ->blockCount()
                  : 0;
}

void SoakWindow::close()
{
    connectTimer.stop();
    window.reset();
}

// After a lost connection the window reconnects by itself and keeps "Connecter" disabled: a
// press is needed only when the window is idle with the button enabled.
void SoakWindow::pressConnectWhenOffered()
{
    auto *connectButton = window->findChild<QPushButton *>(QStringLiteral("connectButton"));
    auto *disconnectButton = window->findChild<QPushButton *>(QStringLiteral("disconnectButton"));
    // The first press waits for the simulator's announcement.
    detected = detected || window->findChild<QLabel *>(QStringLiteral("labelKESTRO"))->text() ==
                               QStringLiteral("Détecté");
    if (detected && connectButton->isEnabled() && !disconnectButton->isEnabled()) {
        ++presses;
        connectButton->click();
    }
}
