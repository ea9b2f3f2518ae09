// Signing out as a person would, in the real `corvane` executable: the sidebar's Settings item, the
// Account page, "Sign out" and the question's "Sign out" are pressed over the accessibility bus. The
// process ends, a new one starts on the sign-in screen, and the keyring keeps no session. SignOutSignIn
// goes on as a person would after that, with the application running its own local backend and no
// script around it: the same password on the new instance's sign-in screen, which finds the backend the
// first instance started. SignInByKeyboard signs in on the new instance's screen with keys alone, sent
// through XTest under a window manager, and checks that the screen keeps the application's dark,
// frameless window. LinkedDataFolder starts the application's own backend in a data folder reached
// through a link and signs in there. Needs what scripts/test starts: the X server and the session bus with a keyring
// (and the accessibility bus it brings up on demand).
#include "backend/Backend.h"
#include "backend/client/BackendAuth.h"
#include "platform/SecretStore.h"
#include "support/AccessibleControls.h"
#include "support/Async.h"
#include "support/LocalBackend.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros would clash with.
#include "app/WindowGrab.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using accessible::applicationsOf;
using accessible::find;

QString press(pid_t pid, const QString& name, const QStringList& seen = {})
{
    return accessible::press(QStringLiteral(CORVANE_PATH), pid, name, seen);
}

void forgetStoredSession()
{
    const std::unique_ptr<SecretStore> store = makeSecretStore(Backend::sessionService());
    for (const QString& key : {BackendAuth::sessionKey, BackendAuth::verifierKey})
        (void)runToCompletion(store->remove(key));
}

bool sessionStored()
{
    const std::unique_ptr<SecretStore> store = makeSecretStore(Backend::sessionService());
    const Result<std::optional<QByteArray>> stored = runToCompletion(store->read(BackendAuth::sessionKey));
    return stored.ok() && stored.value().has_value();
}

// Ended: no process entry, or a zombie's (not every process here is this one's child, and what adopts
// orphans may not collect them).
bool processRuns(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2, 1).contains('Z');
}

bool processEnds(qint64 pid, int milliseconds)
{
    for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired(); QThread::msleep(50)) {
        if (!processRuns(pid))
            return true;
    }
    return !processRuns(pid);
}

// Polls a condition about another process until it holds or the time is up.
bool eventuallyTrue(const std::function<bool()>& condition, int milliseconds)
{
    for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired(); QThread::msleep(100)) {
        if (condition())
            return true;
    }
    return condition();
}

// The real executable in a private home, signing up on its own from the environment with `password`,
// its backend given by `backend`; then signed out from the settings screen. The instance the sign-out
// starts is stopped at the end whatever happens.
class SigningOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the X server and the session bus that scripts/test starts";
        ASSERT_EQ(atspi_init(), 0);
        m_busOpen = true;
        forgetStoredSession();
    }
    void TearDown() override
    {
        if (relaunched > 0) {
            ::kill(relaunched, SIGTERM);
            processEnds(relaunched, 20000);
        }
        if (m_busOpen) {
            forgetStoredSession();
            atspi_exit();
        }
    }

    void startSignedUp(const std::vector<std::pair<QString, QString>>& backend, const QString& email,
                       const QString& password)
    {
        const QString runtime = home.path() + u"/runtime"_s;
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString passwordFile = home.path() + u"/password"_s;
        {
            QFile file(passwordFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(password.toUtf8() + '\n');
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* address : {"CORVANE_BACKEND_URL", "CORVANE_PUBLISHABLE_KEY", "CORVANE_SITE_URL",
                                    "CORVANE_REALTIME_HOST", "CORVANE_LOCAL_BACKEND", "CORVANE_LOCAL_BACKEND_DATA",
                                    "CORVANE_LOCAL_PORT"})
            environment.remove(QString::fromLatin1(address));
        const std::pair<QString, QString> variables[] = {
            {u"QT_QPA_PLATFORM"_s, u"xcb"_s},
            {u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s},
            {u"XDG_DATA_HOME"_s, home.path() + u"/data"_s},
            {u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s},
            {u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s},
            {u"XDG_RUNTIME_DIR"_s, runtime},
            {u"CORVANE_EMAIL"_s, email},
            {u"CORVANE_PASSWORD_FILE"_s, passwordFile},
            {u"CORVANE_SIGN_UP_NAME"_s, u"Lee Ving"_s},
        };
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
        for (const auto& [name, value] : backend)
            environment.insert(name, value);

        application.setProcessEnvironment(environment);
        application.setProcessChannelMode(QProcess::MergedChannels);
        application.start(QStringLiteral(CORVANE_PATH), {});
        ASSERT_TRUE(application.waitForStarted(30000));
        pid = pid_t(application.processId());
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && !log.contains("sync: login: ");) {
            application.waitForReadyRead(100);
            log += application.readAll();
        }
        ASSERT_TRUE(log.contains("sync: login: ")) << log.toStdString();
    }

    void signOutFromSettings()
    {
        ASSERT_FALSE(press(pid, u"Settings"_s).isEmpty()) << log.toStdString();
        ASSERT_FALSE(press(pid, u"Account"_s).isEmpty());
        const QString pageButton = press(pid, u"Sign out"_s);
        ASSERT_FALSE(pageButton.isEmpty());
        // The question's own "Sign out", wherever it shows.
        ASSERT_FALSE(press(pid, u"Sign out"_s, {pageButton}).isEmpty());
        ASSERT_TRUE(application.waitForFinished(30000)) << "the signed-out instance kept running";
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
        log += application.readAll();
    }

    QTemporaryDir home;
    QProcess application;
    pid_t pid = 0;
    pid_t relaunched = 0;
    QByteArray log;

