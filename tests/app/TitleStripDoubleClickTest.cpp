// The title strip's double click against the desktop's setting: a settings portal on a private session
// bus (a real dbus-daemon), and without one the desktop's own store (GSettings, in memory here).
#include "RecordedWindowActions.h"
#include "app/WindowChrome.h"
#include "platform/linux/DesktopTitleBarPreference.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gio/gio.h>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;

// The settings portal's Settings interface: the newer ReadOne, or only the older Read whose value
// comes wrapped twice.
class FakeSettingsPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Namespace and key are joined by one space, the form that answer() looks up and the constant
    // key below has.
    QHash<QString, QString> values;  // "namespace key" to value
    // When false, ReadOne replies with UnknownMethod, so a caller has to turn to Read.
    bool hasReadOne = true;
    // Counts the lookups made in answer(); a ReadOne call refused as unknown is not among them.
    int reads = 0;

public Q_SLOTS:
    // Qt passes the call itself in the trailing QDBusMessage, which is not part of the method's
    // D-Bus signature. It is needed here to reply with an error.
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key, const QDBusMessage& message)
    {
        if (!hasReadOne) {
            // Marks the reply as sent by hand. Otherwise Qt would also send the empty return value
            // as a second reply to the same call.
            message.setDelayedReply(true);
            QDBusConnection(m_connectionName)
                .send(message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownMethod"_s, u"No ReadOne"_s));
            return {};
        }
        return answer(nameSpace, key, message, false);
    }
    QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& message)
    {
        return answer(nameSpace, key, message, true);
    }

public:
    // The name must be the one the connection was opened under, since QDBusConnection(name) looks
    // up that existing connection to send errors on.
    explicit FakeSettingsPortal(QString connectionName) : m_connectionName(std::move(connectionName)) {}

private:
    QDBusVariant answer(const QString& nameSpace, const QString& key, const QDBusMessage& message, bool wrapped)
    {
        // Counted before the lookup, so a request for a missing key counts too.
        ++reads;
        const auto found = values.constFind(nameSpace + u' ' + key);
        if (found == values.constEnd()) {
            message.setDelayedReply(true);
            QDBusConnection(m_connectionName)
                .send(message.createErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s));
            return {};
        }
        const QDBusVariant value(*found);
        // For "minimize", ReadOne sends a variant holding the string, and Read a variant holding a
        // variant holding the string.
        return wrapped ? QDBusVariant(QVariant::fromValue(value)) : value;
    }

    QString m_connectionName;
};

