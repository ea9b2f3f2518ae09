/*
 * Checks how the application presents itself to the desktop: its autostart entry, its taskbar
 * entry and the account handed over in environment variables. The autostart tests work on real
 * files under a temporary config folder, and one has the desktop's own launcher read an entry
 * back. Several tests change environment variables or a registered window, which belong to the
 * whole process, so they have to put back or clear what they set.
 */
#include "app/AppPresence.h"
#include "app/DesktopEntry.h"
#include "app/SignInHandOver.h"
#include "foundation/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Points the user's config folder (and with it the autostart folder) at a temporary folder.
class AutostartTest : public ::testing::Test {
protected:
    // The old value is saved in the initialiser, before the body overwrites the variable.
    AutostartTest() : m_previous(qgetenv("XDG_CONFIG_HOME")) { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    ~AutostartTest() override { qputenv("XDG_CONFIG_HOME", m_previous); }

    QTemporaryDir config;

private:
    QByteArray m_previous;
};

// Returns what follows the first "Exec=" (5 characters), or an empty string when the entry has no
// such line.
QString execLine(const QByteArray& entry)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

// Two layers apply: quoting of the argument, then escaping of the string value. A quote becomes \"
// and then \\", and a single backslash becomes two and then four. A percent sign is doubled
// whether or not quotes are needed, so 50%u stays text instead of being read as a field code. A
// semicolon needs quotes but no backslash.
TEST(DesktopEntry, ExecLineQuotesAndEscapesByTheRules)
{
    const struct {
        QString path;
        QString exec;
    } cases[] = {
        {u"/usr/bin/corvane"_s, u"/usr/bin/corvane"_s},
        {u"/opt/My Apps/corvane"_s, uR"("/opt/My Apps/corvane")"_s},
        {u"/opt/100%/corvane"_s, u"/opt/100%%/corvane"_s},
        {u"/opt/a b/50%u/corvane"_s, uR"("/opt/a b/50%%u/corvane")"_s},
        // Inside quotes '"', '`', '$' and '\' take a backslash, which the string level doubles again.
        {uR"(/opt/"q"/$HOME/`x`/back\slash)"_s, uR"("/opt/\\"q\\"/\\$HOME/\\`x\\`/back\\\\slash")"_s},
        {u"/opt/semi;colon"_s, uR"("/opt/semi;colon")"_s},
    };
    for (const auto& [path, exec] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(DesktopEntry::execValue({path}), exec);
    }
}

TEST_F(AutostartTest, EnablingWritesTheEntryAndDisablingRemovesIt)
{
    const QString path = config.path() + u"/autostart/corvane.desktop"_s;
    EXPECT_EQ(AppPresence::autostartPath(), path);
    EXPECT_FALSE(AppPresence::launchesAtLogin());
    // The returned optional carries a problem text, so nullopt means success.
    EXPECT_EQ(AppPresence::setLaunchesAtLogin(true), std::nullopt);
    EXPECT_TRUE(AppPresence::launchesAtLogin());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    file.close();
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    // Compared with execValue rather than a literal, since the test binary's path differs between
    // machines.
    EXPECT_EQ(execLine(entry), DesktopEntry::execValue({QCoreApplication::applicationFilePath()}));

    EXPECT_EQ(AppPresence::setLaunchesAtLogin(false), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path));

    // An application on its own local backend starts on it at login too.
    const QByteArray previous = qgetenv("CORVANE_LOCAL_BACKEND");
    // The space in this path makes the whole NAME=value argument need quotes.
    qputenv("CORVANE_LOCAL_BACKEND", "/opt/My Apps/corvane-local-backend");
    EXPECT_EQ(AppPresence::setLaunchesAtLogin(true), std::nullopt);
    // Put back before the assertions below, which may leave the test early. An empty previous
    // value is treated as not set.
    if (previous.isEmpty())
        qunsetenv("CORVANE_LOCAL_BACKEND");
    else
        qputenv("CORVANE_LOCAL_BACKEND", previous);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The variable is carried by starting the program through env, as a login session would not
    // otherwise have it.
    EXPECT_EQ(execLine(file.readAll()),
              DesktopEntry::execValue({u"env"_s, u"CORVANE_LOCAL_BACKEND=/opt/My Apps/corvane-local-backend"_s,
                                       QCoreApplication::applicationFilePath()}));
    file.close();
    EXPECT_EQ(AppPresence::setLaunchesAtLogin(false), std::nullopt);
    EXPECT_FALSE(AppPresence::launchesAtLogin());
    EXPECT_EQ(AppPresence::setLaunchesAtLogin(false), std::nullopt);  // nothing to remove is no failure
}

