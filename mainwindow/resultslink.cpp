#include "resultslink.h"

#include "buildconfig.h"

#include <QString>
#include <QTextBrowser>

void showResultsSite(QTextBrowser *line, const QString &formHtml, const QString &baseUrl)
{
    QString html = formHtml;
    line->setHtml(html.replace(QStringLiteral(KESTRO_RESULTS_URL), baseUrl.toHtmlEscaped()));
}
