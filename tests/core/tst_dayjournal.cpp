/*
 * Checks that DayJournal puts each line in a text file named after the line's own date, continues
 * a file that is already there, and warns once per spell of failure when it cannot write. Before
 * each test and each data row, init() points XDG_DATA_HOME at a fresh temporary folder, and
 * dataFolder() spells out where the journal should land in it. The tests read the files back as
 * raw bytes, after flush() or once the journal is destroyed, and count warnings through
 * MessageCapture.
 */
#include "log/dayjournal.h"

#include "messagecapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_DayJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void linesGoToTheFileOfTheirOwnDate_data();
    void linesGoToTheFileOfTheirOwnDate();
    void restartOnTheSameDayContinuesTheFile();
    void unwritableFileWarnsOncePerEpisode_data();
    void unwritableFileWarnsOncePerEpisode();

private:
    QString dataFolder() const;

    // Assigning a new folder destroys the previous QTemporaryDir, which deletes the earlier test's
    // journals with it.
    std::unique_ptr<QTemporaryDir> dataHome;
};

using Entries = QList<QPair<QDateTime, QString>>;
using Files = QMap<QString, QByteArray>;
// The alias also hides the comma inside QPair, which the macro would take for a second argument.
Q_DECLARE_METATYPE(Entries)

namespace {

// The time needs its milliseconds, as in "08:00:01.250": text that does not fit the format gives
// an invalid QTime.
QDateTime at(int year, int month, int day, const char *time)
{
    return QDateTime(QDate(year, month, day),
                     QTime::fromString(QLatin1String(time), "hh:mm:ss.zzz"));
}

// A missing file and an empty one both give an empty array, so this cannot tell them apart. Line
// ends are not translated.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_DayJournal::initTestCase()
{
    // These two names are the folder levels that dataFolder() expects below XDG_DATA_HOME; change
    // them together.
    QCoreApplication::setOrganizationName(QStringLiteral("KESTRO"));
    QCoreApplication::setApplicationName(QStringLiteral("KESTRO Internet"));
}

// Each test starts with an empty data folder of its own.
void tst_DayJournal::init()
{
    dataHome = std::make_unique<QTemporaryDir>();
    QVERIFY(dataHome->isValid());
    qputenv("XDG_DATA_HOME", dataHome->path().toLocal8Bit());
}

QString tst_DayJournal::dataFolder() const
{
    return dataHome->filePath(QStringLiteral("KESTRO/KESTRO Internet"));
}

void tst_DayJournal::linesGoToTheFileOfTheirOwnDate_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<Files>("files");

    // The expected text is spelled in bytes, é being C3 A9, so the row passes only if the file is
    // UTF-8.
    QTest::newRow("one day, accented text")
        << Entries{{at(2024, 3, 1, "08:00:00.000"), "08:00:00.000 Connecté à 10.0.0.5:8093"},
                   {at(2024, 3, 1, "08:00:01.250"), "08:00:01.250 Réponse du site web : été"}}
        << Files{{"journal-2024-03-01.txt",
                  "08:00:00.000 Connect\xc3\xa9 \xc3\xa0 10.0.0.5:8093\n"
                  "08:00:01.250 R\xc3\xa9ponse du site web : \xc3\xa9t\xc3\xa9\n"}};
    QTest::newRow("across midnight")
        << Entries{{at(2024, 3, 1, "23:59:59.999"), "a"},
                   {at(2024, 3, 2, "00:00:00.000"), "b"},
                   {at(2024, 3, 2, "00:00:01.000"), "c"}}
        << Files{{"journal-2024-03-01.txt", "a\n"}, {"journal-2024-03-02.txt", "b\nc\n"}};
    QTest::newRow("across the new year")
        << Entries{{at(2023, 12, 31, "23:59:59.000"), "a"}, {at(2024, 1, 1, "00:00:00.001"), "b"}}
        << Files{{"journal-2023-12-31.txt", "a\n"}, {"journal-2024-01-01.txt", "b\n"}};
    // Line "c" must be added after "a" in a file the journal had already left for another day, not
    // replace it.
    QTest::newRow("clock set back over midnight")
        << Entries{{at(2024, 3, 2, "00:00:05.000"), "a"},
                   {at(2024, 3, 1, "23:59:58.000"), "b"},
                   {at(2024, 3, 2, "00:00:06.000"), "c"}}
        << Files{{"journal-2024-03-01.txt", "b\n"}, {"journal-2024-03-02.txt", "a\nc\n"}};
}