// In a desktop entry Hidden=true means the entry counts as deleted, so the file's existence alone
// must not be taken as enabled.
TEST_F(AutostartTest, AHiddenEntryDoesNotCount)
{
    ASSERT_TRUE(QDir().mkpath(config.path() + u"/autostart"_s));
    QFile file(AppPresence::autostartPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=corvane\nHidden=true\n");
    file.close();
    EXPECT_FALSE(AppPresence::launchesAtLogin());
}

TEST_F(AutostartTest, AnUnwritableFolderGivesTheSystemText)
{
    // A file where the folder should be fails for every user, root included.
    QFile blocker(config.path() + u"/autostart"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder cannot be created over a plain file, so enabling must return a text that is not
    // empty and leave the setting off.
    const std::optional<QString> problem = AppPresence::setLaunchesAtLogin(true);
    ASSERT_TRUE(problem.has_value());
    EXPECT_FALSE(problem->isEmpty());
    EXPECT_FALSE(AppPresence::launchesAtLogin());
}

TEST_F(AutostartTest, TheDesktopLauncherStartsAPathWithReservedCharacters)
{
    // The desktop's own launcher reads the Exec line back; the program it runs writes a marker. GLib
    // looks the program up before it expands "%%", so '%' is covered by the escaping table alone.
    const QString launcher = QStandardPaths::findExecutable(u"gio"_s);
    if (launcher.isEmpty())
        GTEST_SKIP() << "gio is not installed";
    // Joins the characters that need care inside quotes: a space, a dollar sign, double quotes and
    // backticks. The program's own name adds another space.
    const QString folder = config.path() + uR"(/My Apps/$HOME "quoted" `tick`)"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + u"/run me"_s;
    const QString marker = config.path() + u"/started"_s;
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Written aside and moved in place, so the marker never shows up empty.
    script.write("#!/bin/sh\necho \"$0\" > \"" + marker.toUtf8() + ".part\" && mv \"" + marker.toUtf8() + ".part\" \"" +
                 marker.toUtf8() + "\"\n");
    script.close();
    // The launcher can start the script only if it is executable.
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString entryPath = config.path() + u"/entry.desktop"_s;
    QFile entry(entryPath);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(AppPresence::autostartEntry(program));
    entry.close();

    QProcess gio;
    gio.start(launcher, {u"launch"_s, entryPath});
    ASSERT_TRUE(gio.waitForFinished(30000));
    // The launcher may return before the program has run, so this polls for the marker for up to
    // 300 × 100 ms, or 30 seconds.
    for (int i = 0; i < 300 && !QFileInfo::exists(marker); ++i)
        QThread::msleep(100);
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << gio.readAllStandardError().toStdString();
    // The script wrote $0, the path it was started by, so equality shows that the path came
    // through escaping and parsing unchanged. Trimming drops the newline added by echo.
    EXPECT_EQ(QString::fromUtf8(started.readAll()).trimmed(), program);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(AppPresence, TheTaskbarEntryFollowsTheSetting)
{
    QTemporaryDir folder;
    Defaults defaults(folder.path() + u"/defaults.json"_s);
    QWidget window;
    window.show();
    AppPresence::setMainWindow(&window);
    // Off, on and off again covers both directions of the switch on one window.
    for (const bool inTaskbar : {false, true, false}) {
        SCOPED_TRACE(inTaskbar);
        ASSERT_TRUE(defaults.set(u"showInDock"_s, inTaskbar));
        AppPresence::applyDock(defaults);
        // A tool window has no taskbar entry, so the window type stands for the setting. Changing
        // the type hides a widget in Qt, which is why visibility is checked as well.
        EXPECT_EQ(window.windowType() == Qt::Tool, !inTaskbar);
        EXPECT_TRUE(window.isVisible());  // a visible window stays in front
    }
    // The window lives on this test's stack, so the global pointer must be cleared before it is
    // destroyed.
    AppPresence::setMainWindow(nullptr);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(SignInHandOver, TakesTheAccountFromTheEnvironmentOnce)
{
    QTemporaryDir folder;
    const QString passwordFile = folder.path() + u"/password"_s;
    QFile file(passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The trailing newline is to be dropped while the space inside the password stays.
    file.write("pass word\n");
    file.close();
    const struct {
        const char* name;
        QByteArray email;
        QByteArray password;
        std::optional<QByteArray> signUpName;
        bool taken;
        bool problem;
        std::optional<QString> expectedName;
    } cases[] = {
        {"nothing set", {}, {}, std::nullopt, false, false, std::nullopt},
        {"sign in", " You@Example.org ", passwordFile.toUtf8(), std::nullopt, true, false, std::nullopt},
        {"sign up", "you@example.org", passwordFile.toUtf8(), QByteArray(" New User "), true, false, u"New User"_s},
        {"no password file", "you@example.org", {}, std::nullopt, false, true, std::nullopt},
        {"unreadable password file", "you@example.org", (folder.path() + u"/missing"_s).toUtf8(), std::nullopt, false,
         true, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // An empty email or password path in the table stands for a variable that is not set at
        // all, not for one set to an empty value.
        const std::pair<const char*, std::optional<QByteArray>> variables[] = {
            {"CORVANE_EMAIL", row.email.isEmpty() ? std::nullopt : std::optional(row.email)},
            {"CORVANE_PASSWORD_FILE", row.password.isEmpty() ? std::nullopt : std::optional(row.password)},
            {"CORVANE_SIGN_UP_NAME", row.signUpName},
        };
        // Unsetting matters as much as setting: it keeps a value from the surrounding environment
        // out of a row that expects none.
        for (const auto& [variable, value] : variables) {
            if (value)
                qputenv(variable, *value);
            else
                qunsetenv(variable);
        }
        QString problem;
        // Reading also removes the variables, and the loop below expects that even in the rows
        // that fail.
        const std::optional<SignInHandOver> handOver = SignInHandOver::takeFromEnvironment(&problem);
        EXPECT_EQ(handOver.has_value(), row.taken);
        EXPECT_EQ(!problem.isEmpty(), row.problem);
        if (handOver) {
            EXPECT_EQ(handOver->email, u"you@example.org"_s);
            EXPECT_EQ(handOver->password, u"pass word"_s);
            EXPECT_EQ(handOver->signUpName, row.expectedName);
        }
        // Gone, so nothing started later signs in again.
        for (const auto& [variable, value] : variables)
            EXPECT_FALSE(qEnvironmentVariableIsSet(variable)) << variable;
    }
}

}  // namespace
}  // namespace corvane
