/*
 * Sets up the three generated forms afresh for each test row and compares widgets, layouts, texts,
 * sizes, icons and initial states with tables of expected values. No application class takes part,
 * so whatever a test sees comes from the form alone. Most checks look widgets up by form name and
 * object name through widget(), which turns a missing or ambiguous name into a null pointer; the
 * others use the Ui structs directly. The later tests show a form and type or click in it to check
 * what the user would meet.
 */
#include "mainwindow/resultslink.h"
#include "ui_datepicker.h"
#include "ui_dialogbox.h"
#include "ui_mainwindow.h"

#include <QDesktopServices>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>

// Types used in addColumn and QFETCH need a metatype, and the macro has to stand at global scope.
Q_DECLARE_METATYPE(QMargins)
Q_DECLARE_METATYPE(QIcon::Mode)
Q_DECLARE_METATYPE(QDialogButtonBox::StandardButton)

// Builds the three forms on bare windows, as uic generates them, and checks what the rest of the
// application and the user rely on.
class TestForms : public QObject
{
    Q_OBJECT

public slots:
    // Stands in for the user's web browser.
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private slots:
    void init();
    void cleanup();

    // Tests are named after the failure they catch, so a failing name reads as the diagnosis.
    // QtTest pairs a test with its rows through the _data suffix; renaming one without the other
    // leaves the test without its data.
    void widgetMissingOrOfWrongClass_data();
    void widgetMissingOrOfWrongClass();
    void layoutMisorderedOrMisspaced_data();
    void layoutMisorderedOrMisspaced();
    void formLayoutSwapsLabelsAndFields();
    void textLosesItsSpaces_data();
    void textLosesItsSpaces();
    void sizePolicyWrong_data();
    void sizePolicyWrong();
    void sizeLimitWrong_data();
    void sizeLimitWrong();
    void formOpensAtWrongSize_data();
    void formOpensAtWrongSize();
    void styleSheetLost_data();
    void styleSheetLost();

    void iconMissingForMode_data();
    void iconMissingForMode();
    void pictureLabelWithoutCentredPixmap_data();
    void pictureLabelWithoutCentredPixmap();
    void diagramLineNotAFlatBar_data();
    void diagramLineNotAFlatBar();

    void hourComboMissesHoursOrStartsElsewhere();
    void minuteComboNotQuarterHours();
    void connectionControlsNotReadyToConnect();
    void passwordShownWhileTyping();
    void statusLogEditableOrUndoable();
    void modifierCheckBoxChangesAddress();
    void addressRowNotResultsHost();

    void resultsLineLinksElsewhere();
    void resultsLineTallerThanOneRow();
    void resultsLinkOpensInsideApplication();

    void dialogBoxNotModalOrMessageNotWrapped();
    void dialogBoxTextNotTwelvePoint_data();
    void dialogBoxTextNotTwelvePoint();
    void dialogBoxButtonGivesWrongResult_data();
    void dialogBoxButtonGivesWrongResult();

    void datePickerCalendarAllowsDaysBefore2014();
    void datePickerButtonGivesWrongResult_data();
    void datePickerButtonGivesWrongResult();

private:
    QWidget *form(const QString &name) const;
    QWidget *widget(const QString &formName, const QString &name) const;

    // These own the windows. The Ui structs beside them hold plain pointers to child widgets,
    // valid from init() until cleanup() deletes the windows.
    QScopedPointer<QMainWindow> mainWindow;
    Ui_MainWindow mainUi;
    QScopedPointer<QDialog> dialogBox;
    Ui_DialogBox dialogBoxUi;
    QScopedPointer<QDialog> datePicker;
    Ui_DatePicker datePickerUi;
    // Filled by openUrl() and emptied in init(), so a test sees just the links opened during its
    // own run.
    QList<QUrl> openedUrls;
};

