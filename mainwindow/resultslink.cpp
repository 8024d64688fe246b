#include "resultslink.h"

#include <QString>
#include <QTextBrowser>

void showResultsSite(QTextBrowser *line, const QString &formHtml, const QString &baseUrl)
{
    QString html = formHtml;
    line->setHtml(html.replace(QString::fromLatin1(formResultsUrl), baseUrl.toHtmlEscaped()));
}
