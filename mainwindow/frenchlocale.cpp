#include "frenchlocale.h"

#include "buildconfig.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtDebug>

void useFrenchLocale()
{
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
    // Owned by the application, which keeps it installed for the whole run.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_fr"), folder)) {
        qWarning().noquote() << "Qt's French translation is missing from" << folder << "(package"
                             << QStringLiteral(KESTRO_QT_TRANSLATIONS_PACKAGE)
                             << "): Qt's standard texts stay in English";
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}
