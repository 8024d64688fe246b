#pragma once

// Makes the application French whatever the system's language: dates, numbers and the calendar
// follow the French locale, and Qt's own texts (standard buttons, calendar navigation) come from
// Qt's French translation. Call it once the application object exists and before any widget is
// built, since widgets take their locale and texts when they are made.
void useFrenchLocale();
