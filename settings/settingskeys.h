#pragma once

#include "buildconfig.h"

#include <QDate>
#include <QString>

// Every settings key and its default, in one place.
namespace SettingsKeys {
inline const QString username = QStringLiteral("username");
// Only read, for passwords stored in clear by earlier versions; the keyring holds it now.
inline const QString legacyPassword = QStringLiteral("password");
inline const QString eventName = QStringLiteral("eventname");
inline const QString date = QStringLiteral("date");
inline const QString hour = QStringLiteral("hour");
inline const QString minute = QStringLiteral("minute");
inline const QString address = QStringLiteral("address");
inline const QString host = QStringLiteral("host");
inline const QString port = QStringLiteral("port");
// The application ended while connected: the next start connects again to host and port.
inline const QString resume = QStringLiteral("resume");
// Megabytes that the posts waiting for the results web site may take on disk.
inline const QString outboxLimitMiB = QStringLiteral("outboxLimitMiB");
// Seconds a relay without a window waits on a silent server before it follows another one that
// announces itself.
inline const QString followServerAfterSeconds = QStringLiteral("followServerAfterSeconds");

// The keyring entry of the password.
inline const QString passwordEntry = QStringLiteral("password");

inline const QDate defaultDate{2015, 1, 1};
constexpr int defaultHour = 9;
constexpr int defaultMinute = 0;
inline const QString defaultAddress = QStringLiteral(KESTRO_RESULTS_URL);
constexpr qint64 defaultOutboxLimitMiB = 1024;
constexpr int defaultFollowServerAfterSeconds = 120;
} // namespace SettingsKeys
