#pragma once

#include <QString>
#include <QStringList>

// The command line of the headless relay. What is not given comes from the settings the window
// keeps: the site's address and the identifier; the scoring server is then found by discovery.
struct HeadlessOptions
{
    enum class Outcome {
        Run,
        // The help or the version was asked for: printed, the program ends at once.
        Printed,
        // One line says what is wrong with the command line.
        Refused,
    };

    // A fixed scoring server instead of discovery; port 0 when not given.
    QString serverHost;
    int serverPort = 0;
    QString siteAddress;
    QString identifier;
    QString passwordFile;
    // Forget the server of the last connection, then end.
    bool forgetServer = false;

    // Fills the options from the arguments (the program's name first); `text` gets the help, the
    // version or the reason for the refusal.
    Outcome parse(const QStringList &arguments, QString *text);
};
