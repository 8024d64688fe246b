/*
 * Checks that a site outage and its end are told through the desktop's notification service, and
 * that a missing service costs one log line and nothing more. The test plays the service itself on
 * a second bus connection and plays the site by closing and reopening a local port. A click in the
 * main window starts each episode, the relay's state shows when it has been noticed, and the
 * collected notices or captured log lines are compared at the end.
 */
#include "cannedsite.h"
#include "dialogs/dialogbox.h"
#include "mainwindow/mainwindow.h"
#include "messagecapture.h"
#include "storedpassword.h"
#include "testconfig.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVariantMap>

#include <memory>

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");

// The desktop's notification service as the test's own, on the test's private session bus.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList bodies;

public slots:
    // The parameter types give the D-Bus signature susssasa{sv}i with a uint returned; changing
    // one would make callers' Notify calls miss this slot. The list size after the append serves
    // as the id, so ids start at 1.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        bodies.append(summary + QStringLiteral(": ") + body);
        return uint(bodies.size());
    }
};

} // namespace

class TestDesktopNotices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void episodeOfTheSiteIsNotToldOutsideTheWindow_data();
    void episodeOfTheSiteIsNotToldOutsideTheWindow();

private:
    std::unique_ptr<TestConfig> config;
};

void TestDesktopNotices::initTestCase()
{
    config = std::make_unique<TestConfig>();
}

// Runs before each data row, so the row without a service does not inherit settings or a password
// from the row before.
void TestDesktopNotices::init()
{
    config->reset();
    forgetStoredPassword();
}

void TestDesktopNotices::episodeOfTheSiteIsNotToldOutsideTheWindow_data()
{
    QTest::addColumn<bool>("serviceRuns");
    QTest::newRow("notification service") << true;
    QTest::newRow("no notification service") << false;
}

// The window is not the active one, as when the scoring software's window covers it: the site's
// outage is told as it begins and as it ends; with no service to tell, nothing else changes and
// one line says so, however many episodes come.
void TestDesktopNotices::episodeOfTheSiteIsNotToldOutsideTheWindow()
{
    QFETCH(bool, serviceRuns);

    NotificationService service;
    // A named connection of its own keeps the service apart from the default session bus
    // connection.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service"));
    QVERIFY(bus.isConnected());
    if (serviceRuns) {
        // The object goes on the bus before the name, so whoever finds the name also finds
        // something to call.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(serviceName));
    }

    CannedSite site;
    const quint16 port = site.serverPort();
    // Closing frees the port but keeps its number: the configured address now refuses connections
    // until listen() takes the same port again.
    site.close();
    config->writeRaw("[General]\naddress=http://127.0.0.1:" + QByteArray::number(port) +
                     "\nusername=club\neventname=Coupe\n");
    MessageCapture capture;
    {
        // The inner scope destroys the window before the service leaves the bus.
        MainWindow window;
        QVERIFY(!window.isActiveWindow());
        // Typed: the keyring's answer leaves it.
        auto *password = window.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
        password->setText(QStringLiteral("m"));
        // setText() clears the modified flag, so it is set again to pass for typing.
        password->setModified(true);
        const auto publish = [&window] {
            window.findChild<QPushButton *>(QStringLiteral("displayEventButton"))->click();
        };
        for (int episode = 0; episode < 2; ++episode) {
            publish();
            QTRY_COMPARE(window.relay()->state().site, RelayState::Site::Unreachable);
            QVERIFY(site.listen(QHostAddress::LocalHost, port));
            QTRY_COMPARE_WITH_TIMEOUT(window.relay()->state().site, RelayState::Site::Answering,
                                      15000);
            site.close();
        }
        // Two episodes run, yet without the service exactly one line may mention a notification.
        QTRY_VERIFY(capture.lines().filter(QStringLiteral("notification")).size() ==
                    (serviceRuns ? 0 : 1));
        if (serviceRuns) {
            // Two notices an episode: outages at indexes 0 and 2, recoveries at 1 and 3.
            QTRY_COMPARE(service.bodies.size(), 4);
            for (int episode = 0; episode < 2; ++episode) {
                QVERIFY2(service.bodies.at(2 * episode)
                             .startsWith(
                                 QStringLiteral("KESTRO Internet: Site web injoignable depuis ")),
                         qPrintable(service.bodies.at(2 * episode)));
                QCOMPARE(service.bodies.at(2 * episode + 1),
                         QStringLiteral("KESTRO Internet: Le site web KESTRO répond à nouveau."));
            }
        }
    }
    if (serviceRuns) {
        bus.unregisterService(serviceName);
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

QTEST_MAIN(TestDesktopNotices)
#include "tst_desktopnotices.moc"