namespace {

const QString resultsUrl = QString::fromLatin1(formResultsUrl);

// Turns a layout item into a word that a table can list: the object name for a widget, or a marker
// for a spacer. A spacer counts as horizontal only with hint 40 x 20 and policies Expanding and
// Minimum; the vertical one has hint and policies the other way round. A spacer with some other
// hint or policy gets its own word, so the mismatch shows in the compared lists.
QString describeItem(QLayoutItem *item)
{
    if (item->widget())
        return item->widget()->objectName();
    if (QSpacerItem *spacer = item->spacerItem()) {
        const QSizePolicy policy = spacer->sizePolicy();
        if (spacer->sizeHint() == QSize(40, 20) &&
            policy.horizontalPolicy() == QSizePolicy::Expanding &&
            policy.verticalPolicy() == QSizePolicy::Minimum)
            return QStringLiteral("<hspacer>");
        if (spacer->sizeHint() == QSize(20, 40) &&
            policy.horizontalPolicy() == QSizePolicy::Minimum &&
            policy.verticalPolicy() == QSizePolicy::Expanding)
            return QStringLiteral("<vspacer>");
        return QStringLiteral("<other spacer>");
    }
    // A layout nested directly in another one ends here, having neither widget nor spacer. The
    // tables expect rows to be widgets with layouts of their own, so such nesting fails the
    // comparison.
    return QStringLiteral("<other item>");
}

// QImage treats images of different formats as unequal even when they look the same, so both sides
// of a comparison pass through here. Premultiplying also drops the colour hidden in fully
// transparent pixels, which would otherwise count as a difference.
QImage normalised(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// QtTest calls this before each test and each data row, so typing, clicking or closing in one row
// cannot affect the next.
void TestForms::init()
{
    mainWindow.reset(new QMainWindow);
    mainUi.setupUi(mainWindow.data());
    dialogBox.reset(new QDialog);
    dialogBoxUi.setupUi(dialogBox.data());
    datePicker.reset(new QDialog);
    datePickerUi.setupUi(datePicker.data());
    openedUrls.clear();
}

// Runs after a failed test too, where a failing check has returned early. That is why the URL
// handler is removed here and not at the end of the test that sets it: left in place, it would go
// on sending links to this object.
void TestForms::cleanup()
{
    QDesktopServices::unsetUrlHandler(QUrl(resultsUrl).scheme());
    datePicker.reset();
    dialogBox.reset();
    mainWindow.reset();
}

// Finds a form by the object name setupUi() gave it, and returns null for an unknown name. The
// casts give the braced list one element type, since QMainWindow and QDialog pointers differ.
QWidget *TestForms::form(const QString &name) const
{
    for (QWidget *candidate :
         {static_cast<QWidget *>(mainWindow.data()), static_cast<QWidget *>(dialogBox.data()),
          static_cast<QWidget *>(datePicker.data())}) {
        if (candidate->objectName() == name)
            return candidate;
    }
    return nullptr;
}

// Returns the widget only when the name is unique within the form. An unknown form, a missing
// widget and a duplicate name all give null, so callers check the pointer before using it. The
// search is recursive, so the depth of nesting does not matter.
QWidget *TestForms::widget(const QString &formName, const QString &name) const
{
    QWidget *top = form(formName);
    if (!top)
        return nullptr;
    // findChildren() does not report the object it is called on, so a form asked for by its own
    // name is answered here.
    if (name == formName)
        return top;
    const QList<QWidget *> found = top->findChildren<QWidget *>(name);
    return found.size() == 1 ? found.first() : nullptr;
}

void TestForms::widgetMissingOrOfWrongClass_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");

    // Object name and exact class of the main window's widgets. Renaming a widget in the form
    // means changing it here and in the other tables that mention it.
    const QList<QPair<QString, QString>> mainWidgets = {
        {"MainWindow", "QMainWindow"},
        {"centralwidget", "QWidget"},
        {"fieldsRow", "QWidget"},
        {"infoBox", "QGroupBox"},
        {"credentialsFields", "QWidget"},
        {"usernameLabel", "QLabel"},
        {"usernameEdit", "QLineEdit"},
        {"passwordLabel", "QLabel"},
        {"passwordEdit", "QLineEdit"},
        {"showPasswordRow", "QWidget"},
        {"showPasswordBox", "QCheckBox"},
        {"eventBox", "QGroupBox"},
        {"eventNameRow", "QWidget"},
        {"eventNameLabel", "QLabel"},
        {"nameEdit", "QLineEdit"},
        {"dateRow", "QWidget"},
        {"dateLabel", "QLabel"},
        {"dateEdit", "QDateEdit"},
        {"dateButton", "QPushButton"},
        {"startTimeRow", "QWidget"},
        {"startTimeLabel", "QLabel"},
        {"hourCombo", "QComboBox"},
        {"hourSuffixLabel", "QLabel"},
        {"minuteCombo", "QComboBox"},
        {"eventStateRow", "QWidget"},
        {"eventStateLabel", "QLabel"},
        {"updateButton", "QPushButton"},
        {"linksPanel", "QWidget"},
        {"linkNamesRow", "QWidget"},
        {"labelKESTRO", "QLabel"},
        {"relayNameLabel", "QLabel"},
        {"siteNameLabel", "QLabel"},
        {"linkPicturesRow", "QWidget"},
        {"iconKESTRO", "QLabel"},
        {"serverLinkLineBefore", "QFrame"},
        {"labelKESTROConnect", "QLabel"},
        {"serverLinkLineAfter", "QFrame"},
        {"relayPicture", "QLabel"},
        {"siteLinkLineBefore", "QFrame"},
        {"LabelInternetConnect", "QLabel"},
        {"siteLinkLineAfter", "QFrame"},
        {"sitePicture", "QLabel"},
        {"buttonsRow", "QWidget"},
        {"connectionButtons", "QWidget"},
        {"connectButton", "QPushButton"},
        {"disconnectButton", "QPushButton"},
        {"eventButtons", "QWidget"},
        {"displayEventButton", "QPushButton"},
        {"resetEventButton", "QPushButton"},
        {"resultsRow", "QWidget"},
        {"textBrowser", "QTextBrowser"},
        {"postPDF", "QPushButton"},
        {"postAddressWidget", "QWidget"},
        {"postAddressLabel", "QLabel"},
        {"addressEdit", "QLineEdit"},
        {"editAddressBox", "QCheckBox"},
        {"plainTextEdit", "QPlainTextEdit"},
        {"countersRow", "QWidget"},
        {"countersLabel", "QLabel"},
        {"journalButton", "QPushButton"},
    };
    // The form name becomes part of the row tag, as in MainWindow/nameEdit, so that one row can be
    // run by itself from the command line.
    for (const auto &entry : mainWidgets)
        QTest::addRow("MainWindow/%s", qPrintable(entry.first))
            << "MainWindow" << entry.first << entry.second;

    const QList<QPair<QString, QString>> dialogBoxWidgets = {
        {"DialogBox", "QDialog"},  {"topBand", "QWidget"},          {"contentPanel", "QWidget"},
        {"messageRow", "QWidget"}, {"iconLabel", "QLabel"},         {"label", "QLabel"},
        {"buttonRow", "QWidget"},  {"cancelButton", "QPushButton"}, {"okButton", "QPushButton"},
        {"bottomBand", "QWidget"},
    };
    for (const auto &entry : dialogBoxWidgets)
        QTest::addRow("DialogBox/%s", qPrintable(entry.first))
            << "DialogBox" << entry.first << entry.second;

    const QList<QPair<QString, QString>> datePickerWidgets = {
        {"DatePicker", "QDialog"},
        {"calendarWidget", "QCalendarWidget"},
        {"buttonBox", "QDialogButtonBox"},
    };
    for (const auto &entry : datePickerWidgets)
        QTest::addRow("DatePicker/%s", qPrintable(entry.first))
            << "DatePicker" << entry.first << entry.second;
}

void TestForms::widgetMissingOrOfWrongClass()
{
    QFETCH(QString, formName);
    QFETCH(QString, name);
    QFETCH(QString, className);

    QWidget *found = widget(formName, name);
    QVERIFY2(found, "no single widget of that name");
    // className() names the actual class, so a widget of a derived class fails here, where a
    // qobject_cast would let it pass.
    QCOMPARE(QString::fromLatin1(found->metaObject()->className()), className);
}

void TestForms::layoutMisorderedOrMisspaced_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("className");
    // -1: left to the style.
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<QStringList>("items");

