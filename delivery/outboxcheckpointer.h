#pragma once

#include <QObject>
#include <QString>

struct sqlite3;
class QTimer;

// Copies the outbox's journal into its database, and syncs it, from a thread of its own and a
// connection of its own: the copy and its sync can take tens of milliseconds, which must not hold
// up the post being committed meanwhile.
class OutboxCheckpointer : public QObject
{
    Q_OBJECT
public:
    // Seldom, as each copy syncs the database file, which slows the commits syncing meanwhile.
    static constexpr int intervalMs = 5000;

    explicit OutboxCheckpointer(const QString &file, QObject *parent = nullptr);
    ~OutboxCheckpointer() override;

public slots:
    // Run in the checkpointer's thread.
    void start();
    // Also asked for between the rounds, when the journal grows fast.
    void checkpoint();

private:
    QString file;
    sqlite3 *db = nullptr;
    QTimer *timer = nullptr;
};
