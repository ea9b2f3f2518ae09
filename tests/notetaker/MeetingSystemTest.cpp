#include "notetaker/MeetingApps.h"
#include "notetaker/MeetingDetector.h"
#include "platform/FocusInspector.h"
#include "platform/linux/AtspiFocusInspector.h"
#include "platform/linux/X11BrowserTabs.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

using namespace Qt::StringLiterals;

namespace corvane {

// Readable pages in failure messages.
void PrintTo(const BrowserTabs::Page& page, std::ostream* out)
{
    *out << '"' << page.title.toStdString() << '"';
    if (page.url)
        *out << " <" << page.url->toString().toStdString() << '>';
}

namespace {

// A top-level window on the test's X server with a title, a _NET_WM_PID and a WM_CLASS, as a browser's
// window has them. The pid may be any process's: the reader trusts what the window says.
class TestWindow {
public:
    TestWindow(const QString& title, std::uint32_t pid, const QByteArray& wmClass)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const QByteArray utf8 = title.toUtf8();
        change(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, utf8.size(), utf8.constData());
        change(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, utf8.size(), utf8.constData());
        if (pid != 0)
            change(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (!wmClass.isEmpty())
            change(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(), wmClass.constData());
        xcb_map_window(m_connection, m_window);
        // A round trip: everything above has reached the server before anyone reads it.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~TestWindow() { xcb_disconnect(m_connection); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    [[nodiscard]] bool isOpen() const { return !xcb_connection_has_error(m_connection) && m_window != 0; }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    }
    void change(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::uint32_t length, const void* data)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, property, type, format, length, data);
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

// A program recording from the default input under the given identity key, as a call application or a
// browser would; ended by its pid when the object goes.
class Recorder {
public:
    explicit Recorder(const QString& binary)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_PROP"_s, u"application.process.binary="_s + binary);
        m_process.setProcessEnvironment(environment);
        m_process.start(u"parecord"_s, {u"--client-name="_s + binary.toUpper(), u"--raw"_s, u"/dev/null"_s});
        m_process.waitForStarted(10000);
    }
    ~Recorder() { end(); }

    [[nodiscard]] std::int32_t pid() const { return static_cast<std::int32_t>(m_process.processId()); }
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

TEST(X11BrowserTabs, ReadsTheWindowsOfTheHoldersProcessElseThoseOfItsClass)
{
    QProcess holder;
    holder.start(u"sleep"_s, {u"60"_s});
    ASSERT_TRUE(holder.waitForStarted(10000));
    const auto pid = static_cast<std::uint32_t>(holder.processId());
    {
        TestWindow call(u"Meet \u2013 abc-defg-hij - Chromium"_s, pid, QByteArray("chromium\0Chromium\0", 18));
        TestWindow twin(u"Meet \u2013 abc-defg-hij - Chromium"_s, pid, {});
        TestWindow other(u"Inbox - Mail"_s, pid + 1, QByteArray("mail\0Mail\0", 10));
        ASSERT_TRUE(call.isOpen() && twin.isOpen() && other.isOpen());

        X11BrowserTabs tabs;
        EXPECT_TRUE(tabs.isTrusted());
        EXPECT_EQ(tabs.pages(static_cast<std::int32_t>(pid), u"chromium"_s),
                  (QList<BrowserTabs::Page>{{u"Meet \u2013 abc-defg-hij - Chromium"_s, std::nullopt}}));
        // A holder whose process tree shows no window: the windows of the browser's class.
        EXPECT_EQ(tabs.pages(4'190'999, u"chromium"_s),
                  (QList<BrowserTabs::Page>{{u"Meet \u2013 abc-defg-hij - Chromium"_s, std::nullopt}}));
        EXPECT_TRUE(tabs.pages(4'190'999, u"firefox"_s).isEmpty());

        // An address read under the window's present title goes with it; one of another title does not.
        BrowserAddresses addresses;
        const QUrl meet(u"https://meet.google.com/abc-defg-hij"_s);
        addresses.remember(static_cast<std::int32_t>(pid), u":1.7"_s, u"Meet \u2013 abc-defg-hij - Chromium"_s, meet);
        addresses.remember(static_cast<std::int32_t>(pid), u":1.7"_s, u"Inbox - Mail"_s, meet);
        EXPECT_EQ(X11BrowserTabs({}, addresses).pages(static_cast<std::int32_t>(pid), u"chromium"_s),
                  (QList<BrowserTabs::Page>{{u"Meet \u2013 abc-defg-hij - Chromium"_s, meet}}));
    }
    holder.kill();
    holder.waitForFinished(10000);
    EXPECT_FALSE(X11BrowserTabs(":4095").isTrusted());
}

class MeetingSystemTest : public ::testing::Test {
protected:
    MeetingSystemTest()
    {
        detector.onStarted = [this](const MeetingDetector::Meeting& meeting) { started << meeting; };
        detector.onEnded = [this](const MeetingDetector::Meeting& meeting) { ended << meeting; };
    }