    // A side of -1 means that the test asks the style for the value. thirtyOnTop fixes just the
    // top at 30, as the two group boxes infoBox and eventBox need, and leaves the other three
    // sides to the style.
    const QMargins none(0, 0, 0, 0);
    const QMargins styles(-1, -1, -1, -1);
    const QMargins thirtyOnTop(-1, 30, -1, -1);
    // These two must stay spelled exactly as describeItem() returns them, or each layout with a
    // spacer fails.
    const QString h = "<hspacer>";
    const QString v = "<vspacer>";

    struct Layout
    {
        const char *formName;
        const char *name;
        // The widget the layout has to be installed on, which is not the form itself except in the
        // two dialogs' outer layouts.
        const char *owner;
        const char *className;
        int spacing;
        QMargins margins;
        // The layout's contents in index order, in the words of describeItem(). A widget that is
        // missing, added or moved changes this list.
        QStringList items;
    };
    const QList<Layout> layouts = {
        {"MainWindow",
         "verticalLayout",
         "centralwidget",
         "QVBoxLayout",
         -1,
         styles,
         {"fieldsRow", "linksPanel", "buttonsRow", "resultsRow", "postAddressWidget",
          "plainTextEdit", "statusLabel", "countersRow"}},
        {"MainWindow",
         "fieldsRowLayout",
         "fieldsRow",
         "QHBoxLayout",
         15,
         none,
         {"infoBox", "eventBox"}},
        {"MainWindow",
         "infoBoxLayout",
         "infoBox",
         "QVBoxLayout",
         12,
         thirtyOnTop,
         {"credentialsFields", "showPasswordRow", v}},
        {"MainWindow",
         "formLayout",
         "credentialsFields",
         "QFormLayout",
         12,
         none,
         {"usernameLabel", "usernameEdit", "passwordLabel", "passwordEdit"}},
        {"MainWindow",
         "showPasswordRowLayout",
         "showPasswordRow",
         "QHBoxLayout",
         0,
         none,
         {h, "showPasswordBox"}},
        {"MainWindow",
         "eventBoxLayout",
         "eventBox",
         "QVBoxLayout",
         11,
         thirtyOnTop,
         {"eventNameRow", "dateRow", "startTimeRow", "eventStateRow"}},
        {"MainWindow",
         "eventNameRowLayout",
         "eventNameRow",
         "QHBoxLayout",
         15,
         none,
         {"eventNameLabel", "nameEdit"}},
        {"MainWindow",
         "dateRowLayout",
         "dateRow",
         "QHBoxLayout",
         15,
         none,
         {"dateLabel", "dateEdit", "dateButton", h}},
        {"MainWindow",
         "startTimeRowLayout",
         "startTimeRow",
         "QHBoxLayout",
         15,
         none,
         {"startTimeLabel", "hourCombo", "hourSuffixLabel", "minuteCombo", h}},
        {"MainWindow",
         "horizontalLayout_13",
         "eventStateRow",
         "QHBoxLayout",
         15,
         none,
         {"eventStateLabel", h, "updateButton"}},
        {"MainWindow",
         "linksPanelLayout",
         "linksPanel",
         "QVBoxLayout",
         8,
         none,
         {"linkNamesRow", "linkPicturesRow"}},
        {"MainWindow",
         "linkNamesRowLayout",
         "linkNamesRow",
         "QHBoxLayout",
         20,
         none,
         {"labelKESTRO", "serverAddressButton", "relayNameLabel", "siteNameLabel"}},
        {"MainWindow",
         "linkPicturesRowLayout",
         "linkPicturesRow",
         "QHBoxLayout",
         10,
         none,
         {"iconKESTRO", "serverLinkLineBefore", "labelKESTROConnect", "serverLinkLineAfter",
          "relayPicture", "siteLinkLineBefore", "LabelInternetConnect", "siteLinkLineAfter",
          "sitePicture"}},
        {"MainWindow",
         "buttonsRowLayout",
         "buttonsRow",
         "QHBoxLayout",
         15,
         none,
         {"connectionButtons", "eventButtons"}},
        {"MainWindow",
         "connectionButtonsLayout",
         "connectionButtons",
         "QHBoxLayout",
         15,
         none,
         {"connectButton", "disconnectButton"}},
        {"MainWindow",
         "eventButtonsLayout",
         "eventButtons",
         "QHBoxLayout",
         15,
         none,
         {"displayEventButton", "resetEventButton"}},
        {"MainWindow",
         "resultsRowLayout",
         "resultsRow",
         "QHBoxLayout",
         15,
         none,
         {"textBrowser", "postPDF"}},
        {"MainWindow",
         "countersRowLayout",
         "countersRow",
         "QHBoxLayout",
         15,
         none,
         {"countersLabel", h, "journalButton"}},
        {"MainWindow",
         "postAddressLayout",
         "postAddressWidget",
         "QHBoxLayout",
         3,
         none,
         {"postAddressLabel", "addressEdit", "editAddressBox"}},
        {"DialogBox",
         "verticalLayout",
         "DialogBox",
         "QVBoxLayout",
         20,
         none,
         {"topBand", "contentPanel", "bottomBand"}},
        {"DialogBox",
         "contentLayout",
         "contentPanel",
         "QVBoxLayout",
         0,
         none,
         {"messageRow", "buttonRow"}},
        {"DialogBox",
         "messageRowLayout",
         "messageRow",
         "QHBoxLayout",
         25,
         QMargins(15, 15, 15, 15),
         {"iconLabel", "label"}},
        {"DialogBox",
         "buttonRowLayout",
         "buttonRow",
         "QHBoxLayout",
         15,
         none,
         {h, "cancelButton", "okButton", h}},
        {"DatePicker",
         "verticalLayout",
         "DatePicker",
         "QVBoxLayout",
         12,
         styles,
         {"calendarWidget", "buttonBox"}},
    };
    // The form name is needed in the tag because verticalLayout exists in all three forms.
    for (const Layout &layout : layouts)
        QTest::addRow("%s/%s", layout.formName, layout.name)
            << QString(layout.formName) << QString(layout.name) << QString(layout.owner)
            << QString(layout.className) << layout.spacing << layout.margins << layout.items;
}