// A bus of the test's own without activatable services, so that nothing else on the machine answers as
// the portal.
class PrivateBus {
public:
    // When any step fails, the address stays empty and isUp() reports it; the constructor itself
    // raises nothing.
    PrivateBus()
    {
        QFile config(m_folder.filePath(u"bus.conf"_s));
        if (!m_folder.isValid() || !config.open(QIODevice::WriteOnly))
            return;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Closing writes the buffered text out before the daemon reads the file.
        config.close();
        // Without forking, the daemon stays the direct child that the destructor kills. It prints
        // its address to standard output, from where it is read below.
        m_daemon.start(u"dbus-daemon"_s, {u"--config-file"_s, config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name for the whole process. The tests reuse "portal" and
        // "application", and connectToBus() would hand the next test the old connection to a bus
        // that is gone.
        for (const QString& name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    [[nodiscard]] bool isUp() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString& name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// Returns the window actions that one double click caused, an empty list for none. The strip is
// new each time, so only the preference carries state from click to click.
QStringList doubleClick(TitleBarPreference& preference)
{
    RecordedWindowActions actions;
    TitleBarArea strip(titleBarSetting(preference), &actions);
    strip.resize(200, 38);
    strip.show();
    QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(50, 10));
    return actions.calls;
}

const QString key = u"org.gnome.desktop.wm.preferences action-double-click-titlebar"_s;

class TitleStripDoubleClick : public ::testing::Test {
protected:
    // GIO picks its backend once per process, so the variable has to be set before the first
    // GSettings object is made.
    static void SetUpTestSuite()
    {
        // The desktop's store in this process's memory, with the installed schema's defaults.
        qputenv("GSETTINGS_BACKEND", "memory");
    }
    // A fatal failure here keeps the test body from running without a bus.
    void SetUp() override
    {
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        // The store in memory lasts as long as the process, so a value left by an earlier test is
        // overwritten.
        setStore("toggle-maximize");
    }
    static void setStore(const char* value)
    {
        // g_settings_new() ends the process when the schema is not installed.
        GSettings* settings = g_settings_new(DesktopTitleBarPreference::settingsNamespace);
        g_settings_set_string(settings, DesktopTitleBarPreference::settingsKey, value);
        g_object_unref(settings);
    }
    // A portal serving the values on the private bus.
    FakeSettingsPortal& servePortal()
    {
        QDBusConnection connection = bus.connect(u"portal"_s);
        portal = std::make_unique<FakeSettingsPortal>(u"portal"_s);
        // The object is registered before the service name, so whoever sees the name can already
        // reach the settings.
        EXPECT_TRUE(connection.registerObject(portalPath, portal.get(), QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(connection.registerService(u"org.freedesktop.portal.Desktop"_s));
        return *portal;
    }
    static bool answered(DesktopTitleBarPreference& preference)
    {
        // The fake portal runs in this same thread, so the wait has to keep the event loop turning
        // for it to reply.
        return QTest::qWaitFor([&] { return preference.portalAnswered(); }, 10000);
    }

    // Declared before the portal, so the portal object is destroyed while its connection still
    // exists.
    PrivateBus bus;
    std::unique_ptr<FakeSettingsPortal> portal;
};

TEST_F(TitleStripDoubleClick, FollowsTheSettingsPortalAndItsChangesFromTheNextClickOn)
{
    FakeSettingsPortal& served = servePortal();
    served.values[key] = u"minimize"_s;
    DesktopTitleBarPreference preference(bus.connect(u"application"_s));
    ASSERT_TRUE(answered(preference));
    EXPECT_EQ(doubleClick(preference), QStringList{u"minimize"_s});

    // Changed on the desktop while the application runs: each double click reads the setting again for
    // the next one.
    QSignalSpy answers(&preference, &DesktopTitleBarPreference::portalAnswer);
    const auto changeTo = [&](const std::optional<QString>& value) {
        // The previous double click started a read of its own. Its late answer, with the old
        // value, could otherwise be taken for the new one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !preference.isReading(); }, 10000));
        if (value)
            served.values[key] = *value;
        else
            served.values.remove(key);
        // This click still acts on the old value, so its result is dropped. After changeTo("none")
        // from "minimize" it minimizes once more, and only the next click does nothing.
        answers.clear();
        (void)doubleClick(preference);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
    };
    changeTo(u"none"_s);
    EXPECT_EQ(doubleClick(preference), QStringList());
    changeTo(u"toggle-maximize"_s);
    EXPECT_EQ(doubleClick(preference), QStringList{u"maximize"_s});
    // The key gone from the portal: the desktop's store decides.
    setStore("minimize");
    // The store says "minimize" while the portal last said "toggle-maximize", so the result tells
    // the fallback from a remembered portal value.
    changeTo(std::nullopt);
    EXPECT_EQ(doubleClick(preference), QStringList{u"minimize"_s});
}

TEST_F(TitleStripDoubleClick, AnOlderPortalAnswersThroughRead)
{
    FakeSettingsPortal& served = servePortal();
    served.hasReadOne = false;
    // The store holds "toggle-maximize" from SetUp(), so "minimize" can only have come from the
    // portal.
    served.values[key] = u"minimize"_s;
    DesktopTitleBarPreference preference(bus.connect(u"application"_s));
    ASSERT_TRUE(answered(preference));
    EXPECT_EQ(doubleClick(preference), QStringList{u"minimize"_s});
    EXPECT_GE(served.reads, 1);
}

TEST_F(TitleStripDoubleClick, WithoutThePortalsAnswerTheDesktopsStoreDecides)
{
    // A portal that does not know the key, then no portal at all: both read GSettings.
    servePortal();
    for (const bool portalRuns : {true, false}) {
        SCOPED_TRACE(portalRuns ? "portal without the key" : "no portal");
        // The bus has no activatable services, so once the name is given up nothing takes its
        // place.
        if (!portalRuns)
            QDBusConnection(u"portal"_s).unregisterService(u"org.freedesktop.portal.Desktop"_s);
        DesktopTitleBarPreference preference(bus.connect(portalRuns ? u"first"_s : u"second"_s));
        ASSERT_TRUE(answered(preference));
        // The store is changed after the portal's answer, and the very next click follows it,
        // without the one-click delay of a portal value.
        setStore("minimize");
        EXPECT_EQ(doubleClick(preference), QStringList{u"minimize"_s});
        setStore("none");
        EXPECT_EQ(doubleClick(preference), QStringList());
        setStore("toggle-maximize");
        EXPECT_EQ(doubleClick(preference), QStringList{u"maximize"_s});
    }
}

}  // namespace
}  // namespace corvane

#include "TitleStripDoubleClickTest.moc"
