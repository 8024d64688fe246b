#pragma once

#include <QString>

// What the benchmark's posts are sent with; the password holds characters that form encoding must
// protect.
namespace BenchCredentials {

const QString username = QStringLiteral("bench");
const QString password = QStringLiteral("P&ss=+%#é à");

} // namespace BenchCredentials