private:
    bool m_busOpen = false;
};

class SignOut : public SigningOut {};

TEST_F(SignOut, FromTheSettingsScreenStartsAfreshOnTheSignInScreen)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    startSignedUp({{u"CORVANE_BACKEND_URL"_s, backend.baseUrl().toString()},
                   {u"CORVANE_PUBLISHABLE_KEY"_s, backend.publishableKey()},
                   {u"CORVANE_SITE_URL"_s, backend.siteUrl().toString()},
                   {u"CORVANE_REALTIME_HOST"_s, backend.realtimeUrl().toString()}},
                  u"leaving@example.org"_s, u"a long pass phrase"_s);
    ASSERT_FALSE(HasFatalFailure());
    signOutFromSettings();
    ASSERT_FALSE(HasFatalFailure());

    // A new instance, on the sign-in screen.
    bool signInShown = false;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && !signInShown; QThread::msleep(100)) {
        for (const auto& [other, otherPid] : applicationsOf(QStringLiteral(CORVANE_PATH))) {
            if (otherPid == pid)
                continue;
            relaunched = otherPid;
            signInShown = signInShown || bool(find(other.get(), ATSPI_ROLE_PUSH_BUTTON, u"Sign in"_s));
        }
    }
    EXPECT_GT(relaunched, 0) << "no new instance came up";
    EXPECT_TRUE(signInShown);

    // Nothing of the session stays in the keyring.
    EXPECT_FALSE(sessionStored());
}

// The showing text fields below root in the order of the tree (a line edit shows as text or an entry, a
// password field has a role of its own).
void showingFields(AtspiAccessible* root, std::vector<accessible::Object>& fields)
{
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        accessible::Object child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child)
            continue;
        const AtspiRole role = atspi_accessible_get_role(child.get(), nullptr);
        if ((role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT) &&
            accessible::isShowing(child.get()))
            fields.push_back(std::move(child));
        else
            showingFields(child.get(), fields);
    }
}

// What shows below root, "role: name" a line, for a failure's message.
void describeShowing(AtspiAccessible* root, QStringList& lines)
{
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        accessible::Object child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child || !accessible::isShowing(child.get()))
            continue;
        gchar* role = atspi_accessible_get_role_name(child.get(), nullptr);
        lines.append(QString::fromUtf8(role ? role : "?") + u": "_s + accessible::nameOf(child.get()));
        g_free(role);
        describeShowing(child.get(), lines);
    }
}

bool typeInto(AtspiAccessible* field, const QString& text)
{
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(field);
    if (!editable)
        return false;
    const bool typed = atspi_editable_text_set_text_contents(editable, text.toUtf8().constData(), nullptr);
    g_object_unref(editable);
    return typed;
}

