#include "platform/linux/KeychainSecretStore.h"

#include "support/Async.h"

#include <QDir>
#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Every file below folder, so a test can tell that nothing was written there.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

TEST(KeychainSecretStore, KeepsReadsAndRemovesAnItem)
{
    KeychainSecretStore store(u"corvane.account.test"_s);
    const QByteArray secret = R"({"access_token":"a","refresh_token":"r"})";
    const Result<Done> written = test::runToCompletion(store.write(u"auth-token"_s, secret));
    if (!written.ok())
        GTEST_SKIP() << "no secret service here: " << written.error().detail.toStdString();
    const auto cleanup = qScopeGuard([&] { (void)test::runToCompletion(store.remove(u"auth-token"_s)); });

    const Result<std::optional<QByteArray>> read = test::runToCompletion(store.read(u"auth-token"_s));
    ASSERT_TRUE(read.ok()) << read.error().detail.toStdString();
    ASSERT_TRUE(read.value());
    EXPECT_EQ(*read.value(), secret);

    ASSERT_TRUE(test::runToCompletion(store.remove(u"auth-token"_s)).ok());
    const Result<std::optional<QByteArray>> gone = test::runToCompletion(store.read(u"auth-token"_s));
    ASSERT_TRUE(gone.ok()) << gone.error().detail.toStdString();
    EXPECT_FALSE(gone.value());
    EXPECT_TRUE(test::runToCompletion(store.remove(u"auth-token"_s)).ok());  // removing nothing is fine
}

// Run by the test below in a process of its own, whose environment has no secret service.
TEST(KeychainSecretStoreWithoutService, CallsFail)
{
    if (!qEnvironmentVariableIsSet("CORVANE_KEYCHAIN_CHILD"))
        GTEST_SKIP() << "runs only as the child of WithoutASecretServiceNothingIsWrittenAnywhere";
    KeychainSecretStore store(u"corvane.account.test"_s);
    EXPECT_FALSE(test::runToCompletion(store.write(u"auth-token"_s, "secret session")).ok());
    EXPECT_FALSE(test::runToCompletion(store.read(u"auth-token"_s)).ok());  // the client treats this as signed out
}

TEST(KeychainSecretStore, WithoutASecretServiceNothingIsWrittenAnywhere)
{
    // A process of its own (a bus connection, once made, stays for the process), a home of its own and
    // a bus address that leads nowhere.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"CORVANE_KEYCHAIN_CHILD"_s, u"1"_s);
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.path() + u"/no-bus"_s);
    environment.remove(u"DISPLAY"_s);  // no autolaunched bus either
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=KeychainSecretStoreWithoutService.*"_s});
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_EQ(filesBelow(home.path()), QStringList());
}

}  // namespace
}  // namespace corvane