void TestForms::layoutMisorderedOrMisspaced()
{
    QFETCH(QString, formName);
    QFETCH(QString, name);
    QFETCH(QString, owner);
    QFETCH(QString, className);
    QFETCH(int, spacing);
    QFETCH(QMargins, margins);
    QFETCH(QStringList, items);

    // Layouts are children of the widget they manage, so the recursive search from the form finds
    // them at whatever depth. Requiring exactly one also catches a name used twice.
    const QList<QLayout *> found = form(formName)->findChildren<QLayout *>(name);
    QCOMPARE(found.size(), 1);
    QLayout *layout = found.first();
    QCOMPARE(QString::fromLatin1(layout->metaObject()->className()), className);
    QWidget *ownerWidget = widget(formName, owner);
    QVERIFY(ownerWidget);
    // The right name and class are not enough: the layout must be the one its owner uses to place
    // its children.
    QCOMPARE(ownerWidget->layout(), layout);

    QStyle *style = ownerWidget->style();
    // QFormLayout::spacing() gives a number only when its horizontal and vertical spacing agree,
    // and -1 otherwise. formLayout has 12 for both, so it can share this comparison with the box
    // layouts.
    if (spacing >= 0) {
        QCOMPARE(layout->spacing(), spacing);
    } else {
        // With no spacing of its own a box layout reports the style's metric for its direction.
        // The main window's verticalLayout takes this path and is compared with the vertical
        // metric.
        const QStyle::PixelMetric metric = className == "QHBoxLayout"
                                               ? QStyle::PM_LayoutHorizontalSpacing
                                               : QStyle::PM_LayoutVerticalSpacing;
        QCOMPARE(layout->spacing(), style->pixelMetric(metric, nullptr, ownerWidget));
    }

    // Resolves one side of the margins. For (-1, 30, -1, -1) the top stays 30 and the left, right
    // and bottom come from the style, asked with the same owner widget that the layout uses.
    const auto side = [&](int expected, QStyle::PixelMetric metric) {
        return expected >= 0 ? expected : style->pixelMetric(metric, nullptr, ownerWidget);
    };
    const QMargins expectedMargins(side(margins.left(), QStyle::PM_LayoutLeftMargin),
                                   side(margins.top(), QStyle::PM_LayoutTopMargin),
                                   side(margins.right(), QStyle::PM_LayoutRightMargin),
                                   side(margins.bottom(), QStyle::PM_LayoutBottomMargin));
    QCOMPARE(layout->contentsMargins(), expectedMargins);

    // The whole list is built before comparing, so a failure covers order, omissions and extra
    // items in one check.
    QStringList described;
    for (int i = 0; i < layout->count(); ++i)
        described << describeItem(layout->itemAt(i));
    QCOMPARE(described, items);
}

// The layout table sees the form layout as a flat list, which cannot tell the label column from
// the field column. This test asks for each cell by row and role.
void TestForms::formLayoutSwapsLabelsAndFields()
{
    QFormLayout *layout = mainUi.formLayout;
    // Checked one by one because spacing() alone merges the two values.
    QCOMPARE(layout->horizontalSpacing(), 12);
    QCOMPARE(layout->verticalSpacing(), 12);
    QCOMPARE(layout->rowCount(), 2);

    const QList<QPair<QWidget *, QWidget *>> rows = {{mainUi.usernameLabel, mainUi.usernameEdit},
                                                     {mainUi.passwordLabel, mainUi.passwordEdit}};
    for (int row = 0; row < rows.size(); ++row) {
        QCOMPARE(layout->itemAt(row, QFormLayout::LabelRole)->widget(), rows.at(row).first);
        QCOMPARE(layout->itemAt(row, QFormLayout::FieldRole)->widget(), rows.at(row).second);
    }
}

void TestForms::textLosesItsSpaces_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QString>("name");
    // Held as bytes because QObject::property() takes a C string.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("expected");

    struct Text
    {
        const char *name;
        const char *property;
        const char *text;
    };
    // The spaces around the texts are part of the expected values and must survive an edit of the
    // form. An ampersand marks the letter used with Alt, so in the password label it is the first
    // s. Rows with an empty text check that the form presets nothing.
    const QList<Text> mainTexts = {
        {"MainWindow", "windowTitle", "MainWindow"},
        {"infoBox", "title", "   Informations utilisateur   "},
        {"usernameLabel", "text", "&Identifiant :"},
        {"usernameEdit", "placeholderText", "identifiant"},
        {"usernameEdit", "text", ""},
        {"passwordLabel", "text", "Mot de pa&sse :"},
        {"passwordEdit", "placeholderText", "mot de passe"},
        {"passwordEdit", "text", ""},
        {"showPasswordBox", "text", "Afficher le mot de passe  "},
        {"eventBox", "title", "   Informations évènement   "},
        {"eventBox", "toolTip", ""},
        {"eventNameLabel", "text", "&Nom :"},
        {"nameEdit", "toolTip",
         "Nom que vous voulez donner à l'évènement et qui apparaîtra sur le site web"},
        {"nameEdit", "text", " Nom événement"},
        {"nameEdit", "placeholderText", "nom de l'évènement"},
        {"dateLabel", "text", "Da&te :"},
        {"dateButton", "text", "   Ch&oisir...   "},
        {"startTimeLabel", "text", "&Heure début des tirs :"},
        {"hourSuffixLabel", "text", "  h  "},
        {"updateButton", "text", "  &Mettre à jour  "},
        {"labelKESTRO", "text", "Non détecté"},
        {"relayNameLabel", "text", "KESTRO Cloud"},
        {"siteNameLabel", "text", "serveur Web KESTRO (internet)"},
        {"connectButton", "text", "&Connecter"},
        {"disconnectButton", "text", "&Déconnecter"},
        {"displayEventButton", "text", "  &Afficher  "},
        {"resetEventButton", "text", "   &Effacer   "},
        {"resetEventButton", "toolTip", "  Remet à zéro le site en effaçant l'événement   "},
        {"postPDF", "text", "  &Poster les feuilles de scores (PDF)"},
        {"postAddressLabel", "text", "Les résultats sont envoyés sur http://"},
        {"editAddressBox", "text", " Modifier"},
        {"plainTextEdit", "plainText", ""},
        {"journalButton", "text", "&Journal"},
        {"journalButton", "toolTip", "Ouvre le journal complet de la journée"},
    };

    const QList<Text> dialogBoxTexts = {
        {"DialogBox", "windowTitle", "Dialog"}, {"iconLabel", "text", ""},
        {"label", "text", "TextLabel"},         {"cancelButton", "text", "   Cancel   "},
        {"okButton", "text", "     OK     "},
    };
    const QList<Text> datePickerTexts = {{"DatePicker", "windowTitle", "Dialog"}};

    const QList<QPair<const char *, QList<Text>>> forms = {
        {"MainWindow", mainTexts}, {"DialogBox", dialogBoxTexts}, {"DatePicker", datePickerTexts}};
    for (const auto &[formName, texts] : forms) {
        // The property goes into the tag because one widget can have several rows, such as
        // usernameEdit with placeholderText and text. The expected text is decoded as UTF-8 for
        // its accented letters.
        for (const Text &text : texts)
            QTest::addRow("%s/%s/%s", formName, text.name, text.property)
                << QString(formName) << QString(text.name) << QByteArray(text.property)
                << QString::fromUtf8(text.text);
    }
}