// The pid written in the backend's folder lock, while that process runs.
qint64 backendHolding(const QString& data)
{
    QFile lock(data + u"/server.lock"_s);
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    const qint64 holder = lock.readAll().trimmed().toLongLong();
    return holder > 0 && processRuns(holder) ? holder : 0;
}

class SignOutSignIn : public SigningOut {};

TEST_F(SignOutSignIn, TheRelaunchedInstanceSignsInAgainOnTheBackendTheFirstStarted)
{
    const QString data = home.path() + u"/data/Corvane/local-backend"_s;
    // Whatever happens, no backend of this test outlives it.
    const auto stopBackend = qScopeGuard([&data] {
        if (const qint64 holder = backendHolding(data); holder > 0) {
            ::kill(pid_t(holder), SIGTERM);
            processEnds(holder, 20000);
        }
    });
    const QString email = u"returning@example.org"_s;
    const QString password = u"the same pass phrase"_s;
    // The account is made on the first start; the relaunch signs in on its screen.
    startSignedUp({{u"CORVANE_LOCAL_BACKEND"_s, QStringLiteral(CORVANE_LOCAL_BACKEND_PATH)}}, email, password);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(log.contains("app: local backend on http://127.0.0.1:")) << log.toStdString();
    const qint64 backend = backendHolding(data);
    ASSERT_GT(backend, 0) << "the application started no backend on " << data.toStdString();
    signOutFromSettings();
    ASSERT_FALSE(HasFatalFailure());

    // The new instance's sign-in screen, the same address and password typed into it.
    std::optional<std::pair<accessible::Object, pid_t>> next;
    std::vector<accessible::Object> fields;
    QStringList shown;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && !next; QThread::msleep(100)) {
        for (auto& [other, otherPid] : applicationsOf(QStringLiteral(CORVANE_PATH))) {
            if (otherPid == pid)
                continue;
            relaunched = otherPid;
            shown.clear();
            describeShowing(other.get(), shown);
            if (!find(other.get(), ATSPI_ROLE_PUSH_BUTTON, u"Sign in"_s))
                continue;
            // The sign-in step: the address and the password.
            fields.clear();
            showingFields(other.get(), fields);
            if (fields.size() == 2)
                next.emplace(std::move(other), otherPid);
        }
    }
    ASSERT_TRUE(next) << "no sign-in screen in a new instance, which shows:\n"
                      << shown.join(u'\n').toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(backendHolding(data), backend) << "the relaunched instance does not use the first backend";
    ASSERT_TRUE(typeInto(fields[0].get(), email));
    ASSERT_TRUE(typeInto(fields[1].get(), password));
    ASSERT_FALSE(press(next->second, u"Sign in"_s).isEmpty());

    // Signed in: the main window's sidebar, and the session back in the keyring.
    EXPECT_TRUE(accessible::showsButton(QStringLiteral(CORVANE_PATH), next->second, u"Settings"_s, 60000))
        << "still showing: "
        << accessible::buttonNames(QStringLiteral(CORVANE_PATH), next->second).join(u", "_s).toStdString();
    bool kept = false;
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && !kept; QThread::msleep(100))
        kept = sessionStored();
    EXPECT_TRUE(kept);

    // Quitting the last instance stops the backend it took over, and takes its address away.
    ::kill(next->second, SIGTERM);
    EXPECT_TRUE(processEnds(next->second, 30000));
    relaunched = 0;
    EXPECT_TRUE(processEnds(backend, 20000)) << "the backend outlived the application";
    EXPECT_FALSE(QFile::exists(data + u"/run.info"_s));
}

class LinkedDataFolder : public SigningOut {};

