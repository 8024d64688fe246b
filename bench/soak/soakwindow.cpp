#include "soakwindow.h"

#include "mainwindow/mainwindow.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

SoakWindow::SoakWindow()
    : window(std::make_unique<MainWindow>())
    , answerer(std::make_unique<PanelAnswerer>())
{
    Relay *relay = window->relay();
    connect(relay, &Relay::logged, this, [this](const QString &line) { lines.add(line); });
    connect(relay, &Relay::alertRaised, this, [this](Relay::Alert, const QString &text) {
        ++alertCounts[text];
        ++alertsRaised;
    });
    window->show();
    connect(&connectTimer, &QTimer::timeout, this, &SoakWindow::pressConnectWhenOffered);
    connectTimer.start(100);
}

SoakWindow::~SoakWindow()
{
    close();
}

RelayState SoakWindow::state() const
{
    return window->relay()->state();
}

bool SoakWindow::sameCounters(const RelayState &a, const RelayState &b)
{
    return a.received == b.received && a.rejected == b.rejected && a.accepted == b.accepted &&
           a.waiting == b.waiting;
}

// The view's own bound on what it keeps, beside the process's memory.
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

// After a lost connection the relay reconnects by itself: a press is needed only once the
// simulator is detected and while no connection is open or tried.
void SoakWindow::pressConnectWhenOffered()
{
    const RelayState::Link link = window->relay()->state().link;
    if (link == RelayState::Link::Detected || link == RelayState::Link::Stopped) {
        ++presses;
        window->findChild<QPushButton *>(QStringLiteral("connectButton"))->click();
    }
}
