#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// The service manager's journal, reached through the standard output it gave the process: each
// line carries its priority as a "<N>" prefix, which the journal takes off and keeps.
namespace Journal {

// As syslog numbers them.
enum class Priority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// Whether the standard output is the journal's stream (JOURNAL_STREAM names it).
bool isStandardOutput();
// Writes each line of the text at the priority, password-like fields masked.
void write(Priority priority, const QString &text);
// Qt's messages, the core's and Qt's own, are details for the developer: written at debug, a
// fatal one at critical before the process aborts.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

} // namespace Journal
