#pragma once

#include "panelanswerer.h"

#include <QObject>
#include <QTimer>

#include <memory>

class MainWindow;

// The real window as its user has it: shown, its panels answered, and "Connecter" pressed once
// the scoring server is detected, then only when the window offers it again.
class SoakWindow : public QObject
{
public:
    // As the counters under the status log read.
    struct Counters
    {
        bool valid = false;
        // Documents taken from the stream, those not forwarded included.
        int received = 0;
        int rejected = 0;
        int sent = 0;
        int accepted = 0;
        int waiting = 0;
        int refused = 0;

        // Documents that went into the outbox.
        int forwarded() const { return received - rejected; }
    };

    SoakWindow();
    ~SoakWindow() override;

    Counters counters() const;
    int connectPresses() const { return presses; }
    const PanelAnswerer &panels() const { return *answerer; }
    int statusViewLines() const;
    // Closes the window: its journal gets its last lines and its outbox its last commit.
    void close();

private:
    void pressConnectWhenOffered();

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<PanelAnswerer> answerer;
    QTimer connectTimer;
    bool detected = false;
    int presses = 0;
};
