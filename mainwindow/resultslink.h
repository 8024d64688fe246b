#pragma once

class QString;
class QTextBrowser;

// Points the results line at the site the posts go to. formHtml is the line as the form built
// it, whose link shows the built-in address; the link's target and text become baseUrl, with the
// form's formatting.
void showResultsSite(QTextBrowser *line, const QString &formHtml, const QString &baseUrl);
