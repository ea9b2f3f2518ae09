#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The main window on the real X server: framed for the sign-in screens, then frameless and
// translucent, and still on screen, once the signed-in content shows.
TEST(MainWindowSystem, SignedInWindowTurnsFramelessAndTranslucentOnTheXServer)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X server the test script starts";
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(MAIN_WINDOW_HELPER_PATH), {});
    ASSERT_TRUE(helper.waitForFinished(60000));
    ASSERT_EQ(helper.exitCode(), 0);
    QMap<QString, QString> facts;
    for (const QByteArray& line : helper.readAllStandardOutput().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            facts.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    EXPECT_EQ(facts.value(u"signedOut.exposed"_s), u"1"_s);
    EXPECT_EQ(facts.value(u"signedOut.frameless"_s), u"0"_s);
    EXPECT_EQ(facts.value(u"signedIn.exposed"_s), u"1"_s);
    EXPECT_EQ(facts.value(u"signedIn.frameless"_s), u"1"_s);
    EXPECT_EQ(facts.value(u"signedIn.alpha"_s), u"8"_s);
    EXPECT_EQ(facts.value(u"signedIn.width"_s), u"1240"_s);
}

}  // namespace
