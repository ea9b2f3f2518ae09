#include "app/AppWorkspace.h"
#include "app/SingleInstance.h"

#include <QProcess>
#include <QTemporaryDir>

#include <future>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(AppWorkspace, RelaunchLeavesTheLinksItWasOpenedWithBehind)
{
    EXPECT_EQ(AppWorkspace::relaunchArguments({u"corvane://auth-callback?code=x"_s, u"--verbose"_s,
                                               u"Corvane://other"_s}),
              (QStringList{u"--verbose"_s, u"Corvane://other"_s}));
}

// The new instance starts while the old one is still quitting: it waits for that process to end.
TEST(AppWorkspace, NewInstanceWaitsForThePreviousOneToEnd)
{
    QProcess previous;
    previous.start(u"/bin/sh"_s, {u"-c"_s, u"read line"_s});
    ASSERT_TRUE(previous.waitForStarted(10000));
    qputenv(AppWorkspace::relaunchedFromVariable, QByteArray::number(previous.processId()));
    std::future<bool> waited = std::async(std::launch::async, [] { return AppWorkspace::waitForPreviousInstance(60000); });
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    previous.closeWriteChannel();  // the old instance finishes quitting
    ASSERT_TRUE(previous.waitForFinished(30000));
    EXPECT_TRUE(waited.get());
    // Cleared, so a program this instance starts does not wait again.
    EXPECT_FALSE(qEnvironmentVariableIsSet(AppWorkspace::relaunchedFromVariable));
}

TEST(AppWorkspace, TheWaitIsBounded)
{
    QProcess stuck;
    stuck.start(u"/bin/sh"_s, {u"-c"_s, u"read line"_s});
    ASSERT_TRUE(stuck.waitForStarted(10000));
    qputenv(AppWorkspace::relaunchedFromVariable, QByteArray::number(stuck.processId()));
    EXPECT_FALSE(AppWorkspace::waitForPreviousInstance(100));
    stuck.closeWriteChannel();
    stuck.waitForFinished(30000);
    EXPECT_TRUE(AppWorkspace::waitForPreviousInstance(100));  // none named any more
}

// Before a relaunch the socket is released, so the new process becomes the instance instead of handing
// its arguments to the one that is quitting.
TEST(AppWorkspace, AReleasedInstanceLetsTheNextLaunchTakeOver)
{
    QTemporaryDir runtime;
    const QString socket = runtime.path() + u"/corvane/instance"_s;
    SingleInstance running(socket);
    ASSERT_EQ(running.claim({}), SingleInstance::Role::Primary);
    SingleInstance early(socket);
    EXPECT_EQ(early.claim({}), SingleInstance::Role::Forwarded);
    running.release();
    EXPECT_FALSE(running.isListening());
    SingleInstance relaunched(socket);
    EXPECT_EQ(relaunched.claim({}), SingleInstance::Role::Primary);
}

}  // namespace
}  // namespace corvane
