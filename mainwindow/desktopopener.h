#pragma once

class QString;
class QUrl;

// Hands a file or a web page to the desktop's default program: through Qt's desktop services, or
// else the desktop's opener (xdg-open), which platforms without desktop services (offscreen,
// minimal) still have. False when neither took it.
bool openOnDesktop(const QUrl &url);

// The status log's line when nothing could open `what`: it names the package to install.
QString noDesktopOpenerText(const QString &what);