void TestForms::textLosesItsSpaces()
{
    QFETCH(QString, formName);
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QString, expected);

    QWidget *found = widget(formName, name);
    QVERIFY(found);
    const QVariant value = found->property(property.constData());
    // An unknown property gives an invalid QVariant, whose toString() is empty. Without this check
    // a misspelt property name would pass in the rows that expect an empty text.
    QVERIFY2(value.isValid(), "no such property");
    QCOMPARE(value.toString(), expected);
}

void TestForms::sizePolicyWrong_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");

    using P = QSizePolicy;
    // The horizontal policy comes before the vertical one. A widget without a row here is not
    // checked.
    const QList<std::tuple<const char *, const char *, P::Policy, P::Policy>> rows = {
        {"MainWindow", "infoBox", P::Preferred, P::Expanding},
        {"MainWindow", "showPasswordRow", P::Preferred, P::Maximum},
        {"MainWindow", "showPasswordBox", P::Maximum, P::Fixed},
        {"MainWindow", "eventBox", P::Minimum, P::Preferred},
        {"MainWindow", "dateLabel", P::Maximum, P::Preferred},
        {"MainWindow", "hourCombo", P::Fixed, P::Fixed},
        {"MainWindow", "hourSuffixLabel", P::Maximum, P::Preferred},
        {"MainWindow", "minuteCombo", P::Fixed, P::Fixed},
        {"MainWindow", "updateButton", P::Maximum, P::Fixed},
        {"MainWindow", "iconKESTRO", P::Maximum, P::Preferred},
        {"MainWindow", "labelKESTROConnect", P::Maximum, P::Maximum},
        {"MainWindow", "relayPicture", P::Maximum, P::Preferred},
        {"MainWindow", "LabelInternetConnect", P::Maximum, P::Maximum},
        {"MainWindow", "sitePicture", P::Maximum, P::Preferred},
        {"MainWindow", "textBrowser", P::Expanding, P::Maximum},
        {"DialogBox", "DialogBox", P::Fixed, P::Fixed},
        {"DialogBox", "topBand", P::Minimum, P::Fixed},
        {"DialogBox", "messageRow", P::Preferred, P::Maximum},
        {"DialogBox", "iconLabel", P::Maximum, P::Maximum},
        {"DialogBox", "label", P::Preferred, P::Maximum},
        {"DialogBox", "buttonRow", P::Preferred, P::Maximum},
        {"DialogBox", "bottomBand", P::Minimum, P::Fixed},
    };
    for (const auto &[formName, name, horizontal, vertical] : rows)
        QTest::addRow("%s/%s", formName, name)
            << QString(formName) << QString(name) << horizontal << vertical;
}

void TestForms::sizePolicyWrong()
{
    QFETCH(QString, formName);
    QFETCH(QString, name);
    QFETCH(QSizePolicy::Policy, horizontal);
    QFETCH(QSizePolicy::Policy, vertical);

    QWidget *found = widget(formName, name);
    QVERIFY(found);
    const QSizePolicy policy = found->sizePolicy();
    QCOMPARE(policy.horizontalPolicy(), horizontal);
    QCOMPARE(policy.verticalPolicy(), vertical);
    // No row expects a stretch, so zero is checked for all of them instead of being a column.
    QCOMPARE(policy.horizontalStretch(), 0);
    QCOMPARE(policy.verticalStretch(), 0);
}

void TestForms::sizeLimitWrong_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");

    // Qt's own default maximum, which stands for no limit. Equal minimum and maximum fix a
    // dimension: hourCombo is 60 wide with free height, and topBand is 3 high with free width.
    const int unlimited = QWIDGETSIZE_MAX;
    const QList<std::tuple<const char *, const char *, QSize, QSize>> rows = {
        {"MainWindow", "MainWindow", QSize(0, 0), QSize(unlimited, unlimited)},
        {"MainWindow", "hourCombo", QSize(60, 0), QSize(60, unlimited)},
        {"MainWindow", "minuteCombo", QSize(60, 0), QSize(60, unlimited)},
        {"MainWindow", "textBrowser", QSize(0, 0), QSize(unlimited, 25)},
        {"DialogBox", "topBand", QSize(0, 3), QSize(unlimited, 3)},
        {"DialogBox", "bottomBand", QSize(0, 3), QSize(unlimited, 3)},
    };
    for (const auto &[formName, name, minimum, maximum] : rows)
        QTest::addRow("%s/%s", formName, name)
            << QString(formName) << QString(name) << minimum << maximum;
}

void TestForms::sizeLimitWrong()
{
    QFETCH(QString, formName);
    QFETCH(QString, name);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);

    QWidget *found = widget(formName, name);
    QVERIFY(found);
    QCOMPARE(found->minimumSize(), minimum);
    QCOMPARE(found->maximumSize(), maximum);
}

void TestForms::formOpensAtWrongSize_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QSize>("size");

    // QTestData converts a plain string literal to QString, so it fits the QString column without
    // a cast.
    QTest::newRow("MainWindow") << "MainWindow" << QSize(681, 510);
    QTest::newRow("DialogBox") << "DialogBox" << QSize(561, 300);
    QTest::newRow("DatePicker") << "DatePicker" << QSize(373, 288);
}