void tst_DayJournal::linesGoToTheFileOfTheirOwnDate()
{
    QFETCH(Entries, entries);
    QFETCH(Files, files);

    {
        // There is no flush() here: leaving this scope destroys the journal, and that alone must
        // bring the lines to the disk.
        DayJournal journal;
        for (const auto &entry : entries)
            journal.append(entry.first, entry.second);
    }

    const QDir folder(dataFolder());
    // Map keys and directory entries both come sorted by name, so comparing the lists also rules
    // out extra files.
    QCOMPARE(folder.entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList(files.keys()));
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        QCOMPARE(contentOf(folder.filePath(file.key())), file.value());
}

void tst_DayJournal::restartOnTheSameDayContinuesTheFile()
{
    const QDate day(2024, 3, 1);
    const QString path = DayJournal().path(day);
    QCOMPARE(path, dataFolder() + "/journal-2024-03-01.txt");

    QVERIFY(QDir().mkpath(dataFolder()));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("avant\n");
    earlier.close();

    // This journal still exists when the second one appends to the same file, and neither may
    // overwrite what is there.
    DayJournal first;
    first.append(at(2024, 3, 1, "09:00:00.000"), "un");
    first.flush();
    QCOMPARE(contentOf(path), QByteArray("avant\nun\n"));
    DayJournal second;
    second.append(at(2024, 3, 1, "09:00:01.000"), "deux");
    second.flush();
    QCOMPARE(contentOf(path), QByteArray("avant\nun\ndeux\n"));
}

void tst_DayJournal::unwritableFileWarnsOncePerEpisode_data()
{
    QTest::addColumn<bool>("folderIsAFile");

    QTest::newRow("day file is a folder") << false;
    QTest::newRow("data folder is a file") << true;
}

void tst_DayJournal::unwritableFileWarnsOncePerEpisode()
{
    QFETCH(bool, folderIsAFile);

    DayJournal journal;
    const QDateTime when = at(2024, 3, 1, "10:00:00.000");
    const QString path = journal.path(when.date());
    // As root no permission stops a write, so the path is taken by something of the wrong kind.
    const QString blocker = folderIsAFile ? dataHome->filePath("KESTRO") : path;
    // The day file goes first, since mkpath() cannot make a folder where a file stands.
    const auto block = [&] {
        QFile::remove(path);
        if (folderIsAFile) {
            QDir(dataHome->filePath("KESTRO")).removeRecursively();
            QFile file(blocker);
            return file.open(QIODevice::WriteOnly);
        }
        return QDir().mkpath(blocker);
    };
    const auto unblock = [&] {
        return folderIsAFile ? QFile::remove(blocker) : QDir(blocker).removeRecursively();
    };
    // The prefix stops before the reason, whose wording depends on the kind of failure.
    const QString warning = "WARNING Cannot write the status journal " + path + ": ";
    const auto warnings = [&](const MessageCapture &capture) {
        int count = 0;
        for (const QString &line : capture.lines())
            count += line.startsWith(warning) ? 1 : 0;
        return count;
    };

    MessageCapture capture;
    QVERIFY(block());
    // Each line is flushed so that each one meets the failure; only the first may warn.
    for (const char *line : {"perdue 1", "perdue 2", "perdue 3"}) {
        journal.append(when, line);
        journal.flush();
    }
    QCOMPARE(warnings(capture), 1);
    QCOMPARE(capture.lines().size(), 1);

    QVERIFY(unblock());
    journal.append(when, "gardée");
    journal.flush();
    // The literal is split because "\xa9e" would be read as one longer hex escape. The lost lines
    // are not written afterwards.
    QCOMPARE(contentOf(path), QByteArray("gard\xc3\xa9"
                                         "e\n"));
    QCOMPARE(warnings(capture), 1);

    // The successful write ended the first episode, so this failure warns anew and the total
    // becomes 2.
    QVERIFY(block());
    journal.append(when, "perdue 4");
    journal.flush();
    QCOMPARE(warnings(capture), 2);
}

QTEST_GUILESS_MAIN(tst_DayJournal)
#include "tst_dayjournal.moc"
