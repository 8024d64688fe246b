/*
 * Checks that the settings file can be passed between the two Qt builds in both directions, and
 * that text saved earlier survives a save by this build. FormSettings::save() and load() act for
 * this build, while runOtherProbe() starts the other build's program, which takes or gives the
 * fields as JSON. Both sides are compared as JSON text. Where the other program is absent, the
 * parts that need it are skipped with a message telling how to build it.
 */
#include "settings/formsettings.h"
#include "settings/settingskeys.h"
#include "testconfig.h"
#include "tools/settings-probe/fieldsjson.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <memory>

// The Qt 5 and the Qt 6 builds share the user's settings file: each must read what the other saved.
// This build saves and loads through the application's own code, the other through its settings
// probe, found in the other build's folder.
namespace {

const QString otherProbe = QStringLiteral(KESTRO_OTHER_SETTINGS_PROBE);
const int otherQtMajor = KESTRO_OTHER_QT_MAJOR;

FormSettings form(const char *username, const char *eventName, QDate date, int hour, int minute)
{
    FormSettings fields;
    fields.username = QString::fromUtf8(username);
    fields.eventName = QString::fromUtf8(eventName);
    fields.date = date;
    fields.hour = hour;
    fields.minute = minute;
    return fields;
}

// Compact JSON gives QCOMPARE a text to print, so a failure shows the differing fields. Only what
// FieldsJson::toJson() writes is compared.
QString asText(const FormSettings &fields)
{
    return QString::fromUtf8(
        QJsonDocument(FieldsJson::toJson(fields)).toJson(QJsonDocument::Compact));
}

} // namespace

// Qt 5 needs this for FormSettings to be a QTest data column. It must stay at global scope and
// ahead of the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(FormSettings)

class TestSettingsAcrossQt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void otherQtReadsWhatThisQtSaved_data() { fieldRows(); }
    void otherQtReadsWhatThisQtSaved();
    void thisQtReadsWhatOtherQtSaved_data() { fieldRows(); }
    void thisQtReadsWhatOtherQtSaved();
    void earlierTextSurvivesThisQtSavingAnotherKey_data();
    void earlierTextSurvivesThisQtSavingAnotherKey();

private:
    static void fieldRows();
    static QString absentReason();
    // Runs the other build's probe on the test's settings folder; false, with probeError set,
    // when it fails.
    bool runOtherProbe(const QString &command, const QByteArray &input, QByteArray *output);
    bool otherRead(FormSettings *fields);

    std::unique_ptr<TestConfig> config;
    // Set by runOtherProbe() and otherRead() when they return false; not cleared on success, so it
    // has a meaning only after a failure.
    QString probeError;
};

void TestSettingsAcrossQt::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

void TestSettingsAcrossQt::init()
{
    config->reset();
}

// Shared by both directions, so each text is tried with either build as the writer.
void TestSettingsAcrossQt::fieldRows()
{
    QTest::addColumn<FormSettings>("fields");

    QTest::newRow("ASCII") << form("club-tir", "Grand Prix", QDate(2015, 1, 1), 9, 0);
    QTest::newRow("accents") << form("Sébastien", "Championnat régional d'Île-de-France",
                                     QDate(2015, 6, 1), 14, 2);
    // Holds characters that Latin-1 lacks, and one, 🎯, that takes two UTF-16 units.
    QTest::newRow("beyond Latin-1") << form("club", "Coupe € — 🎯 射撃", QDate(2024, 2, 29), 0, 3);
    // Spaces at the ends, quotes, commas, semicolons, equals signs and backslashes all need
    // quoting or escaping in an INI file, or they would be lost or read as syntax.
    QTest::newRow("INI syntax") << form(" a=b; c ", "\"Tir\", [x] #1 \\ @ByteArray(é) ",
                                        QDate(1999, 12, 31), 23, 1);
}

QString TestSettingsAcrossQt::absentReason()
{
    return QStringLiteral("No build of Qt %1 with its settings probe at %2: make one (make build "
                          "QT=%1, or cmake -DKESTRO_OTHER_QT_BUILD=<folder>) to run this test")
        .arg(otherQtMajor)
        .arg(otherProbe);
}

bool TestSettingsAcrossQt::runOtherProbe(const QString &command, const QByteArray &input,
                                         QByteArray *output)
{
    QProcess probe;
    probe.start(otherProbe, {command});
    probe.write(input);
    // Ends the probe's standard input, so that a probe reading to the end of it does not wait
    // until the timeout.
    probe.closeWriteChannel();
    // A program that cannot be started makes waitForFinished() return false as well. The exit
    // status is tested before the exit code, which means nothing after a crash.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        probeError = QStringLiteral("%1 %2 failed: %3 %4")
                         .arg(otherProbe, command, probe.errorString(),
                              QString::fromUtf8(probe.readAllStandardError()));
        return false;
    }
    *output = probe.readAllStandardOutput();
    return true;
}