    QList<MeetingDetector::Meeting> started;
    QList<MeetingDetector::Meeting> ended;
    std::unique_ptr<AudioSystem> audio = makeAudioSystem();
    MeetingDetector detector{*audio, makeBrowserTabs()};
};

TEST_F(MeetingSystemTest, ACallApplicationRecordingStartsAMeetingAndItsExitEndsIt)
{
    detector.start();
    Recorder zoom(u"zoom"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !started.isEmpty(); }, 20000));
    EXPECT_EQ(started[0].service, u"Zoom"_s);
    ASSERT_TRUE(started[0].audio);
    EXPECT_EQ(started[0].audio->pid, zoom.pid());
    EXPECT_EQ(detector.active().keys(), QList<std::int32_t>{zoom.pid()});
    zoom.end();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 20000));
    EXPECT_EQ(ended[0], started[0]);
    EXPECT_TRUE(detector.events().first().detail->startsWith(u"durou "_s));
}

TEST_F(MeetingSystemTest, ABrowserRecordingWithACallWindowIsThatCall)
{
    detector.start();
    Recorder chromium(u"chromium"_s);
    TestWindow window(u"Meet \u2013 abc-defg-hij - Chromium"_s, static_cast<std::uint32_t>(chromium.pid()), {});
    ASSERT_TRUE(window.isOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !started.isEmpty(); }, 20000));
    EXPECT_EQ(started[0].service, u"Google Meet"_s);
    EXPECT_EQ(started[0].app, u"Chromium"_s);
    EXPECT_EQ(detector.events().first().detail, u"aba: Meet \u2013 abc-defg-hij - Chromium"_s);
    chromium.end();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 20000));
}

// A program shaped like a browser on the accessibility bus: the focus in its web document makes the
// follower read the frame's address bar, and the window's page then carries that address, which the
// host rules name although the title names no service.
TEST(AtspiBrowserAddress, TheAddressBarOfTheFocusedDocumentsFrameGoesWithItsWindow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server and the accessibility bus (scripts/test starts them)";
    const std::unique_ptr<FocusInspector> focus = makeFocusInspector();
    auto* follower = dynamic_cast<AtspiFocusInspector*>(focus.get());
    ASSERT_NE(follower, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return follower->isListening(); }, 15000));

    const QString title = u"Weekly sync - Chromium"_s;
    // Quits at the end of its input, also when an assertion ends the test early.
    struct Browser : QProcess {
        ~Browser() override
        {
            closeWriteChannel();
            if (!waitForFinished(10000))
                kill();
            waitForFinished(10000);
        }
    } browser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // Qt exposes its widgets on the accessibility bus only when asked to.
    environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    browser.setProcessEnvironment(environment);
    browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    browser.start(QStringLiteral(BROWSER_FRAME_HELPER_PATH), {title, u"meet.google.com/abc-defg-hij"_s});
    ASSERT_TRUE(browser.waitForStarted(10000));
    const auto pid = static_cast<std::int32_t>(browser.processId());

    EXPECT_TRUE(QTest::qWaitFor([&] { return BrowserAddresses::shared().knows(pid); }, 30000));
    const QList<BrowserTabs::Page> pages = X11BrowserTabs().pages(pid, u"chromium"_s);
    EXPECT_EQ(pages, (QList<BrowserTabs::Page>{{title, QUrl(u"https://meet.google.com/abc-defg-hij"_s)}}));
    const std::optional<MeetingApps::Match> match = MeetingApps::conferencePage(pages);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->service, u"Google Meet"_s);
}

}  // namespace
}  // namespace corvane
