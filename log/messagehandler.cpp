#include "messagehandler.h"

#include "passwordmask.h"

#include <QByteArray>
#include <QString>
#include <QTime>

#include <cstdio>
#include <cstdlib>

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const QByteArray text = maskPasswords(msg).toLocal8Bit();
    const QByteArray time =
        QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLocal8Bit();
    const char *file = context.file ? context.file : "(null)";
    const auto line = static_cast<unsigned>(context.line);

    switch (type) {
    case QtDebugMsg:
        std::fprintf(stdout, "DEBUG|%s|%s,%u|%s\n", time.constData(), file, line, text.constData());
        std::fflush(stdout);
        break;
    case QtWarningMsg:
        std::fprintf(stdout, "WARNING|%s|%s,%u|%s\n", time.constData(), file, line,
                     text.constData());
        std::fflush(stdout);
        break;
    case QtCriticalMsg:
        std::fprintf(stderr, "CRITICAL|%s|%s,%u|%s\n", time.constData(), file, line,
                     text.constData());
        std::fflush(stderr);
        break;
    case QtFatalMsg:
        std::fprintf(stderr, "FATAL|%s|%s,%u|%s\n", time.constData(), file, line, text.constData());
        std::fflush(stderr);
        std::abort();
    default:
        break;
    }
    std::fflush(stderr);
}
