#include "settingskeys.h"

// What the Credential Manager shows; "password" alone would be shared with every other program
// that keeps one the same way.
const QString SettingsKeys::passwordEntry = QStringLiteral("KESTRO Internet");
