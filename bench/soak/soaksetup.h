#pragma once

#include <QString>

#include <cstdio>

// Where one run of the soak takes place, the same for both of its phases: the programs, the
// folders, the ports, and where its figures go.
struct SoakSetup
{
    QString toolsDir;
    // Emptied first; holds the documents, the site's logs and the figures.
    QString workDir;
    // The application's data folder, where its outbox and its journal are.
    QString dataDir;
    QString accountsFile;
    quint16 sitePort = 0;
    quint16 serverPort = 0;
    int deadlineMinutes = 0;
    FILE *report = nullptr;
};
