/*
 * Gives the name PasswordStore sets as each job's key.
 */
#include "settingskeys.h"

const QString SettingsKeys::passwordEntry = QStringLiteral("password");