void TestForms::formOpensAtWrongSize()
{
    QFETCH(QString, formName);
    QFETCH(QSize, size);

    QWidget *top = form(formName);
    QVERIFY(top);
    // Read before the form is shown, so this is the size setupUi() gave it, untouched by a window
    // manager or by the layout growing it.
    QCOMPARE(top->size(), size);
}

void TestForms::styleSheetLost_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("styleSheet");

    const QList<QPair<const char *, const char *>> sheets = {
        {"topBand", "background:#fff"},
        {"contentPanel", "background-color:white"},
        {"buttonRow", "background-color:lightgray"},
        {"bottomBand", "background:#fff"},
    };
    for (const auto &[name, sheet] : sheets)
        QTest::newRow(name) << QString(name) << QString(sheet);
}

void TestForms::styleSheetLost()
{
    QFETCH(QString, name);
    QFETCH(QString, styleSheet);

    QWidget *found = widget("DialogBox", name);
    QVERIFY(found);
    // Compares the text of the widget's own style sheet, not the resulting look: another spelling
    // of the same colour fails too.
    QCOMPARE(found->styleSheet(), styleSheet);
}

void TestForms::iconMissingForMode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QIcon::Mode>("mode");
    QTest::addColumn<QString>("picture");

    // The picture is a resource path. The two connection buttons have a second row because they
    // need a separate picture while disabled.
    QTest::newRow("MainWindow/normal") << "MainWindow" << QIcon::Normal << ":/kestro-internet.png";
    QTest::newRow("connectButton/normal")
        << "connectButton" << QIcon::Normal << ":/connected-128.png";
    QTest::newRow("connectButton/disabled")
        << "connectButton" << QIcon::Disabled << ":/connected-disabled-128.png";
    QTest::newRow("disconnectButton/normal")
        << "disconnectButton" << QIcon::Normal << ":/disconnected-128.png";
    QTest::newRow("disconnectButton/disabled")
        << "disconnectButton" << QIcon::Disabled << ":/disconnected-disabled-128.png";
    QTest::newRow("displayEventButton/normal")
        << "displayEventButton" << QIcon::Normal << ":/tango-idea.png";
    QTest::newRow("resetEventButton/normal")
        << "resetEventButton" << QIcon::Normal << ":/tango-critical.png";
    QTest::newRow("postPDF/normal") << "postPDF" << QIcon::Normal << ":/pdf.png";
}

void TestForms::iconMissingForMode()
{
    QFETCH(QString, name);
    QFETCH(QIcon::Mode, mode);
    QFETCH(QString, picture);

    QWidget *found = widget("MainWindow", name);
    QVERIFY(found);
    const auto *button = qobject_cast<QAbstractButton *>(found);
    // The cast gives null for the main window, which is not a button; its window icon is checked
    // instead.
    const QIcon icon = button ? button->icon() : found->windowIcon();

    const QImage expected(picture);
    // QImage does not report a missing file, it just stays null. Stopping here names the resource
    // instead of leaving a puzzling mismatch further down.
    QVERIFY2(!expected.isNull(), qPrintable(picture + " is not among the resources"));
    // A picture of its own for the mode, not one derived from the normal picture.
    QVERIFY(icon.availableSizes(mode, QIcon::Off).contains(expected.size()));
    // Asking for the picture's own size avoids scaling, so the pixels can be compared exactly.
    QCOMPARE(normalised(icon.pixmap(expected.size(), mode, QIcon::Off).toImage()),
             normalised(expected));
}

void TestForms::pictureLabelWithoutCentredPixmap_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("picture");

    QTest::newRow("iconKESTRO") << "iconKESTRO"
                                << ":/kestro.png";
    QTest::newRow("labelKESTROConnect") << "labelKESTROConnect"
                                        << ":/fail.png";
    QTest::newRow("relayPicture") << "relayPicture"
                                  << ":/kestro-internet.png";
    QTest::newRow("LabelInternetConnect") << "LabelInternetConnect"
                                          << ":/fail.png";
    QTest::newRow("sitePicture") << "sitePicture"
                                 << ":/internet.png";
}

void TestForms::pictureLabelWithoutCentredPixmap()
{
    QFETCH(QString, name);
    QFETCH(QString, picture);

    auto *label = qobject_cast<QLabel *>(widget("MainWindow", name));
    // Catches both a missing widget and one that is not a QLabel, since the cast of a null pointer
    // is null as well.
    QVERIFY(label);
    const QImage expected(picture);
    QVERIFY2(!expected.isNull(), qPrintable(picture + " is not among the resources"));
    QCOMPARE(normalised(label->pixmap().toImage()), normalised(expected));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    // A QLabel shows either a text or a pixmap, so a text here would mean that the picture had
    // been replaced.
    QVERIFY(label->text().isEmpty());
}

void TestForms::diagramLineNotAFlatBar_data()
{
    QTest::addColumn<QString>("name");

    for (const char *name :
         {"serverLinkLineBefore", "serverLinkLineAfter", "siteLinkLineBefore", "siteLinkLineAfter"})
        QTest::newRow(name) << name;
}

void TestForms::diagramLineNotAFlatBar()
{
    QFETCH(QString, name);

    auto *line = qobject_cast<QFrame *>(widget("MainWindow", name));
    QVERIFY(line);
    QCOMPARE(line->frameShape(), QFrame::HLine);
    // A plain shadow draws the line in one colour without a raised or sunken edge; the width below
    // makes it a bar 5 thick.
    QCOMPARE(line->frameShadow(), QFrame::Plain);
    QCOMPARE(line->lineWidth(), 5);
}

