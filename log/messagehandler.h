#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Writes every message as one "TYPE|time|file,line|text" line and flushes it at once, so the log
// is complete up to the last message even if the process is killed.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
