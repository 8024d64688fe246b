#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Drops, in this network namespace, every TCP packet to or from one port, as a dead link would:
// no FIN, no RST, no answer. Through nftables, in a table of its own that goes with it. Only in
// a namespace of the test's own: the rule would cut the machine's other users of the port too.
class PacketFilter
{
public:
    PacketFilter()
    {
        if (qEnvironmentVariableIsEmpty("KESTRO_TEST_OWN_NETWORK")) {
            error = QStringLiteral("not in a network namespace of the test's own");
            return;
        }
        if (!nft({QStringLiteral("add"), QStringLiteral("table"), QStringLiteral("inet"), table}))
            return;
        ready = nft({QStringLiteral("add chain inet %1 output { type filter hook output "
                                    "priority 0 ; policy accept ; }")
                         .arg(table)});
    }
    ~PacketFilter()
    {
        if (ready)
            nft({QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), table});
    }

    // Empty when the filter works; else why it cannot.
    QString unavailable() const { return ready ? QString() : error; }

    bool drop(quint16 port)
    {
        return nft({QStringLiteral("add rule inet %1 output tcp dport %2 drop")
                        .arg(table)
                        .arg(port)}) &&
               nft({QStringLiteral("add rule inet %1 output tcp sport %2 drop")
                        .arg(table)
                        .arg(port)});
    }
    bool allow() { return nft({QStringLiteral("flush chain inet %1 output").arg(table)}); }

private:
    bool nft(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("nft"), arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            error = QStringLiteral("nft %1: %2")
                        .arg(arguments.join(QLatin1Char(' ')),
                             process.error() == QProcess::FailedToStart
                                 ? QStringLiteral("not installed")
                                 : QString::fromLocal8Bit(process.readAll()).trimmed());
            return false;
        }
        return true;
    }

    const QString table = QStringLiteral("kestro_test");
    bool ready = false;
    QString error;
};