// "~/.local/share" kept on another disk through a link, as dotfile managers do: the application starts its
// own local backend in the data folder below it and signs up and in there, the files landing on that disk.
TEST_F(LinkedDataFolder, TheApplicationStartsItsBackendAndSignsInUnderALinkedDataHome)
{
    const QString disk = home.path() + u"/disk/share"_s;
    const QString share = home.path() + u"/share"_s;
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_EQ(::symlink(QFile::encodeName(disk).constData(), QFile::encodeName(share).constData()), 0);
    const QString data = share + u"/Corvane/local-backend"_s;
    const auto stopAll = qScopeGuard([this, &data] {
        if (application.state() != QProcess::NotRunning) {
            application.terminate();
            if (!application.waitForFinished(30000))
                application.kill();
        }
        if (const qint64 holder = backendHolding(data); holder > 0) {
            ::kill(pid_t(holder), SIGTERM);
            processEnds(holder, 20000);
        }
    });
    startSignedUp({{u"CORVANE_LOCAL_BACKEND"_s, QStringLiteral(CORVANE_LOCAL_BACKEND_PATH)}, {u"XDG_DATA_HOME"_s, share}},
                  u"linked@example.org"_s, u"a linked pass phrase"_s);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(log.contains("app: local backend on http://127.0.0.1:")) << log.toStdString();
    EXPECT_GT(backendHolding(data), 0) << "no backend serves " << data.toStdString();
    const QFileInfo database(disk + u"/Corvane/local-backend/backend.sqlite3"_s);
    EXPECT_TRUE(database.isFile() && !database.isSymLink()) << "the database is on the linked disk";
    EXPECT_TRUE(eventuallyTrue(sessionStored, 20000)) << "the signed-in session is kept in the keyring";
}

class SignInByKeyboard : public SigningOut {};

