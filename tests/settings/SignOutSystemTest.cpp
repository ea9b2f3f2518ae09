// Signing out as a person would, in the real `corvane` executable: the sidebar's Settings item, the
// Account page, "Sign out" and the question's "Sign out" are pressed over the accessibility bus. The
// process ends, a new one starts on the sign-in screen, and the keyring keeps no session. Needs what
// scripts/test starts: the X server and the session bus with a keyring (and the accessibility bus it
// brings up on demand).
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
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>

#include <gtest/gtest.h>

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

TEST(SignOut, FromTheSettingsScreenStartsAfreshOnTheSignInScreen)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the X server and the session bus that scripts/test starts";
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    ASSERT_EQ(atspi_init(), 0);
    const auto exitBus = qScopeGuard([] { atspi_exit(); });

    QTemporaryDir home;
    const QString runtime = home.path() + u"/runtime"_s;
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString passwordFile = home.path() + u"/password"_s;
    {
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a long pass phrase\n");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::pair<QString, QString> variables[] = {
        {u"QT_QPA_PLATFORM"_s, u"xcb"_s},
        {u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s},
        {u"XDG_DATA_HOME"_s, home.path() + u"/data"_s},
        {u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s},
        {u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s},
        {u"XDG_RUNTIME_DIR"_s, runtime},
        {u"CORVANE_BACKEND_URL"_s, backend.baseUrl().toString()},
        {u"CORVANE_PUBLISHABLE_KEY"_s, backend.publishableKey()},
        {u"CORVANE_SITE_URL"_s, backend.siteUrl().toString()},
        {u"CORVANE_REALTIME_HOST"_s, backend.realtimeUrl().toString()},
        {u"CORVANE_EMAIL"_s, u"leaving@example.org"_s},
        {u"CORVANE_PASSWORD_FILE"_s, passwordFile},
        {u"CORVANE_SIGN_UP_NAME"_s, u"Lee Ving"_s},
    };
    for (const auto& [name, value] : variables)
        environment.insert(name, value);

    forgetStoredSession();
    const auto forgetAtTheEnd = qScopeGuard(forgetStoredSession);
    QProcess application;
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::MergedChannels);
    application.start(QStringLiteral(CORVANE_PATH), {});
    ASSERT_TRUE(application.waitForStarted(30000));
    const auto pid = pid_t(application.processId());
    QByteArray log;
    const auto readLog = [&] {
        application.waitForReadyRead(100);
        log += application.readAll();
    };
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && !log.contains("sync: login: ");)
        readLog();
    ASSERT_TRUE(log.contains("sync: login: ")) << log.toStdString();

    // The relaunched instance is found by its program; it is stopped at the end whatever happens.
    pid_t relaunched = 0;
    const auto stopRelaunched = qScopeGuard([&relaunched] {
        if (relaunched <= 0)
            return;
        ::kill(relaunched, SIGTERM);
        // Not our child: it is gone when its process entry is.
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && QFileInfo::exists(u"/proc/%1"_s.arg(relaunched));)
            QThread::msleep(50);
    });

    ASSERT_FALSE(press(pid, u"Settings"_s).isEmpty()) << log.toStdString();
    ASSERT_FALSE(press(pid, u"Account"_s).isEmpty());
    const QString pageButton = press(pid, u"Sign out"_s);
    ASSERT_FALSE(pageButton.isEmpty());
    // The question's own "Sign out", wherever it shows.
    ASSERT_FALSE(press(pid, u"Sign out"_s, {pageButton}).isEmpty());
    ASSERT_TRUE(application.waitForFinished(30000)) << "the signed-out instance kept running";
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);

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
    const std::unique_ptr<SecretStore> store = makeSecretStore(Backend::sessionService());
    const Result<std::optional<QByteArray>> stored = runToCompletion(store->read(BackendAuth::sessionKey));
    ASSERT_TRUE(stored.ok()) << stored.error().detail.toStdString();
    EXPECT_FALSE(stored.value().has_value());
}

}  // namespace
}  // namespace corvane::test
