#include "applog.h"

#include "log/messagehandler.h"

#include <QHash>
#include <QMutex>

namespace AppLog {

namespace {

const int problemsKept = 10;

Counts counted;
QMutex problemsMutex;
QStringList problemTexts;
QHash<QString, int> problemCounts;

void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        ++(type == QtWarningMsg ? counted.warnings : counted.criticals);
        QMutexLocker lock(&problemsMutex);
        if (problemCounts.contains(message)) {
            ++problemCounts[message];
        } else if (problemTexts.size() < problemsKept) {
            problemTexts.append(message);
            problemCounts.insert(message, 1);
        }
    }
    messageHandler(type, context, message);
}

} // namespace

void startCounting()
{
    qInstallMessageHandler(countingHandler);
}

void stopCounting()
{
    qInstallMessageHandler(nullptr);
}

const Counts &counts()
{
    return counted;
}

QStringList firstProblems()
{
    QMutexLocker lock(&problemsMutex);
    QStringList texts;
    for (const QString &text : std::as_const(problemTexts))
        texts.append(QStringLiteral("%1 × %2").arg(problemCounts.value(text)).arg(text));
    return texts;
}

} // namespace AppLog