// The relaunched instance's screen after a sign-out, as a person meets it: the keys go into the e-mail
// field without a click, Tab moves to the password and Return signs in; the window is as dark and as
// free of the window manager's title bar as the rest of the application.
TEST_F(SignInByKeyboard, AfterSignOutTheKeysAloneSignInOnTheApplicationsOwnDarkFramelessScreen)
{
    // A window manager, which decides which window has the keyboard (when one runs already, this one
    // leaves at once).
    QProcess windowManager;
    windowManager.start(u"openbox"_s, {u"--sm-disable"_s});
    // The application goes before the window manager: one that leaves with a client still mapped leaves
    // its stacking list on the root, which the next test of the display would take for a live one.
    const auto stopWindowManager = qScopeGuard([this, &windowManager] {
        if (relaunched > 0) {
            ::kill(relaunched, SIGTERM);
            processEnds(relaunched, 20000);
            relaunched = 0;
        }
        windowManager.terminate();
        windowManager.waitForFinished(10000);
    });
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    const QString email = u"keys@example.org"_s;
    const QString password = u"typed pass phrase"_s;
    startSignedUp({{u"CORVANE_BACKEND_URL"_s, backend.baseUrl().toString()},
                   {u"CORVANE_PUBLISHABLE_KEY"_s, backend.publishableKey()},
                   {u"CORVANE_SITE_URL"_s, backend.siteUrl().toString()},
                   {u"CORVANE_REALTIME_HOST"_s, backend.realtimeUrl().toString()}},
                  email, password);
    ASSERT_FALSE(HasFatalFailure());
    // The new instance is none that ran before the sign-out: an instance of an earlier test still on
    // its way out may show a sign-in screen too, and its window goes with it.
    std::set<pid_t> before;
    for (const auto& [other, otherPid] : applicationsOf(QStringLiteral(CORVANE_PATH)))
        before.insert(otherPid);
    signOutFromSettings();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(sessionStored());

    for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && relaunched == 0; QThread::msleep(100)) {
        for (const auto& [other, otherPid] : applicationsOf(QStringLiteral(CORVANE_PATH))) {
            if (otherPid != pid && !before.contains(otherPid) && find(other.get(), ATSPI_ROLE_PUSH_BUTTON, u"Sign in"_s))
                relaunched = otherPid;
        }
    }
    ASSERT_GT(relaunched, 0) << "no new instance showed the sign-in screen";
    // What the desktop holds, for a failure to say: the window manager, and every window of the instance.
    const auto desktop = [&] {
        QString told = u"window manager %1; "_s.arg(windowManager.state() == QProcess::Running ? u"running"_s
                                                                                               : u"not running"_s);
        told += output(u"xprop"_s, {u"-root"_s, u"_NET_ACTIVE_WINDOW"_s, u"_NET_CLIENT_LIST"_s}).replace(u'\n', u"; "_s);
        for (const QString& id : output(u"xdotool"_s, {u"search"_s, u"--pid"_s, QString::number(relaunched)}).split(u'\n'))
            told += u"\nwindow "_s + id + u": "_s
                    + output(u"xprop"_s, {u"-id"_s, id, u"_NET_FRAME_EXTENTS"_s, u"WM_NAME"_s}).replace(u'\n', u"; "_s)
                    + u"; "_s + output(u"xwininfo"_s, {u"-id"_s, id}).section(u"Map State:"_s, 1).section(u'\n', 0, 0);
        return told.toStdString();
    };
    // The instance's window that the window manager took in: another visible window of the instance
    // (a tooltip under a resting pointer) is none of its business.
    const auto managedWindow = [&] {
        QStringList managed;
        const QString clients = output(u"xprop"_s, {u"-root"_s, u"_NET_CLIENT_LIST"_s}).section(u'#', 1);
        for (const QString& id : clients.split(u',', Qt::SkipEmptyParts))
            managed << QString::number(id.trimmed().toULongLong(nullptr, 16));
        for (const QString& id :
             output(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(relaunched)}).split(u'\n')) {
            if (!id.isEmpty() && managed.contains(id))
                return id;
        }
        return QString();
    };
    QString window;
    ASSERT_TRUE(eventuallyTrue([&] {
        window = managedWindow();
        return !window.isEmpty();
    }, 30000)) << desktop();

    // The window manager draws no frame around it: the window's own strip and buttons serve instead.
    EXPECT_TRUE(eventuallyTrue([&] {
        return output(u"xprop"_s, {u"-id"_s, window, u"_NET_FRAME_EXTENTS"_s}).endsWith(u"= 0, 0, 0, 0"_s);
    }, 10000)) << output(u"xprop"_s, {u"-id"_s, window, u"_NET_FRAME_EXTENTS"_s}).toStdString() << "\n" << desktop();
    EXPECT_TRUE(accessible::showsButton(QStringLiteral(CORVANE_PATH), relaunched, u"Close"_s, 10000));

    // Dark, as the signed-in window was: the surface beside the form, grabbed from the screen.
    QImage shown;
    ASSERT_TRUE(eventuallyTrue([&] {
        shown = grabWindow(window);
        return !shown.isNull();
    }, 10000));
    const QDir renders(QStringLiteral(SIGN_IN_RENDER_DIR));
    ASSERT_TRUE(renders.mkpath(u"."_s));
    EXPECT_TRUE(shown.save(renders.filePath(u"sign-in-after-sign-out.png"_s)));
    for (const QPoint at : {QPoint(shown.width() / 8, shown.height() / 2), QPoint(shown.width() * 7 / 8, shown.height() / 4)})
        EXPECT_LT(qGray(shown.pixel(at)), 64) << "light at " << at.x() << "," << at.y();

    // The window has the keyboard by itself; nothing is clicked.
    EXPECT_TRUE(eventuallyTrue([&] { return output(u"xdotool"_s, {u"getactivewindow"_s}) == window; }, 10000))
        << "active: " << output(u"xdotool"_s, {u"getactivewindow"_s}).toStdString() << ", ours: "
        << window.toStdString() << "\n" << desktop();
    const auto type = [](const QString& text) {
        return QProcess::execute(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"30"_s, text}) == 0;
    };
    const auto key = [](const QString& name) { return QProcess::execute(u"xdotool"_s, {u"key"_s, name}) == 0; };
    ASSERT_TRUE(type(email));
    ASSERT_TRUE(key(u"Tab"_s));
    ASSERT_TRUE(type(password));
    ASSERT_TRUE(key(u"Return"_s));

    // Signed in against the local backend: the main window's sidebar, and the session in the keyring.
    EXPECT_TRUE(accessible::showsButton(QStringLiteral(CORVANE_PATH), relaunched, u"Settings"_s, 60000))
        << "still showing: "
        << accessible::buttonNames(QStringLiteral(CORVANE_PATH), relaunched).join(u", "_s).toStdString();
    EXPECT_TRUE(eventuallyTrue(sessionStored, 20000));
}

}  // namespace
}  // namespace corvane::test
