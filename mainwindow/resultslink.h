#pragma once

class QString;
class QTextBrowser;

// The results site the form itself shows, as in Designer, whatever the build's own.
inline constexpr char formResultsUrl[] = "https://resultats.kestro.example";

// Points the results line at the site the posts go to. formHtml is the line as the form built
// it, whose link shows formResultsUrl; the link's target and text become baseUrl, with the form's
// formatting.
void showResultsSite(QTextBrowser *line, const QString &formHtml, const QString &baseUrl);
