#pragma once

#include <QObject>
#include <QTemporaryFile>
#include <QUrl>

#include <chrono>

// Opens a page whose address must stay out of every process's arguments (other local users read
// them): the browser is given a file of the user's only, which sends it on to the page. The file
// is removed once the browser has had time to read it, or with the object.
class ForwardingPage : public QObject
{
    Q_OBJECT
public:
    ForwardingPage(const QUrl &target, std::chrono::milliseconds lifetime, QObject *parent);

    // Writes the file and hands it to the desktop's browser. Empty if both went well, else the
    // status log's line that says what failed. An empty target (no web address) opens nothing.
    QString open();

    static QByteArray html(const QUrl &target);

private:
    QUrl target;
    QTemporaryFile file;
};
