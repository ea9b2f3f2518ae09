#include "audio/WAV.h"
#include "foundation/AtomicFile.h"
#include "stores/QtClipPlayer.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Plays through the sound server the test script starts (a null sink), so the clip really runs out.
class QtClipPlayerTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QtClipPlayer player;

    QString clip(int milliseconds)
    {
        const QString path = folder.filePath(u"clip.wav"_s);
        EXPECT_TRUE(writeFileAtomically(path, WAV::data(QByteArray(milliseconds * 32, '\0'))).ok());
        return path;
    }
};

TEST_F(QtClipPlayerTest, AMissingClipDoesNotPlay)
{
    EXPECT_FALSE(player.play(folder.filePath(u"missing.wav"_s)));
    EXPECT_FALSE(player.play(folder.path())) << "a folder is no clip";
}

TEST_F(QtClipPlayerTest, AClipPlaysToItsEnd)
{
    QSignalSpy finished(&player, &ClipPlayer::finished);
    ASSERT_TRUE(player.play(clip(300)));
    EXPECT_TRUE(finished.wait(10'000));
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(QtClipPlayerTest, AStoppedClipEndsSilently)
{
    QSignalSpy finished(&player, &ClipPlayer::finished);
    ASSERT_TRUE(player.play(clip(200)));
    player.stop();
    EXPECT_FALSE(finished.wait(1'000)) << "stop() reports no end";

    ASSERT_TRUE(player.play(clip(200)));  // the player can be used again
    EXPECT_TRUE(finished.wait(10'000));
}

}  // namespace
}  // namespace corvane::test