// Index and hour have to coincide, from 00 to 23, so that the position in the list is the hour
// itself.
void TestForms::hourComboMissesHoursOrStartsElsewhere()
{
    QComboBox *combo = mainUi.hourCombo;
    QCOMPARE(combo->count(), 24);
    for (int hour = 0; hour < 24; ++hour)
        QCOMPARE(combo->itemText(hour), QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
    // Index 9 is the text 09, the start hour offered at first.
    QCOMPARE(combo->currentIndex(), 9);
    QCOMPARE(combo->currentText(), QStringLiteral("09"));
    QVERIFY(!combo->isEditable());
}

// The index times 15 gives the minutes: 0, 1, 2 and 3 stand for 00, 15, 30 and 45, padded to two
// digits, so index 0 reads 00 and not 0.
void TestForms::minuteComboNotQuarterHours()
{
    QComboBox *combo = mainUi.minuteCombo;
    QCOMPARE(combo->count(), 4);
    for (int index = 0; index < 4; ++index)
        QCOMPARE(combo->itemText(index),
                 QStringLiteral("%1").arg(index * 15, 2, 10, QLatin1Char('0')));
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(combo->currentText(), QStringLiteral("00"));
    QVERIFY(!combo->isEditable());
}

// The state the form has before application code touches it: connecting is possible, disconnecting
// is not, and the address is locked.
void TestForms::connectionControlsNotReadyToConnect()
{
    QVERIFY(mainUi.connectButton->isEnabled());
    QVERIFY(!mainUi.disconnectButton->isEnabled());
    QVERIFY(!mainUi.disconnectButton->isCheckable());
    QVERIFY(!mainUi.disconnectButton->isFlat());
    QVERIFY(!mainUi.addressEdit->isEnabled());
    QVERIFY(!mainUi.editAddressBox->isChecked());
    QVERIFY(!mainUi.showPasswordBox->isChecked());
    // Right to left puts the box after its text. The event box is checked for the usual direction,
    // so that the reversal does not spread there.
    QCOMPARE(mainUi.showPasswordBox->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(mainUi.eventBox->layoutDirection(), Qt::LeftToRight);
}

// Checks the echo mode and then its effect, by typing a word and reading what the field displays.
void TestForms::passwordShownWhileTyping()
{
    QCOMPARE(mainUi.passwordEdit->echoMode(), QLineEdit::Password);

    // The window is shown and waited for first, so that the keys reach a field that is really on
    // screen.
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow.data()));
    QTest::keyClicks(mainUi.passwordEdit, "secret");
    QCOMPARE(mainUi.passwordEdit->text(), QStringLiteral("secret"));
    const QString shown = mainUi.passwordEdit->displayText();
    // One mask character for each typed letter: six for the word used here. A mode that shows
    // nothing while typing would fail.
    QCOMPARE(shown.size(), 6);
    // The letters are looked for one at a time, so a single letter left readable is enough to
    // fail.
    for (const QChar c : QStringLiteral("secret"))
        QVERIFY2(!shown.contains(c), qPrintable(shown));
}

// The log must refuse the user's typing while still accepting lines appended by the program.
void TestForms::statusLogEditableOrUndoable()
{
    QPlainTextEdit *log = mainUi.plainTextEdit;
    QVERIFY(log->isReadOnly());
    QVERIFY(!log->isUndoRedoEnabled());
    QVERIFY(!log->document()->isUndoRedoEnabled());
    QVERIFY(log->toPlainText().isEmpty());

    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow.data()));
    QTest::keyClicks(log, "typed");
    // Still empty after the key clicks: being read-only holds against real key events and is not
    // just a property value.
    QVERIFY(log->toPlainText().isEmpty());

    // appendPlainText() works on a read-only widget. The line it adds must leave nothing to undo,
    // or the history would grow along with the log.
    log->appendPlainText(QStringLiteral("12:00:00.000 line"));
    QVERIFY(!log->document()->isUndoAvailable());
}

// On the bare form the check box toggles but nothing else follows: the form has no connection from
// it to the address field. Enabling the field is not something the form does by itself.
void TestForms::modifierCheckBoxChangesAddress()
{
    const QString address = mainUi.addressEdit->text();
    mainUi.editAddressBox->click();
    QVERIFY(mainUi.editAddressBox->isChecked());
    QVERIFY(!mainUi.addressEdit->isEnabled());
    QCOMPARE(mainUi.addressEdit->text(), address);
}

void TestForms::addressRowNotResultsHost()
{
    const QUrl url(resultsUrl);
    QVERIFY(url.isValid());
    // Skips the scheme and the three characters of the separator: for http that is 4 + 3, so the
    // rest starts at index 7. What remains is everything after the separator, and it completes the
    // label in front of the field, which ends in http and the separator.
    const QString host = resultsUrl.mid(url.scheme().size() + 3);
    QVERIFY(!host.isEmpty());
    // An at sign would mean a user name inside the address.
    QVERIFY(!host.contains(QLatin1Char('@')));
    QCOMPARE(mainUi.addressEdit->text(), host);
    QCOMPARE(mainUi.addressEdit->styleSheet(), QString());
}

// Takes the rich text of the results line apart: one paragraph, its format, then its runs of
// characters.
void TestForms::resultsLineLinksElsewhere()
{
    const QTextDocument *document = mainUi.textBrowser->document();
    QCOMPARE(document->blockCount(), 1);
    const QTextBlock block = document->firstBlock();
    QCOMPARE(block.text(), QStringLiteral("Les résultats sont publiés sur ") + resultsUrl);

    const QTextBlockFormat paragraph = block.blockFormat();
    // The alignment value can carry vertical flags as well, so only the horizontal part is
    // compared.
    QCOMPARE(paragraph.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // Margins and indents must be zero: the browser is at most 25 high, and a paragraph margin
    // would push the text out of that height.
    QCOMPARE(paragraph.topMargin(), 0.0);
    QCOMPARE(paragraph.bottomMargin(), 0.0);
    QCOMPARE(paragraph.leftMargin(), 0.0);
    QCOMPARE(paragraph.rightMargin(), 0.0);
    QCOMPARE(paragraph.indent(), 0);
    QCOMPARE(paragraph.textIndent(), 0.0);

    QStringList links;
    // A fragment is a run of characters with one format, so the introduction and the link arrive
    // separately. Size and colour are checked on both, the underline on the link.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat format = fragment.charFormat();
        QCOMPARE(format.fontPointSize(), 8.0);
        QCOMPARE(format.foreground().color(), QColor(Qt::black));
        if (format.isAnchor()) {
            // The link must lead where its visible text says. A link split into two fragments
            // fails here too, since neither part would equal the whole address.
            QCOMPARE(format.anchorHref(), fragment.text());
            QVERIFY(format.fontUnderline());
            links << format.anchorHref();
        }
    }
    // Exactly one link, to the results address; a line without a link would pass the loop but not
    // this.
    QCOMPARE(links, QStringList{resultsUrl});
}