bool TestSettingsAcrossQt::otherRead(FormSettings *fields)
{
    QByteArray output;
    if (!runOtherProbe(QStringLiteral("read"), QByteArray(), &output))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(output).object();
    const QString version = object.value(QStringLiteral("qt")).toString();
    // Makes sure the probe really runs the other Qt; otherwise the test could compare a build with
    // itself. For major 5, "5.15" passes and "6.2" does not. Output that is not a JSON object
    // gives an empty version and fails here too.
    if (!version.startsWith(QStringLiteral("%1.").arg(otherQtMajor))) {
        probeError = QStringLiteral("%1 runs Qt '%2', not Qt %3: %4")
                         .arg(otherProbe, version)
                         .arg(otherQtMajor)
                         .arg(QString::fromUtf8(output));
        return false;
    }
    *fields = FieldsJson::fromJson(object);
    return true;
}

void TestSettingsAcrossQt::otherQtReadsWhatThisQtSaved()
{
    if (!QFileInfo(otherProbe).isExecutable())
        QSKIP(qPrintable(absentReason()));
    QFETCH(FormSettings, fields);
    fields.save();

    FormSettings read;
    QVERIFY2(otherRead(&read), qPrintable(probeError));
    QCOMPARE(asText(read), asText(fields));
}

void TestSettingsAcrossQt::thisQtReadsWhatOtherQtSaved()
{
    if (!QFileInfo(otherProbe).isExecutable())
        QSKIP(qPrintable(absentReason()));
    QFETCH(FormSettings, fields);
    QByteArray output;
    QVERIFY2(runOtherProbe(QStringLiteral("write"),
                           QJsonDocument(FieldsJson::toJson(fields)).toJson(), &output),
             qPrintable(probeError));

    QCOMPARE(asText(FormSettings::load()), asText(fields));
}

// Earlier versions, all built with Qt 5, saved text as such. Once the Qt 6 build has saved any key,
// the Qt 5 build must still read that text as it was.
void TestSettingsAcrossQt::earlierTextSurvivesThisQtSavingAnotherKey_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("eventName");

    // The file is given as raw bytes, in the escaped form QSettings uses for text in Qt 5. The
    // event name is put between the two halves, and the line break that starts the second half
    // ends its line.
    const QByteArray before = "[General]\n"
                              "date=@Variant(\\0\\0\\0\\xe\\0%\\x8bL)\n"
                              "eventname=";
    // In the user name, b and a are escaped too because they are hexadecimal digits: written
    // plainly after \xe9 they would be read as part of that escape. The s that follows is no such
    // digit and stays plain.
    const QByteArray after = "\n"
                             "hour=14\n"
                             "minute=2\n"
                             "password=\"Tir \\xe0 l'arc & co = 100% +#1\"\n"
                             "username=S\\xe9\\x62\\x61stien\n";
    QTest::newRow("Latin-1") << before + "Grand Prix de d\\xe9monstration" + after
                             << "Grand Prix de démonstration";
    // The escapes are UTF-16 units, so 🎯 is written as the pair d83c and dfaf.
    QTest::newRow("beyond Latin-1")
        << before + "Coupe \\x20ac \\xd83c\\xdfaf \\x5c04\\x6483" + after << "Coupe € 🎯 射撃";
}

void TestSettingsAcrossQt::earlierTextSurvivesThisQtSavingAnotherKey()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, eventName);
    FormSettings expected;
    expected.username = QStringLiteral("Sébastien");
    expected.eventName = eventName;
    expected.date = QDate(2024, 6, 30);
    expected.hour = 14;
    expected.minute = 2;
    // The password key of the file is expected in legacyPassword, with its quotes removed and \xe0
    // read as à.
    expected.legacyPassword = QStringLiteral("Tir à l'arc & co = 100% +#1");

    config->writeRaw(file);
    QCOMPARE(asText(FormSettings::load()), asText(expected));
    // As when the window connects to the scoring server.
    QSettings().setValue(SettingsKeys::host, QStringLiteral("127.0.0.1"));
    // The temporary QSettings wrote its change when it was destroyed. This load therefore reads
    // text that has been through a save by this build.
    QCOMPARE(asText(FormSettings::load()), asText(expected));

    // Skipped only here, so the two checks above run even without the other build.
    if (!QFileInfo(otherProbe).isExecutable())
        QSKIP(qPrintable(absentReason()));
    FormSettings read;
    QVERIFY2(otherRead(&read), qPrintable(probeError));
    QCOMPARE(asText(read), asText(expected));
}

QTEST_GUILESS_MAIN(TestSettingsAcrossQt)
#include "tst_settingsacrossqt.moc"
