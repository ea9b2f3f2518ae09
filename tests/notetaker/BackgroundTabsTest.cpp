// A real browser on the test X server with the accessibility bus: a call open in a background tab is
// found through the browser's tabs, where the window titles show only the active tab.
#include "notetaker/MeetingApps.h"
#include "platform/linux/AtspiBrowserTabs.h"
#include "platform/linux/X11BrowserTabs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace Qt::StringLiterals;

namespace corvane {

void PrintTo(const BrowserTabs::Page& page, std::ostream* out)
{
    *out << '"' << page.title.toStdString() << '"';
    if (page.url)
        *out << " <" << page.url->toString().toStdString() << '>';
}

namespace {

const QString callTitle = u"Meet \u2013 abc-defg-hij"_s;
const QString notesTitle = u"Quarterly notes"_s;

bool writePage(const QString& path, const QString& title)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write((u"<!doctype html><html><head><meta charset=utf-8><title>%1</title></head>"
                          u"<body><p>%1</p></body></html>"_s.arg(title))
                             .toUtf8())
                  > 0;
}

// Firefox with a profile of its own in a temporary folder, its accessibility on, ended with the test.
class Firefox {
public:
    explicit Firefox(const QTemporaryDir& folder, const QStringList& pages)
    {
        const QString program = QStandardPaths::findExecutable(u"firefox-esr"_s);
        if (program.isEmpty())
            return;
        QDir(folder.path()).mkpath(u"profile"_s);
        // A first run opens no page of its own (welcome, privacy notice, default-browser question), so the
        // pages given are the only tabs and the first of them the active one.
        QFile prefs(folder.filePath(u"profile/user.js"_s));
        if (prefs.open(QIODevice::WriteOnly)) {
            prefs.write("user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                        "user_pref(\"datareporting.policy.dataSubmissionPolicyBypassNotification\", true);\n"
                        "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                        "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n");
            prefs.close();
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, folder.path());
        // Firefox exposes its tree on the accessibility bus only when asked to outside a desktop session.
        environment.insert(u"GNOME_ACCESSIBILITY"_s, u"1"_s);
        // Containers refuse the content processes' sandbox.
        environment.insert(u"MOZ_DISABLE_CONTENT_SANDBOX"_s, u"1"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, QStringList{u"--no-remote"_s, u"--profile"_s, folder.filePath(u"profile"_s)} + pages);
        m_process.waitForStarted(10000);
    }
    ~Firefox()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] std::int32_t pid() const { return static_cast<std::int32_t>(m_process.processId()); }
    [[nodiscard]] QByteArray output() { return m_process.readAll(); }

private:
    QProcess m_process;
};

bool hasTitled(const QList<BrowserTabs::Page>& pages, const QString& title, bool withAddress)
{
    return std::any_of(pages.cbegin(), pages.cend(),
                       [&](const BrowserTabs::Page& page) { return page.title == title && page.url.has_value() == withAddress; });
}

TEST(BackgroundTabs, ACallInABackgroundTabOfFirefoxIsFound)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X server and a session bus (scripts/test starts them)";
    ASSERT_FALSE(QStandardPaths::findExecutable(u"firefox-esr"_s).isEmpty()) << "firefox-esr (scripts/install-deps)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notes = folder.filePath(u"notes.html"_s);
    const QString call = folder.filePath(u"call.html"_s);
    ASSERT_TRUE(writePage(notes, notesTitle) && writePage(call, callTitle));
    // The first page is the active tab; the call opens behind it.
    Firefox firefox(folder, {QUrl::fromLocalFile(notes).toString(), QUrl::fromLocalFile(call).toString()});
    ASSERT_TRUE(firefox.isRunning());

    AtspiBrowserTabs tree;
    QList<BrowserTabs::Page> pages;
    const bool read = QTest::qWaitFor(
        [&] {
            pages = tree.pages(firefox.pid(), u"firefox-esr"_s);
            return hasTitled(pages, callTitle, true) && hasTitled(pages, notesTitle, true);
        },
        150000);
    ASSERT_TRUE(read) << ::testing::PrintToString(pages) << firefox.output().toStdString();
    // The tab strip's names, and each tab's document with its address.
    EXPECT_TRUE(hasTitled(pages, callTitle, false)) << ::testing::PrintToString(pages);
    EXPECT_TRUE(pages.contains(BrowserTabs::Page{callTitle, QUrl::fromLocalFile(call)})) << ::testing::PrintToString(pages);
    EXPECT_EQ(pages, BrowserTabs::withoutDuplicates(pages));

    // The window shows the active tab only: its title alone would miss the call.
    QList<BrowserTabs::Page> windows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            windows = X11BrowserTabs().pages(firefox.pid(), u"firefox-esr"_s);
            return std::any_of(windows.cbegin(), windows.cend(),
                               [](const BrowserTabs::Page& window) { return window.title.startsWith(notesTitle); });
        },
        30000))
        << ::testing::PrintToString(windows);
    EXPECT_FALSE(MeetingApps::conferencePage(windows)) << ::testing::PrintToString(windows);

    // The desktop's reader, as the meeting detector uses it, finds the call.
    const QList<BrowserTabs::Page> both = makeBrowserTabs()->pages(firefox.pid(), u"firefox-esr"_s);
    const std::optional<MeetingApps::Match> match = MeetingApps::conferencePage(both);
    ASSERT_TRUE(match) << ::testing::PrintToString(both);
    EXPECT_EQ(match->service, u"Google Meet"_s);
    EXPECT_EQ(match->page.title, callTitle);
}

TEST(BackgroundTabs, AProcessOutsideEveryProgramOnTheBusReadsNothing)
{
    // This test's own process keeps no tree on the bus.
    EXPECT_TRUE(AtspiBrowserTabs().pages(static_cast<std::int32_t>(QCoreApplication::applicationPid()), u"x"_s).isEmpty());
    EXPECT_TRUE(AtspiBrowserTabs().pages(0, u"firefox-esr"_s).isEmpty());
}

}  // namespace
}  // namespace corvane