void TestForms::resultsLineTallerThanOneRow()
{
    QTextBrowser *browser = mainUi.textBrowser;
    QCOMPARE(browser->frameShape(), QFrame::NoFrame);
    QCOMPARE(browser->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(browser->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(browser->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);

    // The height and the scroll bars are settled by the layout once the window is shown, so the
    // checks on them come after this point.
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow.data()));
    // The same 25 as the maximum height in the size limit table; change the two together.
    QVERIFY(browser->height() <= 25);
    QVERIFY(!browser->verticalScrollBar()->isVisible());
    QVERIFY(!browser->horizontalScrollBar()->isVisible());
}

// Clicks the link as a user would and checks that it leaves the application through
// QDesktopServices, while the text browser stays on its own page.
void TestForms::resultsLinkOpensInsideApplication()
{
    QTextBrowser *browser = mainUi.textBrowser;
    QVERIFY(browser->openLinks());
    QVERIFY(browser->openExternalLinks());
    // The handler is called by name, so openUrl has to remain a slot. It is a public one because
    // QtTest runs private slots as tests.
    QDesktopServices::setUrlHandler(QUrl(resultsUrl).scheme(), this, "openUrl");

    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow.data()));
    QTextCursor link = browser->document()->find(resultsUrl);
    QVERIFY(!link.isNull());
    // find() returns the address as a selection. Moving the cursor to its middle drops the
    // selection and gives a point well inside the link, away from its ends.
    link.setPosition(link.selectionStart() + resultsUrl.size() / 2);
    const QPoint inLink = browser->cursorRect(link).center();
    // A click outside the viewport would hit nothing, so a link that is cut off is reported as
    // such and not as a link that fails to open.
    QVERIFY2(browser->viewport()->rect().contains(inLink), "the link is out of sight");
    QCOMPARE(browser->anchorAt(inLink), resultsUrl);

    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, inLink);
    QTRY_COMPARE(openedUrls, QList<QUrl>{QUrl(resultsUrl)});
    // Had the browser followed the link itself, its source would now be the address.
    QVERIFY(browser->source().isEmpty());
}

void TestForms::dialogBoxNotModalOrMessageNotWrapped()
{
    QCOMPARE(dialogBox->windowModality(), Qt::WindowModal);
    QVERIFY(dialogBox->isModal());
    QVERIFY(dialogBoxUi.label->wordWrap());
    // The form brings no picture of its own for the message.
    QVERIFY(dialogBoxUi.iconLabel->pixmap().isNull());
}

void TestForms::dialogBoxTextNotTwelvePoint_data()
{
    QTest::addColumn<QString>("name");

    for (const char *name : {"label", "cancelButton", "okButton"})
        QTest::newRow(name) << name;
}

void TestForms::dialogBoxTextNotTwelvePoint()
{
    QFETCH(QString, name);

    QWidget *found = widget("DialogBox", name);
    QVERIFY(found);
    // pointSize() is -1 for a font set in pixels, so the size has to be given in points to pass.
    QCOMPARE(found->font().pointSize(), 12);
}

void TestForms::dialogBoxButtonGivesWrongResult_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");

    QTest::newRow("okButton") << "okButton" << int(QDialog::Accepted);
    QTest::newRow("cancelButton") << "cancelButton" << int(QDialog::Rejected);
}

// The buttons close the bare dialog without application code, so the connections to accept and
// reject must be in the form.
void TestForms::dialogBoxButtonGivesWrongResult()
{
    QFETCH(QString, button);
    QFETCH(int, result);

    // open() returns at once, unlike exec(), so the test can go on and press the button itself.
    dialogBox->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialogBox.data()));
    QSignalSpy finished(dialogBox.data(), &QDialog::finished);
    QWidget *pressed = widget("DialogBox", button);
    QVERIFY(pressed);
    QTest::mouseClick(pressed, Qt::LeftButton);
    // Checked before the argument is read: with no signal there would be no first entry, and two
    // would mean that the dialog finished twice.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    QVERIFY(!dialogBox->isVisible());
}

void TestForms::datePickerCalendarAllowsDaysBefore2014()
{
    QCalendarWidget *calendar = datePickerUi.calendarWidget;
    QCOMPARE(calendar->minimumDate(), QDate(2014, 1, 1));
    // Compared with a fresh calendar instead of a fixed date, so the expectation is simply that
    // the form leaves Qt's upper limit alone.
    QCOMPARE(calendar->maximumDate(), QCalendarWidget().maximumDate());
    QVERIFY(calendar->isGridVisible());
    QVERIFY(calendar->isNavigationBarVisible());
    QVERIFY(calendar->isDateEditEnabled());
    QCOMPARE(calendar->selectedDate(), QDate::currentDate());

    // The day before the minimum is moved up to the minimum: 31 December 2013 becomes 1 January
    // 2014.
    calendar->setSelectedDate(QDate(2013, 12, 31));
    QCOMPARE(calendar->selectedDate(), QDate(2014, 1, 1));
}

void TestForms::datePickerButtonGivesWrongResult_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<int>("result");

    // The result is cast to int because the streamed type has to match the column's type.
    QTest::newRow("Ok") << QDialogButtonBox::Ok << int(QDialog::Accepted);
    QTest::newRow("Cancel") << QDialogButtonBox::Cancel << int(QDialog::Rejected);
}

void TestForms::datePickerButtonGivesWrongResult()
{
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(int, result);

    QDialogButtonBox *box = datePickerUi.buttonBox;
    // An exact comparison of the flags, so an extra button fails as well as a missing one.
    QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box->orientation(), Qt::Horizontal);
    QCOMPARE(box->layoutDirection(), Qt::LeftToRight);

    datePicker->open();
    QVERIFY(QTest::qWaitForWindowExposed(datePicker.data()));
    QSignalSpy finished(datePicker.data(), &QDialog::finished);
    // The button is fetched by its role in the box, so neither its text nor its position matters,
    // both of which can change with platform and language.
    QTest::mouseClick(box->button(button), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    QVERIFY(!datePicker->isVisible());
}

// Supplies main() with an application object and runs the private slots. The moc output included
// after it is needed because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(TestForms)
#include "tst_forms.moc"
