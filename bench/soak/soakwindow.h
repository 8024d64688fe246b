#pragma once

#include "panelanswerer.h"
#include "statuslines.h"

#include "relay/relaystate.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class MainWindow;

// The real window as its user has it: shown, its panels answered, and "Connecter" pressed once
// the scoring server is detected, then only when the window offers it again. What the relay holds
// and tells is read from the relay itself.
class SoakWindow : public QObject
{
public:
    SoakWindow();
    ~SoakWindow() override;

    // While the window is open.
    RelayState state() const;
    // Documents that went into the outbox.
    static int forwarded(const RelayState &state) { return state.received - state.rejected; }
    // Whether nothing was taken in, delivered or rejected between the two.
    static bool sameCounters(const RelayState &a, const RelayState &b);
    // Every status-log line of the relay, its last ones as the window closes included.
    const StatusLines &statusLines() const { return lines; }
    // The relay's alerts by text.
    const QMap<QString, int> &alerts() const { return alertCounts; }
    int alertTotal() const { return alertsRaised; }
    int connectPresses() const { return presses; }
    const PanelAnswerer &panels() const { return *answerer; }
    int statusViewLines() const;
    // Closes the window: its journal gets its last lines and its outbox its last commit.
    void close();

private:
    void pressConnectWhenOffered();

    // Before the window, whose relay still tells its stop as it goes.
    StatusLines lines;
    QMap<QString, int> alertCounts;
    int alertsRaised = 0;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<PanelAnswerer> answerer;
    QTimer connectTimer;
    int presses = 0;
};
